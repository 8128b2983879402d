// Packed YUV 4:2:2 ('YUY2') to 24-bit RGB at 640 x 480, as capture runs it: the bits the image
// processor passes for a 24-bit stream (rows bottom-up, white-balance statistics kept), through our
// plain and SIMD routine sets, beside libyuv (YUY2ToARGB then ARGBToRGB24, bottom-up by its
// negative height) and OpenCV (cvtColor, one thread, top-down: it has no bottom-up form) when they
// are built in. The upright and mirrored variants show what the user's flip bits cost. One
// iteration converts one frame, so the reported time is the time per frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "image/color_convert.h"

#if defined(BENCH_WITH_LIBYUV)
#include <libyuv.h>
#endif
#if defined(BENCH_WITH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr ULONG kWidth = 640;
constexpr ULONG kHeight = 480;

const std::vector<UCHAR>& PackedFrame() {
  static const std::vector<UCHAR> frame = [] {
    std::mt19937 generator(42);
    std::vector<UCHAR> bytes(size_t{kWidth} * kHeight * 2);
    for (UCHAR& byte : bytes) byte = static_cast<UCHAR>(generator());
    return bytes;
  }();
  return frame;
}

void PackedToRgb24(benchmark::State& state, ColorRoutineSet set, ULONG flipBits) {
  const ColorRoutines* routines = ColorRoutinesFor(set);
  if (routines == nullptr) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const std::vector<UCHAR>& source = PackedFrame();
  std::vector<UCHAR> rgb(size_t{kWidth} * kHeight * 3);
  WhiteBalanceStatistics statistics{};
  const YuvConversionSettings settings{flipBits, false, &statistics};
  for (auto _ : state) {
    const ULONG produced =
        routines->convertYuv422(source.data(), static_cast<ULONG>(source.size()), rgb.data(),
                                static_cast<ULONG>(rgb.size()), kWidth, kHeight, kCompressionRgb24,
                                kWidth, kHeight, settings);
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());  // frames
}
// The capture path: the image processor turns the camera's top-down rows into a bottom-up bitmap.
BENCHMARK_CAPTURE(PackedToRgb24, capture_plain, ColorRoutineSet::Plain, kFlipVertical);
BENCHMARK_CAPTURE(PackedToRgb24, capture_sse2, ColorRoutineSet::Sse2, kFlipVertical);
BENCHMARK_CAPTURE(PackedToRgb24, capture_avx2, ColorRoutineSet::Avx2, kFlipVertical);
// The user's flip bits on top: upright (the user's vertical flip cancels the bitmap's) and
// mirrored.
BENCHMARK_CAPTURE(PackedToRgb24, upright_sse2, ColorRoutineSet::Sse2, 0);
BENCHMARK_CAPTURE(PackedToRgb24, upright_avx2, ColorRoutineSet::Avx2, 0);
BENCHMARK_CAPTURE(PackedToRgb24, capture_mirrored_sse2, ColorRoutineSet::Sse2,
                  kFlipVertical | kFlipMirror);
BENCHMARK_CAPTURE(PackedToRgb24, capture_mirrored_avx2, ColorRoutineSet::Avx2,
                  kFlipVertical | kFlipMirror);

#if defined(BENCH_WITH_LIBYUV)
void PackedToRgb24_libyuv(benchmark::State& state) {
  const std::vector<UCHAR>& source = PackedFrame();
  std::vector<UCHAR> argb(size_t{kWidth} * kHeight * 4);
  std::vector<UCHAR> rgb(size_t{kWidth} * kHeight * 3);
  const int height = static_cast<int>(kHeight);
  for (auto _ : state) {
    libyuv::YUY2ToARGB(source.data(), kWidth * 2, argb.data(), kWidth * 4, kWidth, -height);
    libyuv::ARGBToRGB24(argb.data(), kWidth * 4, rgb.data(), kWidth * 3, kWidth, height);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PackedToRgb24_libyuv);
#endif

#if defined(BENCH_WITH_OPENCV)
void PackedToRgb24_opencv(benchmark::State& state) {
  cv::setNumThreads(1);
  std::vector<UCHAR> source = PackedFrame();
  const cv::Mat packed(kHeight, kWidth, CV_8UC2, source.data());
  cv::Mat bgr(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(packed, bgr, cv::COLOR_YUV2BGR_YUY2);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PackedToRgb24_opencv);
#endif

// The decoded 4:2:2 planes of the compressed modes, for scale.
void Decoded422ToRgb24(benchmark::State& state, ColorRoutineSet set) {
  const ColorRoutines* routines = ColorRoutinesFor(set);
  if (routines == nullptr) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const std::vector<UCHAR> planes(PackedFrame());  // Y, Cb and Cr planes of 4:2:2: 2 x w x h bytes
  std::vector<UCHAR> rgb(size_t{kWidth} * kHeight * 3);
  DecodedColorTables tables;
  FillConversionTables(&tables);
  for (auto _ : state) {
    const ULONG produced = routines->convertDecoded422(
        kWidth, kHeight, planes.data(), static_cast<ULONG>(planes.size()), rgb.data(),
        static_cast<ULONG>(rgb.size()), nullptr, 0, tables);
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(Decoded422ToRgb24, plain, ColorRoutineSet::Plain);
BENCHMARK_CAPTURE(Decoded422ToRgb24, sse2, ColorRoutineSet::Sse2);
BENCHMARK_CAPTURE(Decoded422ToRgb24, avx2, ColorRoutineSet::Avx2);

}  // namespace

BENCHMARK_MAIN();
