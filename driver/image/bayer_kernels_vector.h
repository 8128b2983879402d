// The body of the SIMD demosaic kernels, written once for both register widths. A file that
// includes it first defines its vector type V (a 128-bit or 256-bit register in a struct) with
// the loads and constants as static members, and the lane operations this body calls as functions
// on V. The colours are interpolated a byte per pixel, 2 x kPixels pixels a register; Widen turns
// such a register into two of kPixels 16-bit values in pixel order, the form of every later step.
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
  V byteMax = V::Splat(255);
  V nine = V::Splat(9);
  V coring, minusCoring, gain, offset;
  V yuv[9];
  explicit BayerVectorConstants(const BayerCoefficients& c)
      : coring(V::Splat(c.coring)),
        minusCoring(V::Splat(static_cast<SHORT>(-c.coring))),
        gain(V::Splat(c.gain)),
        offset(V::Splat(c.offset)) {
    for (int i = 0; i < 9; ++i) yuv[i] = V::Splat(c.yuv[i]);
  }
};

// Blue (columnParity 0) or red (1) of the 2 x kPixels pixels from x on, one byte each, as
// BayerInterpolatePlain takes it: the window's sample w, the other corner s of its row, c below
// or above w in the other row and the diagonal d, Avg(w, Avg(Avg(s, c), Avg(d, w))). Each of
// them sits at one of the columns x + p - 1 ... x + p + 2 of output column x + p, depending on
// the parity of p, so two shifted loads and a byte select give it.
template <class V>
[[gnu::always_inline]] inline V SquareMeanBytes(const UCHAR* windowRow, const UCHAR* otherRow,
                                                LONG x, int columnParity, V oddColumns) {
  // Even output columns take their window sample at x + p (blue) or x + p + 1 (red), odd ones
  // the other way round; the other corner is two columns past the window's (even p, blue) or
  // before it.
  auto window = [&](const UCHAR* row) {
    const V at = V::LoadBytes(row + x), after = V::LoadBytes(row + x + 1);
    return columnParity == 0 ? Select(oddColumns, after, at) : Select(oddColumns, at, after);
  };
  auto other = [&](const UCHAR* row) {
    const V before = V::LoadBytes(row + x - 1), twoAfter = V::LoadBytes(row + x + 2);
    return columnParity == 0 ? Select(oddColumns, before, twoAfter)
                             : Select(oddColumns, twoAfter, before);
  };
  const V w = window(windowRow), s = other(windowRow);
  const V c = window(otherRow), d = other(otherRow);
  return AverageBytes(w, AverageBytes(AverageBytes(s, c), AverageBytes(d, w)));
}

// One of Y, U, V (row 0, 1, 2 of the coefficients) from three colour values already times 8.
template <class V>
[[gnu::always_inline]] inline V MatrixRowVector(V g8, V b8, V r8, const BayerVectorConstants<V>& k,
                                                int row) {
  return AddSaturate16(
      AddSaturate16(MulHigh16(g8, k.yuv[3 * row]), MulHigh16(b8, k.yuv[3 * row + 1])),
      MulHigh16(r8, k.yuv[3 * row + 2]));
}

template <class V>
[[gnu::always_inline]] inline void StoreYuv(V g8, V b8, V r8, const BayerVectorConstants<V>& k,
                                            SHORT* luma, SHORT* u, SHORT* v, LONG x) {
  StoreShorts(luma + x, MatrixRowVector(g8, b8, r8, k, 0));
  StoreShorts(u + x, MatrixRowVector(g8, b8, r8, k, 1));
  StoreShorts(v + x, MatrixRowVector(g8, b8, r8, k, 2));
}

// luma[x - 1] + luma[x] + luma[x + 1] of kPixels values from x on.
template <class V>
[[gnu::always_inline]] inline V LumaRowSum(const SHORT* luma, LONG x) {
  return AddSaturate16(AddSaturate16(V::LoadShorts(luma + x - 1), V::LoadShorts(luma + x)),
                       V::LoadShorts(luma + x + 1));
}

// Whether an output kernel forms the row below's sums itself (LumaRows::lumaBelow), as a type.
template <bool B>
struct FormsSumBelow {
  static constexpr bool kValue = B;
};

