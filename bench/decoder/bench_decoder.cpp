// The camera's 640 x 480 frames (bars, a photo-like picture and a grainy one; 4:2:2 and 4:2:0; with
// and without restart markers, see tests/decoder/decoder_frame_set.h) decoded five ways in one run:
// our plain and SIMD paths to planes, libjpeg-turbo to planes (jpeg_read_raw_data) and to 24-bit
// BGR, all with the accurate integer transform, and our SIMD decode to 24-bit BGR (and the
// conversion alone, per routine set). The frames carry their table segments, so that libjpeg-turbo
// can read them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "camjpeg.h"
#include "decoder_frame_set.h"
#include "image/color_convert.h"
#include "image/color_tables.h"
#include "image/decoder.h"
#include "image/decoder_transform.h"
#include "image/frame_paths.h"
#include "jpeglib.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

std::vector<decoder_frames::FrameCase>& Cases() {
  static std::vector<decoder_frames::FrameCase> cases = decoder_frames::AllFrameCases();
  return cases;
}

// The frame of the benchmark's argument (an index into Cases()), made once.
const std::vector<uint8_t>& Frame(const benchmark::State& state) {
  static std::vector<std::vector<uint8_t>> frames(Cases().size());
  std::vector<uint8_t>& frame = frames[static_cast<size_t>(state.range(0))];
  if (frame.empty()) {
    std::string error;
    frame = decoder_frames::MakeFrame(Cases()[static_cast<size_t>(state.range(0))], kWidth, kHeight,
                                      &error);
    if (frame.empty()) std::fprintf(stderr, "bench_decoder: %s\n", error.c_str());
  }
  return frame;
}

bool FourTwoTwo(const benchmark::State& state) {
  return Cases()[static_cast<size_t>(state.range(0))].sampling == camjpeg::ChromaSampling::k422;
}

void DecodeOurs(benchmark::State& state, BOOLEAN simd) {
  const std::vector<uint8_t>& frame = Frame(state);
  DecoderState* decoder = nullptr;
  if (CreateDecoder(&decoder) != STATUS_SUCCESS ||
      InitDecoderTables(decoder, kBuiltInQuantTable0, kBuiltInQuantTable1, simd) !=
          STATUS_SUCCESS) {
    state.SkipWithError("no decoder");
    return;
  }
  std::vector<uint8_t> planes(kWidth * kHeight * 2);
  for (auto _ : state) {
    ULONG size = 0;
    bool decoded = DecodeFrame(decoder, frame.data(), static_cast<ULONG>(frame.size()),
                               planes.data(), static_cast<ULONG>(planes.size()), &size);
    if (!decoded) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(planes.data());
  }
  DestroyDecoder(decoder);
  state.SetItemsProcessed(state.iterations());
}

void BM_OursPlain(benchmark::State& state) { DecodeOurs(state, FALSE); }
void BM_OursSimd(benchmark::State& state) { DecodeOurs(state, TRUE); }

