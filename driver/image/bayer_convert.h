// The raw-sensor (Bayer) conversions: the demosaic to 24-bit RGB or packed YUV with the image
// adjustments, the line de-interleave, and the grey view of the raw samples.
//
// The sensor's mosaic is B G / G R: blue at even rows and even columns, red at odd rows and odd
// columns, green elsewhere. It arrives in one of two layouts:
// - two-line: each row pair 2j, 2j + 1 is 2 x width bytes, four per column pair k:
//   G(2j + 1, 2k), B(2j, 2k), G(2j, 2k + 1), R(2j + 1, 2k + 1);
// - one-line: the rows one after another.
// The sensor reads its rows out from the bottom of the picture up, so the first mosaic row is the
// first row of a 24-bit bitmap (whose rows are stored bottom-up) and the last row of packed YUV
// (stored top-down): packed output is turned over unless flip bit 0 asks for it the other way.
//
// The demosaic works row by row through a work area (BayerWorkBytes) that keeps the few mosaic and
// luma rows the current output row needs: each output pixel (y, x) takes its colour at the point
// (y + 1/2, x + 1/2), green as the rounded mean of the two greens of its 2 x 2 window, blue and red
// as (5 x the window's sample + the other three corners of the enclosing square of that colour)
// / 8, formed as a chain of rounded byte means (within one unit of that quotient); then Y, U, V by
// the nine coefficients (BayerCoefficients), an edge term (a 3 x 3 high-pass of luma, cored and
// scaled by the gain) and the offset added to luma. Samples past the image are mirrored (left, top
// and bottom) or taken two columns to the left (right). Two border rules differ: red in output row
// 0 is interpolated along mosaic row 1, and in the two-line layout the last column's green comes
// from that column alone.
//
// With the default colour matrix, hue, saturation and luma gain (BayerCoefficients::identityColour)
// 24-bit output skips the round trip through U and V: each output byte is the interpolated colour
// plus the same edge term and offset, luma serving only the edge term. This differs from the round
// trip by its rounding alone (the products' truncation, and green's 0.99 G + 0.005 (B + R)).
//
// Every routine checks its buffers against the bytes it would touch and returns 0, writing
// nothing, when they do not fit. Nothing allocates or keeps state.
#pragma once

#include "image/bayer_adjustments.h"
#include "image/color_convert.h"

// One output row's mosaic rows, padded: each points at column 0 of a row that may be read from
// column -2 to column width + 15.
struct BayerRows {
  const UCHAR* greenUpper;  // row y
  const UCHAR* greenLower;  // row y + 1
  bool upperGreenOdd;       // the greens of row y are at odd columns (y even)
  const UCHAR* blueTop;     // the blue rows above and below the point (y + 1/2)
  const UCHAR* blueBottom;
  bool blueWindowBottom;  // the window's blue sample is in blueBottom
  const UCHAR* redTop;
  const UCHAR* redBottom;
  bool redWindowBottom;
  // Output row 0's border rule: red along redBottom (mosaic row 1) at column x + 1: the sample
  // at x + 1 for even x, the mean of those at x and x + 2 for odd x.
  bool redAlongRow;
};

// The same rows moved on by x columns (x even: the kernels take column 0 as an even column).
inline BayerRows BayerRowsFrom(const BayerRows& rows, LONG x) {
  BayerRows rest = rows;
  rest.greenUpper += x, rest.greenLower += x, rest.blueTop += x, rest.blueBottom += x;
  rest.redTop += x, rest.redBottom += x;
  return rest;
}

// The luma rows one output row's edge term reads: its own, and the sums of each value with its two
// neighbours in its row and in the rows above and below (each row's sums are formed once).
struct LumaRows {
  const SHORT* luma;
  const SHORT* sumAbove;
  const SHORT* sum;
  SHORT* sumBelow;
  // When not null, the output kernel forms the row below's sums itself from lumaBelow (readable
  // at -1 and width) as it goes, writing them to sumBelow: no pass of their own over the row.
  const SHORT* lumaBelow;
};

