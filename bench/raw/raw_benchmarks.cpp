// One 640 x 480 mosaic demosaiced to 24-bit RGB (and 'YUY2', and 24-bit RGB with changed colour
// adjustments) by our plain, SSSE3 and AVX2 kernels and by OpenCV's bilinear and edge-aware Bayer
// conversions; one 640 x 480 picture scaled to 352 x 288 (not a whole ratio) and to 320 x 240 by
// our plain, SSE2, SSSE3 and AVX2 resampling, libyuv and OpenCV. Bytes processed are the source's.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "image/bayer_convert.h"
#include "image/scale_image.h"

#ifdef BENCH_WITH_LIBYUV
#include <libyuv/scale_rgb.h>
#endif
#ifdef BENCH_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr ULONG kWidth = 640, kHeight = 480;

// The generator is seeded with a fixed value, so every call with the same count returns the same
// bytes and each benchmark run sees identical input.
std::vector<UCHAR> Noise(size_t count) {
  std::mt19937 generator(3);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<UCHAR> bytes(count);
  for (UCHAR& value : bytes) value = static_cast<UCHAR>(byte(generator));
  return bytes;
}

// The default adjustments (lynxcam always, ibexcam unless an application changes them), or a
// changed hue and saturation, which take the general colour pipeline.
enum class Colour { Default, Adjusted };