// Calls body with FormsSumBelow<true> or <false>, as rows asks, so that each kernel's loop is
// compiled without the test.
template <class Body>
[[gnu::always_inline]] inline void ForSumBelow(const LumaRows& rows, Body body) {
  if (rows.lumaBelow != nullptr) {
    body(FormsSumBelow<true>{});
  } else {
    body(FormsSumBelow<false>{});
  }
}

// The row below's sums of kPixels values from x on, formed before the edge term reads them.
template <class V, bool Form>
[[gnu::always_inline]] inline void FormSumBelowAt(const LumaRows& rows, LONG x) {
  if constexpr (Form) StoreShorts(rows.sumBelow + x, LumaRowSum<V>(rows.lumaBelow, x));
}

// The cored, scaled edge term of luma y at x, as ScaledEdge of the plain kernels. Luma stays
// within +-3060 (three products of at most 2040 x 32767 / 65536), so 9 x luma needs no
// saturation.
template <class V>
[[gnu::always_inline]] inline V ScaledEdgeVector(const LumaRows& rows, LONG x, V y,
                                                 const BayerVectorConstants<V>& k) {
  const V sum = AddSaturate16(
      AddSaturate16(V::LoadShorts(rows.sumAbove + x), V::LoadShorts(rows.sumBelow + x)),
      V::LoadShorts(rows.sum + x));
  const V edge = SubSaturate16(MulLow16(y, k.nine), sum);
  const V cored = SubSaturate16(edge, Min16(Max16(edge, k.minusCoring), k.coring));
  return MulHighRound16(cored, k.gain);
}

// Luma plus the edge term and the offset, as EnhancedLuma of the plain kernels.
template <class V>
[[gnu::always_inline]] inline V EnhancedLumaVector(const LumaRows& rows, LONG x,
                                                   const BayerVectorConstants<V>& k) {
  const V y = V::LoadShorts(rows.luma + x);
  return AddSaturate16(AddSaturate16(y, ScaledEdgeVector(rows, x, y, k)), k.offset);
}

template <class V>
[[gnu::always_inline]] inline V ClampToByte(V value, const BayerVectorConstants<V>& k) {
  return Min16(Max16(value, k.zero), k.byteMax);
}

// Green, blue and red of one output row, a byte per pixel, 2 x kPixels pixels at a time.
template <class V>
class ByteInterpolator {
 public:
  explicit ByteInterpolator(const BayerRows& rows)
      : rows_(rows),
        oddColumns_(V::Splat(static_cast<SHORT>(0xFF00))),
        // Columns x + p whose green is in the upper row: odd p when the upper row's greens are odd.
        upperColumns_(rows.upperGreenOdd ? oddColumns_ : V::Splat(0x00FF)),
        blueWindow_(rows.blueWindowBottom ? rows.blueBottom : rows.blueTop),
        blueOther_(rows.blueWindowBottom ? rows.blueTop : rows.blueBottom),
        redWindow_(rows.redWindowBottom ? rows.redBottom : rows.redTop),
        redOther_(rows.redWindowBottom ? rows.redTop : rows.redBottom) {}

  [[gnu::always_inline]] void At(LONG x, V& green, V& blue, V& red) const {
    // The window's two greens: the one at column x + p and the one at x + p + 1, in the other row.
    const V here = Select(upperColumns_, V::LoadBytes(rows_.greenUpper + x),
                          V::LoadBytes(rows_.greenLower + x));
    const V next = Select(upperColumns_, V::LoadBytes(rows_.greenLower + x + 1),
                          V::LoadBytes(rows_.greenUpper + x + 1));
    green = AverageBytes(here, next);
    blue = SquareMeanBytes(blueWindow_, blueOther_, x, 0, oddColumns_);
    if (rows_.redAlongRow) {
      const UCHAR* row = rows_.redBottom;
      red = Select(oddColumns_, AverageBytes(V::LoadBytes(row + x), V::LoadBytes(row + x + 2)),
                   V::LoadBytes(row + x + 1));
    } else {
      red = SquareMeanBytes(redWindow_, redOther_, x, 1, oddColumns_);
    }
  }

 private:
  // A copy: the kernels' stores could otherwise alias the caller's row pointers.
  const BayerRows rows_;
  const V oddColumns_;
  const V upperColumns_;
  const UCHAR* blueWindow_;
  const UCHAR* blueOther_;
  const UCHAR* redWindow_;
  const UCHAR* redOther_;
};

