// Packed YUV 4:2:2 ('YUY2') to 24-bit RGB at 640 x 480, as capture runs it: the bits the image
// processor passes for a 24-bit stream (rows bottom-up, white-balance statistics kept), through our
// plain and SIMD routine sets, beside libyuv (YUY2ToARGB then ARGBToRGB24, bottom-up by its
// negative height) and OpenCV (cvtColor, one thread, top-down: it has no bottom-up form) when they
// are built in. The upright and mirrored variants show what the user's flip bits cost. Beside them
// the other 24-bit outputs of capture: the 2:1 and 4:1 reductions and the RGB 5:6:5 and grey
// expansions. One iteration converts one frame, so the reported time is the time per frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "image/color_convert.h"
#include "image/frame_paths.h"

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

std::vector<UCHAR> RandomFrame(size_t bytes) {
  std::mt19937 generator(42);
  std::vector<UCHAR> frame(bytes);
  for (UCHAR& byte : frame) byte = static_cast<UCHAR>(generator());
  return frame;
}

const std::vector<UCHAR>& PackedFrame() {
  static const std::vector<UCHAR> frame = RandomFrame(size_t{kWidth} * kHeight * 2);
  return frame;
}

// A packed frame `ratio` times as wide and as high as the output, for the reduced outputs.
const std::vector<UCHAR>& PackedFrameAtRatio(ULONG ratio) {
  static const std::vector<UCHAR> twice = RandomFrame(size_t{kWidth} * kHeight * 2 * 4);
  static const std::vector<UCHAR> fourTimes = RandomFrame(size_t{kWidth} * kHeight * 2 * 16);
  return ratio == 2 ? twice : ratio == 4 ? fourTimes : PackedFrame();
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

// 24-bit RGB from a source 2 or 4 times as wide and high (ibexcam's reduced sensor sizes), with the
// image processor's bitmap bits and with the user's mirror on top.
void ReducedToRgb24(benchmark::State& state, ColorRoutineSet set, ULONG ratio, ULONG flipBits) {
  const ColorRoutines* routines = ColorRoutinesFor(set);
  if (routines == nullptr) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const std::vector<UCHAR>& source = PackedFrameAtRatio(ratio);
  std::vector<UCHAR> rgb(size_t{kWidth} * kHeight * 3);
  const YuvConversionSettings settings{flipBits, false, nullptr};
  for (auto _ : state) {
    const ULONG produced =
        routines->convertYuv422(source.data(), static_cast<ULONG>(source.size()), rgb.data(),
                                static_cast<ULONG>(rgb.size()), kWidth, kHeight, kCompressionRgb24,
                                ratio * kWidth, ratio * kHeight, settings);
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(ReducedToRgb24, half_capture_sse2, ColorRoutineSet::Sse2, 2, kFlipVertical);
BENCHMARK_CAPTURE(ReducedToRgb24, half_capture_mirrored_plain, ColorRoutineSet::Plain, 2,
                  kFlipVertical | kFlipMirror);
BENCHMARK_CAPTURE(ReducedToRgb24, half_capture_mirrored_sse2, ColorRoutineSet::Sse2, 2,
                  kFlipVertical | kFlipMirror);
BENCHMARK_CAPTURE(ReducedToRgb24, quarter_capture, ColorRoutineSet::Sse2, 4, kFlipVertical);
BENCHMARK_CAPTURE(ReducedToRgb24, quarter_capture_mirrored, ColorRoutineSet::Sse2, 4,
                  kFlipVertical | kFlipMirror);

// RGB 5:6:5 (two bytes a pixel) or grey (one byte) to 24-bit RGB, lynxcam's uncompressed RGB and
// grey modes: the expansion in arrival order followed by the separate flip and mirror pass.
void ExpandThenFlip(benchmark::State& state, bool rgb565, ULONG flipBits) {
  const ColorRoutines* routines = SelectColorRoutines(true);
  const std::vector<UCHAR>& source = PackedFrame();
  const ULONG sourceBytes = rgb565 ? 2 * kWidth * kHeight : kWidth * kHeight;
  std::vector<UCHAR> rgb(size_t{kWidth} * kHeight * 3);
  const ULONG rgbBytes = static_cast<ULONG>(rgb.size());
  for (auto _ : state) {
    const ULONG written = rgb565 ? ExpandRgb565(rgb.data(), rgbBytes, source.data(), sourceBytes)
                                 : ExpandGrey(rgb.data(), rgbBytes, source.data(), sourceBytes);
    routines->flipMirror(kWidth, kHeight, rgb.data(), written, false, flipBits);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(ExpandThenFlip, rgb565_capture, true, kFlipVertical);
BENCHMARK_CAPTURE(ExpandThenFlip, rgb565_capture_mirrored, true, kFlipVertical | kFlipMirror);
BENCHMARK_CAPTURE(ExpandThenFlip, grey_capture, false, kFlipVertical);
BENCHMARK_CAPTURE(ExpandThenFlip, grey_capture_mirrored, false, kFlipVertical | kFlipMirror);

// The same pictures as the image processor expands them now: the rows written straight into their
// final order and direction.
void ExpandPicture(benchmark::State& state, ColorRoutineSet set, bool rgb565, ULONG flipBits) {
  const ColorRoutines* routines = ColorRoutinesFor(set);
  if (routines == nullptr) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const std::vector<UCHAR>& source = PackedFrame();
  const ULONG sourceBytes = rgb565 ? 2 * kWidth * kHeight : kWidth * kHeight;
  std::vector<UCHAR> rgb(size_t{kWidth} * kHeight * 3);
  const ULONG rgbBytes = static_cast<ULONG>(rgb.size());
  for (auto _ : state) {
    const ULONG written = rgb565
                              ? ExpandRgb565Picture(*routines, rgb.data(), rgbBytes, source.data(),
                                                    sourceBytes, kWidth, kHeight, flipBits)
                              : ExpandGreyPicture(*routines, rgb.data(), rgbBytes, source.data(),
                                                  sourceBytes, kWidth, kHeight, flipBits);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(ExpandPicture, rgb565_capture_plain, ColorRoutineSet::Plain, true, kFlipVertical);
BENCHMARK_CAPTURE(ExpandPicture, rgb565_capture_sse2, ColorRoutineSet::Sse2, true, kFlipVertical);
BENCHMARK_CAPTURE(ExpandPicture, rgb565_capture_mirrored_sse2, ColorRoutineSet::Sse2, true,
                  kFlipVertical | kFlipMirror);
BENCHMARK_CAPTURE(ExpandPicture, rgb565_capture_avx2, ColorRoutineSet::Avx2, true, kFlipVertical);
BENCHMARK_CAPTURE(ExpandPicture, rgb565_capture_mirrored_avx2, ColorRoutineSet::Avx2, true,
                  kFlipVertical | kFlipMirror);
BENCHMARK_CAPTURE(ExpandPicture, grey_capture_plain, ColorRoutineSet::Plain, false, kFlipVertical);
BENCHMARK_CAPTURE(ExpandPicture, grey_capture_sse2, ColorRoutineSet::Sse2, false, kFlipVertical);
BENCHMARK_CAPTURE(ExpandPicture, grey_capture_mirrored_sse2, ColorRoutineSet::Sse2, false,
                  kFlipVertical | kFlipMirror);
BENCHMARK_CAPTURE(ExpandPicture, grey_capture_avx2, ColorRoutineSet::Avx2, false, kFlipVertical);
BENCHMARK_CAPTURE(ExpandPicture, grey_capture_mirrored_avx2, ColorRoutineSet::Avx2, false,
                  kFlipVertical | kFlipMirror);

#if defined(BENCH_WITH_LIBYUV)
// libyuv's nearest conversions, bottom-up by their negative height, through 32-bit ARGB as libyuv
// has no direct 24-bit form: RGB565ToARGB reads its pairs little-endian (the camera sends the red
// bits first) and fills the low bits of each channel, the same work per pixel with other bytes;
// J400ToARGB copies each grey byte to blue, green and red, as ours does.
void ExpandPicture_libyuv(benchmark::State& state, bool rgb565) {
  const std::vector<UCHAR>& source = PackedFrame();
  std::vector<UCHAR> argb(size_t{kWidth} * kHeight * 4);
  std::vector<UCHAR> rgb(size_t{kWidth} * kHeight * 3);
  const int height = static_cast<int>(kHeight);
  for (auto _ : state) {
    if (rgb565) {
      libyuv::RGB565ToARGB(source.data(), kWidth * 2, argb.data(), kWidth * 4, kWidth, -height);
    } else {
      libyuv::J400ToARGB(source.data(), kWidth, argb.data(), kWidth * 4, kWidth, -height);
    }
    libyuv::ARGBToRGB24(argb.data(), kWidth * 4, rgb.data(), kWidth * 3, kWidth, height);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(ExpandPicture_libyuv, rgb565, true);
BENCHMARK_CAPTURE(ExpandPicture_libyuv, grey, false);
#endif

#if defined(BENCH_WITH_LIBYUV)
// `withoutAvx2`: libyuv as it runs on a processor without AVX2 (its SSSE3 rows), the peer of our
// SSE2 set, which is what such a processor runs; libyuv's processor flags are global, so they are
// set back for the other benchmarks.
void PackedToRgb24_libyuv(benchmark::State& state, bool withoutAvx2) {
  if (withoutAvx2) {
    libyuv::MaskCpuFlags(libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3 |
                         libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42);
  }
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
  libyuv::MaskCpuFlags(-1);
}
BENCHMARK_CAPTURE(PackedToRgb24_libyuv, best, false);
BENCHMARK_CAPTURE(PackedToRgb24_libyuv, without_avx2, true);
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
