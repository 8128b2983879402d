// The SSSE3 line resampling: two units a step in one 128-bit register. The kernel images may use
// it (the saved floating-point state holds every 128-bit register).
#include <tmmintrin.h>

#include "image/scale_image.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC target("ssse3")
#endif

namespace {

struct Vec128 {
  __m128i r;
  static constexpr ULONG kUnitsPerStep = 2;
  [[gnu::always_inline]] static Vec128 LanePattern(const UCHAR* pattern) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern))};
  }
  [[gnu::always_inline]] static Vec128 Splat16(SHORT value) { return {_mm_set1_epi16(value)}; }
  // Lanes 0-3 the position of the first unit, 4-7 that of the second.
  [[gnu::always_inline]] static Vec128 UnitPositions(ULONG position, ULONG step) {
    const SHORT p = static_cast<SHORT>(position), s = static_cast<SHORT>(step);
    return {_mm_setr_epi16(p, p, p, p, p + s, p + s, p + s, p + s)};
  }
  // Eight bytes at each of the two units' positions.
  [[gnu::always_inline]] static Vec128 ReadUnits(const UCHAR* line, ULONG position, ULONG step,
                                                 ULONG unit) {
    auto read = [&](ULONG i) {
      return _mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(line + ((position + i * step) >> 8) * unit));
    };
    return {_mm_unpacklo_epi64(read(0), read(1))};
  }
  // The register's first eight bytes (the lane's two units, and past 3-byte ones two more).
  [[gnu::always_inline]] static void StoreLanes(UCHAR* out, Vec128 bytes, ULONG) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes.r);
  }
};

[[gnu::always_inline]] inline Vec128 Shuffle(Vec128 a, Vec128 pattern) {
  return {_mm_shuffle_epi8(a.r, pattern.r)};
}
[[gnu::always_inline]] inline Vec128 And(Vec128 a, Vec128 b) { return {_mm_and_si128(a.r, b.r)}; }
[[gnu::always_inline]] inline Vec128 Add16(Vec128 a, Vec128 b) { return {_mm_add_epi16(a.r, b.r)}; }
// (a x (256 - f) + b x f) >> 8 per 16-bit lane, as the SSE2 routines form it.
[[gnu::always_inline]] inline Vec128 Blend16(Vec128 a, Vec128 b, Vec128 fraction) {
  return {_mm_srli_epi16(
      _mm_add_epi16(_mm_slli_epi16(a.r, 8), _mm_mullo_epi16(_mm_sub_epi16(b.r, a.r), fraction.r)),
      8)};
}

}  // namespace

#include "image/scale_resample_vector.h"

void ResampleLineSsse3(const UCHAR* line, ULONG sw, ULONG unit, ULONG position, ULONG step,
                       ULONG count, UCHAR* out) {
  ResampleLineVector<Vec128>(line, sw, unit, position, step, count, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