// Green, blue and red of a row straight into Y, U and V, without storing the colours: the colours
// of 2 x kPixels pixels as bytes, then Y, U, V of each half in 16-bit lanes.
template <class V>
void InterpolateToYuvVector(const BayerRows& rows, ULONG width, const BayerCoefficients& c,
                            SHORT* luma, SHORT* u, SHORT* v) {
  constexpr LONG kStep = 2 * V::kPixels;
  const BayerVectorConstants<V> k(c);
  const ByteInterpolator<V> interpolator(rows);
  LONG x = 0;
  for (; x + kStep <= static_cast<LONG>(width); x += kStep) {
    V green, blue, red;
    interpolator.At(x, green, blue, red);
    V greenLow, greenHigh, blueLow, blueHigh, redLow, redHigh;
    Widen(green, greenLow, greenHigh);
    Widen(blue, blueLow, blueHigh);
    Widen(red, redLow, redHigh);
    StoreYuv(ShiftLeft16<3>(greenLow), ShiftLeft16<3>(blueLow), ShiftLeft16<3>(redLow), k, luma, u,
             v, x);
    StoreYuv(ShiftLeft16<3>(greenHigh), ShiftLeft16<3>(blueHigh), ShiftLeft16<3>(redHigh), k, luma,
             u, v, x + V::kPixels);
  }
  if (x < static_cast<LONG>(width)) {
    SHORT green[kStep], blue[kStep], red[kStep];
    const ULONG rest = width - static_cast<ULONG>(x);
    BayerInterpolatePlain(BayerRowsFrom(rows, x), rest, green, blue, red);
    BayerToYuvPlain(green, blue, red, rest, c, luma + x, u + x, v + x);
  }
}

// The colours of a row as bytes, and its luma.
template <class V>
void InterpolateToLumaColoursVector(const BayerRows& rows, ULONG width, const BayerCoefficients& c,
                                    SHORT* luma, const ColourRows& colours) {
  constexpr LONG kStep = 2 * V::kPixels;
  const BayerVectorConstants<V> k(c);
  const ByteInterpolator<V> interpolator(rows);
  const ColourRows out = colours;
  const V evenTimesEight = V::Splat(0x0008), oddTimesEight = V::Splat(0x0800);
  LONG x = 0;
  for (; x + kStep <= static_cast<LONG>(width); x += kStep) {
    V green, blue, red;
    interpolator.At(x, green, blue, red);
    StoreBytes(out.blue + x, blue);
    StoreBytes(out.green + x, green);
    StoreBytes(out.red + x, red);
    // Luma of the even and of the odd pixels: a multiply-add of byte pairs gives each even (odd)
    // byte times 8 in a 16-bit lane, the widening and the shift in one step.
    const V even = MultiplyAddBytes(green, evenTimesEight),
            odd = MultiplyAddBytes(green, oddTimesEight);
    const V lumaEven = MatrixRowVector(even, MultiplyAddBytes(blue, evenTimesEight),
                                       MultiplyAddBytes(red, evenTimesEight), k, 0);
    const V lumaOdd = MatrixRowVector(odd, MultiplyAddBytes(blue, oddTimesEight),
                                      MultiplyAddBytes(red, oddTimesEight), k, 0);
    V first, second;
    InterleaveWords(lumaEven, lumaOdd, first, second);
    StoreShorts(luma + x, first);
    StoreShorts(luma + x + V::kPixels, second);
  }
  if (x < static_cast<LONG>(width)) {
    SHORT green[kStep], blue[kStep], red[kStep];
    const ULONG rest = width - static_cast<ULONG>(x);
    BayerInterpolatePlain(BayerRowsFrom(rows, x), rest, green, blue, red);
    BayerColoursToLumaPlain(green, blue, red, rest, c, luma + x, ColourRowsFrom(colours, x));
  }
}

