// The body of the SIMD demosaic kernels, written once for both register widths. A file that
// includes it first defines its vector type V (a 128-bit or 256-bit register in a struct) with
// the loads and constants as static members, and the lane operations this body calls as functions
// on V. Each 128-bit lane of V carries eight output pixels exactly as the 128-bit kernels lay them
// out, so a 256-bit register does the 128-bit work for sixteen pixels at once.
// The helpers are forced inline: a 256-bit value passed to a function that was not inlined goes
// through memory. Everything here is in an unnamed namespace: each including file gets its own
// copy, compiled for its own instruction set, and no inline function is shared between them.
//
// The arithmetic is that of the plain kernels (bayer_kernels_plain.cpp), step for step.
#pragma once

#include "image/bayer_convert.h"

namespace {

template <class V>
struct BayerVectorConstants {
  V zero = V::Zero();
  V lowBytes = V::Splat(0x00FF);
  V eightMultiple = V::Splat(static_cast<SHORT>(0xFFF8));
  V byteMax = V::Splat(255);
  V coring, gain, offset;
  V yuv[9];
  explicit BayerVectorConstants(const BayerCoefficients& c)
      : coring(V::Splat(c.coring)), gain(V::Splat(c.gain)), offset(V::Splat(c.offset)) {
    for (int i = 0; i < 9; ++i) yuv[i] = V::Splat(c.yuv[i]);
  }
};

// 8 x blue (columnParity 0) or red (1) of the lane's eight pixels from x on: (the square's four
// corners + 4 x the window's sample) / 8, times 8 again for the colour matrix, which is the sum
// with its low three bits cleared. The lane's samples k sit at columns x + 2k (blue) or
// x - 1 + 2k (red); pair sums of the two rows are spread over the pixels by unpacking.
template <class V>
[[gnu::always_inline]] inline V SquareMeanTimesEight(const UCHAR* top, const UCHAR* bottom,
                                                     bool windowBottom, LONG x, int columnParity,
                                                     const BayerVectorConstants<V>& k) {
  auto samples = [&](const UCHAR* row) {
    return columnParity == 0 ? And(V::LaneBytes(row + x), k.lowBytes)
                             : ShiftRight16<8>(V::LaneBytes(row + x - 2));
  };
  const V topSamples = samples(top);
  const V bottomSamples = samples(bottom);
  const V windowSamples = windowBottom ? bottomSamples : topSamples;
  const V pairs = Add16(Add16(topSamples, LaneShiftRightBytes<2>(topSamples)),
                        Add16(bottomSamples, LaneShiftRightBytes<2>(bottomSamples)));
  const V nextWindow = LaneShiftRightBytes<2>(windowSamples);
  V corners, window;
  if (columnParity == 0) {
    corners = UnpackLow16(pairs, pairs);              // P0 P0 P1 P1 ...
    window = UnpackLow16(windowSamples, nextWindow);  // S0 S1 S1 S2 ...
  } else {
    corners = UnpackLow16(pairs, LaneShiftRightBytes<2>(pairs));  // P0 P1 P1 P2 ...
    window = UnpackLow16(nextWindow, nextWindow);                 // S1 S1 S2 S2 ...
  }
  return And(Add16(corners, ShiftLeft16<2>(window)), k.eightMultiple);
}

// One row of Y, U, V from three colour values already times 8.
template <class V>
[[gnu::always_inline]] inline void StoreYuv(V g8, V b8, V r8, const BayerVectorConstants<V>& k,
                                            SHORT* luma, SHORT* u, SHORT* v, LONG x) {
  SHORT* outputs[3] = {luma, u, v};
  for (int row = 0; row < 3; ++row) {
    const V sum = AddSaturate16(
        AddSaturate16(MulHigh16(g8, k.yuv[3 * row]), MulHigh16(b8, k.yuv[3 * row + 1])),
        MulHigh16(r8, k.yuv[3 * row + 2]));
    StoreShorts(outputs[row] + x, sum);
  }
}

// Luma plus the cored, scaled edge term, as EnhancedLuma of the plain kernels.
template <class V>
[[gnu::always_inline]] inline V EnhancedLumaVector(const SHORT* above, const SHORT* luma,
                                                   const SHORT* below, LONG x,
                                                   const BayerVectorConstants<V>& k) {
  auto rowSum = [x](const SHORT* row) {
    return AddSaturate16(AddSaturate16(V::LoadShorts(row + x - 1), V::LoadShorts(row + x)),
                         V::LoadShorts(row + x + 1));
  };
  const V sum = AddSaturate16(AddSaturate16(rowSum(above), rowSum(below)), rowSum(luma));
  const V y = V::LoadShorts(luma + x);
  const V y2 = AddSaturate16(y, y), y4 = AddSaturate16(y2, y2), y8 = AddSaturate16(y4, y4);
  const V edge = SubSaturate16(AddSaturate16(y8, y), sum);
  const V magnitude = Max16(edge, SubSaturate16(k.zero, edge));
  const V cored = Sign16(Max16(SubSaturate16(magnitude, k.coring), k.zero), edge);
  const V scaled = MulHigh16(AddSaturate16(cored, cored), k.gain);
  return AddSaturate16(AddSaturate16(y, scaled), k.offset);
}

template <class V>
[[gnu::always_inline]] inline V ClampToByte(V value, const BayerVectorConstants<V>& k) {
  return Min16(Max16(value, k.zero), k.byteMax);
}

// Green, blue and red of a row straight into Y, U and V, without storing the colours.
template <class V>
void InterpolateToYuvVector(const BayerRows& rows, ULONG width, const BayerCoefficients& c,
                            SHORT* luma, SHORT* u, SHORT* v) {
  constexpr LONG kStep = V::kPixels;
  const BayerVectorConstants<V> k(c);
  // Byte mask of the columns whose green is in the upper row; the mask's parity is that of
  // column x (even), so column x + 1 takes the other row.
  const V upperMask = rows.upperGreenOdd ? V::Splat(static_cast<SHORT>(0xFF00)) : k.lowBytes;
  // Local copies: the stores below could otherwise alias the row pointers and reload them.
  const BayerRows r = rows;
  LONG x = 0;
  for (; x + kStep <= static_cast<LONG>(width); x += kStep) {
    const V here = Or(And(upperMask, V::LaneBytes(r.greenUpper + x)),
                      AndNot(upperMask, V::LaneBytes(r.greenLower + x)));
    const V green = UnpackLow8(AverageBytes(here, LaneShiftRightBytes<1>(here)), k.zero);
    const V b8 = SquareMeanTimesEight(r.blueTop, r.blueBottom, r.blueWindowBottom, x, 0, k);
    const V r8 = SquareMeanTimesEight(r.redTop, r.redBottom, r.redWindowBottom, x, 1, k);
    StoreYuv(ShiftLeft16<3>(green), b8, r8, k, luma, u, v, x);
  }
  if (x < static_cast<LONG>(width)) {
    SHORT green[kStep], blue[kStep], red[kStep];
    const ULONG rest = width - static_cast<ULONG>(x);
    BayerInterpolatePlain(BayerRowsFrom(rows, x), rest, green, blue, red);
    BayerToYuvPlain(green, blue, red, rest, c, luma + x, u + x, v + x);
  }
}

template <class V>
void ToYuvVector(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                 const BayerCoefficients& c, SHORT* luma, SHORT* u, SHORT* v) {
  constexpr LONG kStep = V::kPixels;
  const BayerVectorConstants<V> k(c);
  LONG x = 0;
  for (; x + kStep <= static_cast<LONG>(width); x += kStep) {
    StoreYuv(ShiftLeft16<3>(V::LoadShorts(green + x)), ShiftLeft16<3>(V::LoadShorts(blue + x)),
             ShiftLeft16<3>(V::LoadShorts(red + x)), k, luma, u, v, x);
  }
  if (x < static_cast<LONG>(width)) {
    BayerToYuvPlain(green + x, blue + x, red + x, width - x, c, luma + x, u + x, v + x);
  }
}

template <class V>
void ToRgbVector(const SHORT* above, const SHORT* luma, const SHORT* below, const SHORT* u,
                 const SHORT* v, ULONG width, const BayerCoefficients& c, UCHAR* out) {
  constexpr LONG kStep = V::kPixels;
  const BayerVectorConstants<V> k(c);
  const V minusTwelve = V::Splat(-12), minusThirtyTwo = V::Splat(-32);
  LONG x = 0;
  for (; x + kStep <= static_cast<LONG>(width); x += kStep, out += 3 * kStep) {
    const V y = EnhancedLumaVector(above, luma, below, x, k);
    const V uu = V::LoadShorts(u + x), vv = V::LoadShorts(v + x);
    const V greenOffset = ShiftRightArithmetic16<6>(
        AddSaturate16(MulLow16(uu, minusTwelve), MulLow16(vv, minusThirtyTwo)));
    // Per lane: blue bytes 0-7 and green 8-15 in one register, red in another.
    StoreBgrLanes(out, PackUnsigned(AddSaturate16(y, uu), AddSaturate16(y, greenOffset)),
                  PackUnsigned(AddSaturate16(y, vv), k.zero));
  }
  if (x < static_cast<LONG>(width)) {
    BayerToRgbPlain(above + x, luma + x, below + x, u + x, v + x, width - x, c, out);
  }
}

template <class V>
void ToYuy2Vector(const SHORT* above, const SHORT* luma, const SHORT* below, const SHORT* u,
                  const SHORT* v, ULONG width, const BayerCoefficients& c, UCHAR* out) {
  constexpr LONG kStep = V::kPixels;
  const BayerVectorConstants<V> k(c);
  const V evenLanes = V::Splat32(0x0000FFFF);
  const V bias = V::Splat(128);
  LONG x = 0;
  for (; x + kStep <= static_cast<LONG>(width); x += kStep, out += 2 * kStep) {
    const V y = ClampToByte(EnhancedLumaVector(above, luma, below, x, k), k);
    // Pair means land in the even lanes; V moves to the odd lanes beside its pair's U.
    auto pairMean = [&](const SHORT* chroma) {
      const V values = V::LoadShorts(chroma + x);
      const V sums = AddSaturate16(values, ShiftRight32<16>(values));
      return And(AddSaturate16(ShiftRightArithmetic16<1>(sums), bias), evenLanes);
    };
    const V chroma = ClampToByte(Or(pairMean(u), ShiftLeft32<16>(pairMean(v))), k);
    // Each lane's eight pixels are sixteen bytes of output, the lanes in pixel order.
    StoreBytes(out, Or(y, ShiftLeft16<8>(chroma)));
  }
  if (x < static_cast<LONG>(width)) {
    BayerToYuy2Plain(above + x, luma + x, below + x, u + x, v + x, width - x, c, out);
  }
}

}  // namespace