// What the capture path does with a frame (DecodeToRgb: the SIMD decode, then the planes to
// bottom-up 24-bit BGR); the counterpart of libjpeg-turbo's full decode below.
void BM_OursSimdToBgr(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame(state);
  DecoderState* decoder = nullptr;
  if (CreateDecoder(&decoder) != STATUS_SUCCESS ||
      InitDecoderTables(decoder, kBuiltInQuantTable0, kBuiltInQuantTable1, TRUE) !=
          STATUS_SUCCESS) {
    state.SkipWithError("no decoder");
    return;
  }
  static DecodedColorTables tables;
  FillConversionTables(&tables);
  const ColorRoutines* routines = SelectColorRoutines(true);
  std::vector<uint8_t> planes(kWidth * kHeight * 2);
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
  for (auto _ : state) {
    if (DecodeToRgb(decoder, *routines, tables, frame.data(), static_cast<ULONG>(frame.size()),
                    planes.data(), static_cast<ULONG>(planes.size()), pixels.data(),
                    static_cast<ULONG>(pixels.size()), kWidth, kHeight,
                    FourTwoTwo(state)) != pixels.size()) {
      state.SkipWithError("decode or conversion failed");
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  DestroyDecoder(decoder);
  state.SetItemsProcessed(state.iterations());
}

// The conversion alone, decoded planes to 24-bit BGR bottom-up, with each routine set the
// processor runs (argument: 0 plain, 1 SSE2, 2 AVX2) and each sampling.
void BM_ConvertDecoded(benchmark::State& state) {
  const ColorRoutines* routines =
      ColorRoutinesFor(static_cast<ColorRoutineSet>(static_cast<int>(state.range(0))));
  if (routines == nullptr) {
    state.SkipWithError("routine set not available here");
    return;
  }
  const bool fourTwoTwo = state.range(1) == 422;
  static DecodedColorTables tables;
  FillConversionTables(&tables);
  std::vector<uint8_t> planes(kWidth * kHeight * 2);
  std::mt19937 random(5);
  for (uint8_t& sample : planes) sample = static_cast<uint8_t>(random());
  const ULONG planeBytes = fourTwoTwo ? kWidth * kHeight * 2 : kWidth * kHeight * 3 / 2;
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
  ConvertDecodedRoutine convert =
      fourTwoTwo ? routines->convertDecoded422 : routines->convertDecoded420;
  for (auto _ : state) {
    if (convert(kWidth, kHeight, planes.data(), planeBytes, pixels.data(),
                static_cast<ULONG>(pixels.size()), nullptr, 0, tables) == 0) {
      state.SkipWithError("conversion failed");
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertDecoded)
    ->ArgNames({"set", "sampling"})
    ->ArgsProduct({{0, 1, 2}, {422, 420}})
    ->Unit(benchmark::kMicrosecond);

// libjpeg-turbo's planar output: whole MCU rows into padded plane buffers.
void BM_LibjpegTurboRaw(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame(state);
  int vertical = FourTwoTwo(state) ? 1 : 2;
  std::vector<uint8_t> planes[3];
  std::vector<JSAMPROW> rows[3];
  for (int c = 0; c < 3; ++c) {
    uint32_t width = c == 0 ? kWidth : kWidth / 2;
    uint32_t height = c == 0 ? kHeight : kHeight / vertical;
    planes[c].resize(size_t{width} * (height + 16));
    rows[c].resize(height + 16);
    for (uint32_t y = 0; y < height + 16; ++y) rows[c][y] = &planes[c][size_t{y} * width];
  }
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  for (auto _ : state) {
    jpeg_mem_src(&info, frame.data(), static_cast<unsigned long>(frame.size()));
    jpeg_read_header(&info, TRUE);
    info.raw_data_out = TRUE;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    int lumaRows = info.max_v_samp_factor * 8;
    while (info.output_scanline < info.output_height) {
      uint32_t row = info.output_scanline;
      JSAMPARRAY arrays[3] = {&rows[0][row], &rows[1][row / vertical], &rows[2][row / vertical]};
      jpeg_read_raw_data(&info, arrays, lumaRows);
    }
    jpeg_finish_decompress(&info);
    benchmark::DoNotOptimize(planes[0].data());
  }
  jpeg_destroy_decompress(&info);
  state.SetItemsProcessed(state.iterations());
}

// libjpeg-turbo's full decode with upsampling and colour conversion to 24-bit BGR.
void BM_LibjpegTurboBgr(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame(state);
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
  std::vector<JSAMPROW> rows(kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) rows[y] = &pixels[size_t{y} * kWidth * 3];
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  for (auto _ : state) {
    jpeg_mem_src(&info, frame.data(), static_cast<unsigned long>(frame.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      jpeg_read_scanlines(&info, &rows[info.output_scanline],
                          info.output_height - info.output_scanline);
    }
    jpeg_finish_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
  }
  jpeg_destroy_decompress(&info);
  state.SetItemsProcessed(state.iterations());
}

// The inverse transform alone, per 64 blocks of typical coefficients. The routines clear the blocks
// they read, so every iteration first copies the blocks in (the same 8 KB copy for every routine).
struct TransformBlocks {
  alignas(32) SHORT source[64][64] = {};
  alignas(32) SHORT coefficients[64][64] = {};
  alignas(32) SHORT quant16[64];
  LONG quant32[64];
  UCHAR out[64 * 64];
  TransformBlocks() {
    std::mt19937 random(3);
    for (auto& block : source) {
      for (int i = 0; i < 12; ++i) block[random() % 20] = static_cast<SHORT>(random() % 64) - 32;
    }
    for (int i = 0; i < 64; ++i) quant32[i] = quant16[i] = kBuiltInQuantTable0[i];
  }
};

void BM_TransformPlain(benchmark::State& state) {
  TransformBlocks blocks;
  for (auto _ : state) {
    memcpy(blocks.coefficients, blocks.source, sizeof(blocks.source));
    for (int b = 0; b < 64; ++b) {
      InverseTransformPlain(blocks.coefficients[b], blocks.quant32, blocks.out + (b % 8) * 8, 64);
    }
    benchmark::DoNotOptimize(blocks.out);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

void BM_TransformSse2(benchmark::State& state) {
  TransformBlocks blocks;
  for (auto _ : state) {
    memcpy(blocks.coefficients, blocks.source, sizeof(blocks.source));
    for (int b = 0; b < 64; ++b) {
      InverseTransformSse2(blocks.coefficients[b], blocks.quant16, blocks.out + (b % 8) * 8, 64);
    }
    benchmark::DoNotOptimize(blocks.out);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

void BM_TransformAvx2Pairs(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  TransformBlocks blocks;
  for (auto _ : state) {
    memcpy(blocks.coefficients, blocks.source, sizeof(blocks.source));
    for (int b = 0; b < 64; b += 2) {
      InverseTransformPairAvx2(blocks.coefficients[b], blocks.quant16, blocks.out + (b % 8) * 8, 64,
                               blocks.coefficients[b + 1], blocks.quant16,
                               blocks.out + (b % 8) * 8 + 8, 64);
    }
    benchmark::DoNotOptimize(blocks.out);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

BENCHMARK(BM_TransformPlain);
BENCHMARK(BM_TransformSse2);
BENCHMARK(BM_TransformAvx2Pairs);

}  // namespace

// The frame paths side by side per frame, ours beside libjpeg-turbo's counterpart: to planes, then
// to 24-bit BGR. Arguments: the index of the frame in the set; the name tells the frame.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (size_t i = 0; i < Cases().size(); ++i) {
    const std::string name = decoder_frames::CaseName(Cases()[i]);
    const int64_t index = static_cast<int64_t>(i);
    auto add = [&](const char* path, void (*routine)(benchmark::State&)) {
      benchmark::RegisterBenchmark((std::string(path) + "/" + name).c_str(), routine)
          ->Arg(index)
          ->Unit(benchmark::kMicrosecond);
    };
    add("Planes/OursPlain", BM_OursPlain);
    add("Planes/OursSimd", BM_OursSimd);
    add("Planes/LibjpegTurboRaw", BM_LibjpegTurboRaw);
    add("Bgr/OursSimd", BM_OursSimdToBgr);
    add("Bgr/LibjpegTurbo", BM_LibjpegTurboBgr);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