// Each colour plus the edge term and the offset, 2 x kPixels pixels at a time: the term is
// packed into a byte of its positive and one of its negative part, which saturating byte sums
// then add to the colours.
template <class V, bool Form>
void ColourPlusEdgeToRgbRow(const LumaRows& rows, const ColourRows& colours, ULONG width,
                            const BayerCoefficients& c, UCHAR* out) {
  constexpr LONG kStep = 2 * V::kPixels;
  const BayerVectorConstants<V> k(c);
  const LumaRows r = rows;
  const ColourRows in = colours;
  LONG x = 0;
  for (; x + kStep <= static_cast<LONG>(width); x += kStep, out += 3 * kStep) {
    auto edgeAt = [&](LONG at) {
      FormSumBelowAt<V, Form>(r, at);
      return AddSaturate16(ScaledEdgeVector(r, at, V::LoadShorts(r.luma + at), k), k.offset);
    };
    const V low = edgeAt(x), high = edgeAt(x + V::kPixels);
    const V raise = PackBytes(low, high);
    const V lower = PackBytes(SubSaturate16(k.zero, low), SubSaturate16(k.zero, high));
    auto apply = [&](const UCHAR* colour) {
      return SubSaturateBytes(AddSaturateBytes(V::LoadBytes(colour + x), raise), lower);
    };
    StoreBgr(out, apply(in.blue), apply(in.green), apply(in.red));
  }
  if (x < static_cast<LONG>(width)) {
    BayerColourPlusEdgeToRgbPlain(LumaRowsFrom(rows, x), ColourRowsFrom(colours, x), width - x, c,
                                  out);
  }
}

template <class V>
void ColourPlusEdgeToRgbVector(const LumaRows& rows, const ColourRows& colours, ULONG width,
                               const BayerCoefficients& c, UCHAR* out) {
  ForSumBelow(rows, [&](auto form) {
    ColourPlusEdgeToRgbRow<V, decltype(form)::kValue>(rows, colours, width, c, out);
  });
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

template <class V, bool Form>
void ToRgbRow(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
              const BayerCoefficients& c, UCHAR* out) {
  constexpr LONG kStep = V::kPixels;
  const BayerVectorConstants<V> k(c);
  const V minusTwelve = V::Splat(-12), minusThirtyTwo = V::Splat(-32);
  LONG x = 0;
  for (; x + kStep <= static_cast<LONG>(width); x += kStep, out += 3 * kStep) {
    FormSumBelowAt<V, Form>(rows, x);
    const V y = EnhancedLumaVector(rows, x, k);
    const V uu = V::LoadShorts(u + x), vv = V::LoadShorts(v + x);
    const V greenOffset = ShiftRightArithmetic16<6>(
        AddSaturate16(MulLow16(uu, minusTwelve), MulLow16(vv, minusThirtyTwo)));
    // Per lane: blue bytes 0-7 and green 8-15 in one register, red in another.
    StoreBgrLanes(out, PackUnsigned(AddSaturate16(y, uu), AddSaturate16(y, greenOffset)),
                  PackUnsigned(AddSaturate16(y, vv), k.zero));
  }
  if (x < static_cast<LONG>(width)) {
    BayerToRgbPlain(LumaRowsFrom(rows, x), u + x, v + x, width - x, c, out);
  }
}

template <class V, bool Form>
void ToYuy2Row(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
               const BayerCoefficients& c, UCHAR* out) {
  constexpr LONG kStep = V::kPixels;
  const BayerVectorConstants<V> k(c);
  const V evenLanes = V::Splat32(0x0000FFFF);
  const V bias = V::Splat(128);
  LONG x = 0;
  for (; x + kStep <= static_cast<LONG>(width); x += kStep, out += 2 * kStep) {
    FormSumBelowAt<V, Form>(rows, x);
    const V y = ClampToByte(EnhancedLumaVector(rows, x, k), k);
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
    BayerToYuy2Plain(LumaRowsFrom(rows, x), u + x, v + x, width - x, c, out);
  }
}

template <class V>
void ToRgbVector(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                 const BayerCoefficients& c, UCHAR* out) {
  ForSumBelow(rows,
              [&](auto form) { ToRgbRow<V, decltype(form)::kValue>(rows, u, v, width, c, out); });
}

template <class V>
void ToYuy2Vector(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                  const BayerCoefficients& c, UCHAR* out) {
  ForSumBelow(rows,
              [&](auto form) { ToYuy2Row<V, decltype(form)::kValue>(rows, u, v, width, c, out); });
}

}  // namespace