inline LumaRows LumaRowsFrom(const LumaRows& rows, LONG x) {
  return {rows.luma + x, rows.sumAbove + x, rows.sum + x, rows.sumBelow + x,
          rows.lumaBelow == nullptr ? nullptr : rows.lumaBelow + x};
}

// One row of interpolated colours, a byte per pixel (the walk with identityColour coefficients).
struct ColourRows {
  UCHAR* blue;
  UCHAR* green;
  UCHAR* red;
};

inline ColourRows ColourRowsFrom(const ColourRows& rows, LONG x) {
  return {rows.blue + x, rows.green + x, rows.red + x};
}

// Row kernels of the demosaic.
struct BayerRowKernels {
  // Green, blue and red of `width` output pixels.
  void (*interpolate)(const BayerRows& rows, ULONG width, SHORT* green, SHORT* blue, SHORT* red);
  // Y, U, V: each the saturating sum of the high 16 bits of (channel x 8) x coefficient.
  void (*toYuv)(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                const BayerCoefficients& coefficients, SHORT* luma, SHORT* u, SHORT* v);
  // Both in one pass, without storing the colours (null: the two above in turn). The walk uses it
  // for the full-size rows and mends the two-line layout's last column itself.
  void (*interpolateToYuv)(const BayerRows& rows, ULONG width,
                           const BayerCoefficients& coefficients, SHORT* luma, SHORT* u, SHORT* v);
  // With identityColour coefficients: luma and the colours as bytes in one pass (null: interpolate
  // and BayerColoursToLumaPlain), and the output bytes as each colour plus the edge term and the
  // offset.
  void (*interpolateToLumaColours)(const BayerRows& rows, ULONG width,
                                   const BayerCoefficients& coefficients, SHORT* luma,
                                   const ColourRows& colours);
  void (*colourPlusEdgeToRgb)(const LumaRows& rows, const ColourRows& colours, ULONG width,
                              const BayerCoefficients& coefficients, UCHAR* out);
  // Edge-enhanced luma and the output bytes of one row: blue, green, red per pixel, or Y U Y V
  // per pixel pair (width even).
  void (*toRgb)(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                const BayerCoefficients& coefficients, UCHAR* out);
  void (*toYuy2)(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                 const BayerCoefficients& coefficients, UCHAR* out);
  FlipMirrorRoutine flipMirror;
  const char* name;  // "plain", "ssse3" or "avx2"
};

enum class BayerKernelSet { Plain, Ssse3, Avx2 };
// The kernels of one set, or null when this processor (or, for AVX2, this build) cannot run them.
const BayerRowKernels* BayerKernelsFor(BayerKernelSet set);
// Plain when useSimd is false or the processor lacks every SIMD set; otherwise the widest set.
const BayerRowKernels* SelectBayerKernels(bool useSimd);

struct BayerFrame {
  const UCHAR* raw;
  ULONG rawLength;
  ULONG width;  // the output size
  ULONG height;
  bool oneLine;
};

// Work area bytes for output rows of `width` pixels (enough for the 2 x 2-reduced mosaic too).
ULONG BayerWorkBytes(ULONG width);

// The dispatcher. A raw length of width x height is a full-size mosaic; 4 x width x height a
// mosaic twice as wide and high, each output pixel from one 2 x 2 cell. Any other length, odd or
// zero sizes, 'compression' other than 24-bit RGB or 'YUY2', or short buffers: 0. Otherwise the
// bytes of the output image. A non-null statistics block receives the U and V sums of the frame
// (the first and third pixel of every eight, see WhiteBalanceStatistics).
ULONG ConvertBayer(const BayerRowKernels& kernels, const BayerFrame& frame, UCHAR* destination,
                   ULONG destinationLength, ULONG compression, ULONG flipBits,
                   const BayerCoefficients& coefficients, UCHAR* work, ULONG workLength,
                   WhiteBalanceStatistics* statistics);

