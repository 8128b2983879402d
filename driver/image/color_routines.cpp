// The three routine tables (plain, SSE2, AVX2) and the choice between them. The choice is made
// once per stream; every frame then calls through the chosen table.
#include <immintrin.h>

#include "hal.h"
#include "image/color_kernels.h"
#include "image/vector_state.h"

namespace {

// Entries in the order of YuvRowKernels.
constexpr YuvRowKernels kPlainYuv{
    PackedToRgbRowPlain,     PackedToRgbMirroredRowPlain, PackedToUyvyPlain,
    PackedToPlanarRowsPlain, HalvePackedToRgbPlain,       HalvePackedRowsPlain,
    PackedToLumaPlain,       HalveLumaRowsPlain,          false};
// The SSE2 table has the same entry order as the plain one. It uses the "Steps" variant for the
// mirrored packed row, and its final flag is true where the plain table's is false.
constexpr YuvRowKernels kSse2Yuv{PackedToRgbRowSse2,
                                 PackedToRgbMirroredStepsSse2,
                                 PackedToUyvySse2,
                                 PackedToPlanarRowsSse2,
                                 HalvePackedToRgbSse2,
                                 HalvePackedRowsSse2,
                                 PackedToLumaSse2,
                                 HalveLumaRowsSse2,
                                 true};
// Only the forward and mirrored packed-to-RGB entries are AVX2 kernels. The other six entries
// reuse the SSE2 kernels, so this table differs from kSse2Yuv in exactly two places.
constexpr YuvRowKernels kAvx2Yuv{PackedToRgbRowAvx2,
                                 PackedToRgbMirroredStepsAvx2,
                                 PackedToUyvySse2,
                                 PackedToPlanarRowsSse2,
                                 HalvePackedToRgbSse2,
                                 HalvePackedRowsSse2,
                                 PackedToLumaSse2,
                                 HalveLumaRowsSse2,
                                 true};

// The table is bound by reference as a template argument, so each table yields its own function
// with the plain ConvertYuv422 signature that a ColorRoutines entry needs.
template <const YuvRowKernels& kKernels>
ULONG ConvertYuv422Using(const UCHAR* source, ULONG sourceLength, UCHAR* destination,
                         ULONG destinationLength, ULONG width, ULONG height, ULONG compression,
                         ULONG sourceWidth, ULONG sourceHeight,
                         const YuvConversionSettings& settings) {
  return ConvertYuv422WithKernels(kKernels, source, sourceLength, destination, destinationLength,
                                  width, height, compression, sourceWidth, sourceHeight, settings);
}

// The row kernel and the halved-chroma flag are fixed at compile time, so each routine table
// instantiates this twice, once with false and once with true. The unnamed pointer and length
// parameters are accepted only to match the entry's signature and are ignored.
template <DecodedRowKernel kKernel, bool kChromaRowsHalved>
ULONG ConvertDecodedUsing(ULONG width, ULONG height, const UCHAR* planes, ULONG planeBytes,
                          UCHAR* destination, ULONG destinationLength, UCHAR*, ULONG,
                          const DecodedColorTables& tables) {
  return ConvertDecodedWithKernel(kKernel, kChromaRowsHalved, width, height, planes, planeBytes,
                                  destination, destinationLength, tables);
}

// This table is the fallback: it is returned when SIMD is declined, MMX is absent, or neither
// vector table is available.
constexpr ColorRoutines kPlainRoutines{ConvertYuv422Using<kPlainYuv>,
                                       ConvertDecodedUsing<DecodedRowToRgbPlain, false>,
                                       ConvertDecodedUsing<DecodedRowToRgbPlain, true>,
                                       FlipMirrorPlain,
                                       ExpandRgb565RowPlain,
                                       ExpandGreyRowPlain,
                                       "plain"};
constexpr ColorRoutines kSse2Routines{ConvertYuv422Using<kSse2Yuv>,
                                      ConvertDecodedUsing<DecodedRowToRgbSse2, false>,
                                      ConvertDecodedUsing<DecodedRowToRgbSse2, true>,
                                      FlipMirrorSse2,
                                      ExpandRgb565RowSse2,
                                      ExpandGreyRowSse2,
                                      "sse2"};
// The AVX2 table keeps FlipMirrorSse2; only the row expansions and the decoded-row kernel change
// from the SSE2 table.
constexpr ColorRoutines kAvx2Routines{ConvertYuv422Using<kAvx2Yuv>,
                                      ConvertDecodedUsing<DecodedRowToRgbAvx2, false>,
                                      ConvertDecodedUsing<DecodedRowToRgbAvx2, true>,
                                      FlipMirrorSse2,
                                      ExpandRgb565RowAvx2,
                                      ExpandGreyRowAvx2,
                                      "avx2"};

// Leaf 1 ECX: the operating system saves the extended registers (XSAVE enabled), and AVX.
constexpr ULONG kCpuidOsXsave = 1u << 27;
constexpr ULONG kCpuidAvx = 1u << 28;
// Leaf 7 EBX.
constexpr ULONG kCpuidAvx2 = 1u << 5;
// XCR0: SSE and AVX register state enabled by the operating system.
constexpr ULONGLONG kXcr0SseAvx = 0x6;

// The xsave target attribute lets XGETBV be emitted in this one function. It must run only after
// the OSXSAVE bit has been seen, as ProcessorHasAvx2 ensures, because XGETBV faults when the
// operating system has not enabled XSAVE.
__attribute__((target("xsave"))) ULONGLONG ReadExtendedControlRegister() { return _xgetbv(0); }

bool ProcessorHasSse2() {
  ULONG registers[4];
  QueryCpuid(1, registers);
  return (registers[3] & CPUID_FEATURE_SSE2) != 0;
}

bool ProcessorHasAvx2() {
  ULONG registers[4];
  QueryCpuid(0, registers);
  // Leaf 0 EAX holds the highest supported leaf. Querying leaf 7 on a processor whose highest leaf
  // is lower would not yield its feature bits.
  if (registers[0] < 7) return false;
  QueryCpuid(1, registers);
  // Both bits must be set: AVX without OSXSAVE leaves no way to confirm register-state support.
  if ((registers[2] & (kCpuidOsXsave | kCpuidAvx)) != (kCpuidOsXsave | kCpuidAvx)) return false;
  // XCR0 bits 1 and 2 must both be enabled, or the operating system does not preserve the upper
  // YMM halves.
  if ((ReadExtendedControlRegister() & kXcr0SseAvx) != kXcr0SseAvx) return false;
  QueryCpuid(7, registers);
  return (registers[1] & kCpuidAvx2) != 0;
}

// Leaf 1 ECX bit 9.
constexpr ULONG kCpuidSsse3 = 1u << 9;

bool ProcessorHasMmx() {
  ULONG registers[4];
  QueryCpuid(1, registers);
  return (registers[3] & CPUID_FEATURE_MMX) != 0;
}

}  // namespace