// Returns at once with a skip when BayerKernelsFor gives null, which happens when the processor
// cannot run the kernel set. The coefficients get true as their last argument for every output but
// 24-bit RGB, so the 'YUY2' captures build them for that case.
void Demosaic(benchmark::State& state, BayerKernelSet set, ULONG compression,
              Colour colour = Colour::Default) {
  const BayerRowKernels* kernels = BayerKernelsFor(set);
  if (kernels == nullptr) {
    state.SkipWithError("kernel set not supported here");
    return;
  }
  const std::vector<UCHAR> mosaic = Noise(kWidth * kHeight);
  ImageAdjustments adjustments = DefaultImageAdjustments();
  if (colour == Colour::Adjusted) adjustments.hue = 10, adjustments.saturation = 150;
  const DerivedMatrices derived = ComputeDerivedMatrices(adjustments);
  const BayerCoefficients coefficients =
      ComputeBayerCoefficients(adjustments, derived.yuv, compression != kCompressionRgb24);
  std::vector<UCHAR> out(kWidth * kHeight * 3);
  // The scratch area is sized from the width alone, so a frame of another height needs no larger
  // buffer.
  std::vector<UCHAR> work(BayerWorkBytes(kWidth));
  const BayerFrame frame{mosaic.data(), kWidth * kHeight, kWidth, kHeight, true};
  for (auto _ : state) {
    // Each iteration converts the whole mosaic, and DoNotOptimize on ConvertBayer's return value
    // keeps the call from being dropped.
    benchmark::DoNotOptimize(ConvertBayer(*kernels, frame, out.data(), ULONG(out.size()),
                                          compression, 0, coefficients, work.data(),
                                          ULONG(work.size()), nullptr));
  }
  // One mosaic byte per pixel, so each iteration counts 640 x 480 = 307,200 bytes, whatever the
  // output format.
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK_CAPTURE(Demosaic, plain_rgb24, BayerKernelSet::Plain, kCompressionRgb24);
BENCHMARK_CAPTURE(Demosaic, ssse3_rgb24, BayerKernelSet::Ssse3, kCompressionRgb24);
BENCHMARK_CAPTURE(Demosaic, ssse3_yuy2, BayerKernelSet::Ssse3, kFourCcYuy2);
BENCHMARK_CAPTURE(Demosaic, avx2_rgb24, BayerKernelSet::Avx2, kCompressionRgb24);
BENCHMARK_CAPTURE(Demosaic, avx2_yuy2, BayerKernelSet::Avx2, kFourCcYuy2);
BENCHMARK_CAPTURE(Demosaic, ssse3_rgb24_adjusted, BayerKernelSet::Ssse3, kCompressionRgb24,
                  Colour::Adjusted);
BENCHMARK_CAPTURE(Demosaic, avx2_rgb24_adjusted, BayerKernelSet::Avx2, kCompressionRgb24,
                  Colour::Adjusted);

#ifdef BENCH_WITH_OPENCV
// The noise is a non-const copy because the cv::Mat wraps its storage without copying it. The
// single OpenCV thread keeps the measured time to one core.
void DemosaicOpenCv(benchmark::State& state, int code) {
  std::vector<UCHAR> mosaic = Noise(kWidth * kHeight);
  const cv::Mat in(kHeight, kWidth, CV_8UC1, mosaic.data());
  cv::Mat out(kHeight, kWidth, CV_8UC3);
  cv::setNumThreads(1);
  for (auto _ : state) cv::cvtColor(in, out, code);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK_CAPTURE(DemosaicOpenCv, bilinear, cv::COLOR_BayerRG2BGR);
BENCHMARK_CAPTURE(DemosaicOpenCv, edge_aware, cv::COLOR_BayerRG2BGR_EA);
#endif

struct Size {
  ULONG width, height;
};

void Scale(benchmark::State& state, ScaleKernelSet set, Size to) {
  const ScaleKernels* kernels = ScaleKernelsFor(set);
  if (kernels == nullptr) {
    state.SkipWithError("kernel set not supported here");
    return;
  }
  // The buffer holds 481 rows, 481 x 1,920 = 923,520 bytes, and ScaleUnits is given that full
  // size. The bytes processed below count only the 480 picture rows.
  std::vector<UCHAR> picture = Noise((kHeight + 1) * kWidth * 3);  // with the blend row
  // For 352 x 288 this is 352 x 288 x 3 = 304,128 bytes.
  std::vector<UCHAR> out(to.width * to.height * 3);
  for (auto _ : state) {
    ScaleUnits(*kernels, kWidth, kHeight, 3, picture.data(), ULONG(picture.size()), to.width,
               to.height, out.data(), ULONG(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  // The count is the source's 640 x 480 x 3 = 921,600 bytes per iteration for both targets, so the
  // two target sizes report comparable throughput.
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
// 640 / 352 and 480 / 288 are about 1.82 and 1.67, neither whole and not equal; the 320 x 240
// cases below are an exact 2 : 1 both ways.
BENCHMARK_CAPTURE(Scale, plain_352x288, ScaleKernelSet::Plain, Size{352, 288});
BENCHMARK_CAPTURE(Scale, sse2_352x288, ScaleKernelSet::Sse2, Size{352, 288});
BENCHMARK_CAPTURE(Scale, ssse3_352x288, ScaleKernelSet::Ssse3, Size{352, 288});
BENCHMARK_CAPTURE(Scale, avx2_352x288, ScaleKernelSet::Avx2, Size{352, 288});
BENCHMARK_CAPTURE(Scale, plain_320x240, ScaleKernelSet::Plain, Size{320, 240});
BENCHMARK_CAPTURE(Scale, sse2_320x240, ScaleKernelSet::Sse2, Size{320, 240});
BENCHMARK_CAPTURE(Scale, ssse3_320x240, ScaleKernelSet::Ssse3, Size{320, 240});
BENCHMARK_CAPTURE(Scale, avx2_320x240, ScaleKernelSet::Avx2, Size{320, 240});

#ifdef BENCH_WITH_LIBYUV
void ScaleLibyuv(benchmark::State& state, Size to) {
  // This picture has no extra row; the source stride is 640 x 3 = 1,920 bytes.
  std::vector<UCHAR> picture = Noise(kHeight * kWidth * 3);
  std::vector<UCHAR> out(to.width * to.height * 3);
  for (auto _ : state) {
    // libyuv takes int sizes and strides, hence the casts; the bilinear filter matches the linear
    // interpolation of the OpenCV case.
    libyuv::RGBScale(picture.data(), int(kWidth * 3), int(kWidth), int(kHeight), out.data(),
                     int(to.width * 3), int(to.width), int(to.height), libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK_CAPTURE(ScaleLibyuv, libyuv_352x288, Size{352, 288});
BENCHMARK_CAPTURE(ScaleLibyuv, libyuv_320x240, Size{320, 240});
#endif

#ifdef BENCH_WITH_OPENCV
void ScaleOpenCv(benchmark::State& state, Size to) {
  std::vector<UCHAR> picture = Noise(kHeight * kWidth * 3);
  const cv::Mat in(kHeight, kWidth, CV_8UC3, picture.data());
  cv::Mat out(int(to.height), int(to.width), CV_8UC3);
  cv::setNumThreads(1);
  // The destination is allocated before the loop at the target size, and its own size is passed as
  // the target. cv::resize can then reuse that buffer on each iteration.
  for (auto _ : state) cv::resize(in, out, out.size(), 0, 0, cv::INTER_LINEAR);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK_CAPTURE(ScaleOpenCv, opencv_352x288, Size{352, 288});
BENCHMARK_CAPTURE(ScaleOpenCv, opencv_320x240, Size{320, 240});
#endif

}  // namespace

BENCHMARK_MAIN();