// The two-line layout to one-line rows: for each row pair and each four raw bytes s0 s1 s2 s3,
// the first row receives s1 s2 and the second s0 s3. width and height even. The conversion may
// run in place (destination == raw): each row pair is then first copied to scratch (2 x width
// bytes); other overlaps are refused. Returns width x height, or 0.
ULONG DeinterleaveRawLines(ULONG width, ULONG height, const UCHAR* raw, ULONG rawLength,
                           UCHAR* destination, ULONG destinationLength, UCHAR* scratch,
                           ULONG scratchLength);

// The raw samples as a grey picture: 24-bit RGB (three equal bytes) or 'YUY2' (the sample as luma,
// chroma 0x80). One-line rows are taken one by one; in the two-line layout each raw row pair gives
// two rows, bytes 0 and 1 of every four to the first and 2 and 3 to the second. Row order as the
// demosaic's (flip bit 0). Returns the output bytes, or 0.
ULONG ShowRawAsGrey(ULONG width, ULONG height, const UCHAR* raw, ULONG rawLength, bool oneLine,
                    UCHAR* destination, ULONG destinationLength, ULONG compression, ULONG flipBits);

// Plain kernels (the reference, and the tails of the SIMD kernels).
void BayerInterpolatePlain(const BayerRows& rows, ULONG width, SHORT* green, SHORT* blue,
                           SHORT* red);
void BayerToYuvPlain(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                     const BayerCoefficients& coefficients, SHORT* luma, SHORT* u, SHORT* v);
// The saturating sums luma[x - 1] + luma[x] + luma[x + 1] (luma readable at -1 and width).
void BayerLumaRowSumsPlain(const SHORT* luma, ULONG width, SHORT* sums);
void BayerColoursToLumaPlain(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                             const BayerCoefficients& coefficients, SHORT* luma,
                             const ColourRows& colours);
void BayerColourPlusEdgeToRgbPlain(const LumaRows& rows, const ColourRows& colours, ULONG width,
                                   const BayerCoefficients& coefficients, UCHAR* out);
void BayerToRgbPlain(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                     const BayerCoefficients& coefficients, UCHAR* out);
void BayerToYuy2Plain(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                      const BayerCoefficients& coefficients, UCHAR* out);
// SSSE3 kernels: sixteen pixels a step in the interpolation, eight later; AVX2 kernels: thirty-two
// and sixteen. The plain kernels finish each row.
void BayerInterpolateToYuvSsse3(const BayerRows& rows, ULONG width,
                                const BayerCoefficients& coefficients, SHORT* luma, SHORT* u,
                                SHORT* v);
void BayerToYuvSsse3(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                     const BayerCoefficients& coefficients, SHORT* luma, SHORT* u, SHORT* v);
void BayerInterpolateToLumaColoursSsse3(const BayerRows& rows, ULONG width,
                                        const BayerCoefficients& coefficients, SHORT* luma,
                                        const ColourRows& colours);
void BayerColourPlusEdgeToRgbSsse3(const LumaRows& rows, const ColourRows& colours, ULONG width,
                                   const BayerCoefficients& coefficients, UCHAR* out);
void BayerToRgbSsse3(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                     const BayerCoefficients& coefficients, UCHAR* out);
void BayerToYuy2Ssse3(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                      const BayerCoefficients& coefficients, UCHAR* out);
void BayerInterpolateToYuvAvx2(const BayerRows& rows, ULONG width,
                               const BayerCoefficients& coefficients, SHORT* luma, SHORT* u,
                               SHORT* v);
void BayerToYuvAvx2(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                    const BayerCoefficients& coefficients, SHORT* luma, SHORT* u, SHORT* v);
void BayerInterpolateToLumaColoursAvx2(const BayerRows& rows, ULONG width,
                                       const BayerCoefficients& coefficients, SHORT* luma,
                                       const ColourRows& colours);
void BayerColourPlusEdgeToRgbAvx2(const LumaRows& rows, const ColourRows& colours, ULONG width,
                                  const BayerCoefficients& coefficients, UCHAR* out);
void BayerToRgbAvx2(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                    const BayerCoefficients& coefficients, UCHAR* out);
void BayerToYuy2Avx2(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                     const BayerCoefficients& coefficients, UCHAR* out);