// Both bits must be set; SSSE3 alone without SSE2 yields false.
bool ProcessorHasSsse3() {
  ULONG registers[4];
  QueryCpuid(1, registers);
  return (registers[2] & kCpuidSsse3) != 0 && (registers[3] & CPUID_FEATURE_SSE2) != 0;
}

// A set the processor cannot run yields nullptr rather than a substitute. Avx2 additionally
// requires kWideVectorRoutines.
const ColorRoutines* ColorRoutinesFor(ColorRoutineSet set) {
  switch (set) {
    case ColorRoutineSet::Plain:
      return &kPlainRoutines;
    case ColorRoutineSet::Sse2:
      return ProcessorHasSse2() ? &kSse2Routines : nullptr;
    case ColorRoutineSet::Avx2:
      return kWideVectorRoutines && ProcessorHasSse2() && ProcessorHasAvx2() ? &kAvx2Routines
                                                                             : nullptr;
  }
  // This is reached only for a value outside the three enumerators.
  return &kPlainRoutines;
}

// Tables are tried widest first. For example, with useSimd true and a processor that has MMX and
// SSE2 but no AVX2, the Avx2 query returns nullptr and the SSE2 table is chosen.
const ColorRoutines* SelectColorRoutines(bool useSimd) {
  if (!useSimd || !ProcessorHasMmx()) return &kPlainRoutines;
  if (const ColorRoutines* avx2 = ColorRoutinesFor(ColorRoutineSet::Avx2)) return avx2;
  if (const ColorRoutines* sse2 = ColorRoutinesFor(ColorRoutineSet::Sse2)) return sse2;
  return &kPlainRoutines;
}
