// Plain demosaic kernels. They define the results: every step is written with the 16-bit lane
// operations the SIMD kernels use (saturating sums, the high half of a product, arithmetic
// shifts), so that both give the same bytes.
#include "image/bayer_convert.h"

namespace {

SHORT Saturate(LONG value) {
  return static_cast<SHORT>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}
SHORT Adds(SHORT a, SHORT b) { return Saturate(LONG{a} + b); }
SHORT Subs(SHORT a, SHORT b) { return Saturate(LONG{a} - b); }
// The high 16 bits of the signed product, as the SIMD multiply keeps them.
SHORT MulHigh(SHORT a, SHORT b) { return static_cast<SHORT>((LONG{a} * b) >> 16); }
// The product in units of 1/32768, rounded, as the SIMD rounding multiply keeps it (the gain is
// never negative, so the one product it cannot hold, -32768 x -32768, does not occur).
SHORT MulHighRound(SHORT a, SHORT b) { return static_cast<SHORT>((LONG{a} * b + 0x4000) >> 15); }
// The low 16 bits of the product (wraps, as the SIMD multiply does).
SHORT MulLow(SHORT a, SHORT b) { return static_cast<SHORT>(static_cast<USHORT>(LONG{a} * b)); }
UCHAR ClampByte(SHORT value) {
  return static_cast<UCHAR>(value < 0 ? 0 : value > 255 ? 255 : value);
}

SHORT Average(LONG a, LONG b) { return static_cast<SHORT>((a + b + 1) >> 1); }

// (5 x the window's sample + the square's other three corners) / 8 for one colour whose samples
// sit at columns of parity `columnParity`, as a chain of rounded means (the SIMD kernels' byte
// averages): the window's sample w, the other corner s in its row, c in the other row below or
// above w, and the diagonal d.
SHORT SquareMean(const UCHAR* top, const UCHAR* bottom, bool windowBottom, LONG x,
                 LONG columnParity) {
  const LONG off = (x - columnParity) & 1;
  const LONG windowColumn = x + off;
  const LONG otherColumn = off == 0 ? x + 2 : x - 1;
  const UCHAR* windowRow = windowBottom ? bottom : top;
  const UCHAR* otherRow = windowBottom ? top : bottom;
  const LONG w = windowRow[windowColumn], s = windowRow[otherColumn];
  const LONG c = otherRow[windowColumn], d = otherRow[otherColumn];
  return Average(w, Average(Average(s, c), Average(d, w)));
}

// The cored, scaled edge term: E4 = 9 Y - (sum of the 3 x 3 neighbourhood), four times the edge
// term 2 Y - (sum of the eight neighbours) / 4. Coring takes the term clamped to +-coring off it.
SHORT ScaledEdge(const LumaRows& rows, LONG x, const BayerCoefficients& c) {
  const SHORT sum = Adds(Adds(rows.sumAbove[x], rows.sumBelow[x]), rows.sum[x]);
  const SHORT y = rows.luma[x];
  const SHORT y2 = Adds(y, y), y4 = Adds(y2, y2), y8 = Adds(y4, y4);
  const SHORT edge = Subs(Adds(y8, y), sum);
  const SHORT limit = c.coring;
  const SHORT cored = Subs(edge, edge < -limit  ? static_cast<SHORT>(-limit)
                                 : edge > limit ? limit
                                                : edge);
  return MulHighRound(cored, c.gain);
}

// Luma plus the edge term and the offset.
SHORT EnhancedLuma(const LumaRows& rows, LONG x, const BayerCoefficients& c) {
  return Adds(Adds(rows.luma[x], ScaledEdge(rows, x, c)), c.offset);
}

// One of Y, U, V from the colours times 8 and that output's three coefficients.
SHORT MatrixRow(SHORT g8, SHORT b8, SHORT r8, const SHORT* k) {
  return Adds(Adds(MulHigh(g8, k[0]), MulHigh(b8, k[1])), MulHigh(r8, k[2]));
}

}  // namespace

void BayerInterpolatePlain(const BayerRows& rows, ULONG width, SHORT* green, SHORT* blue,
                           SHORT* red) {
  const LONG greenParity = rows.upperGreenOdd ? 1 : 0;
  for (LONG x = 0; x < static_cast<LONG>(width); ++x) {
    auto greenAt = [&](LONG column) {
      return (column & 1) == greenParity ? rows.greenUpper[column] : rows.greenLower[column];
    };
    green[x] = Average(greenAt(x), greenAt(x + 1));
    blue[x] = SquareMean(rows.blueTop, rows.blueBottom, rows.blueWindowBottom, x, 0);
    if (rows.redAlongRow) {
      const UCHAR* row = rows.redBottom;
      red[x] = (x & 1) == 0 ? row[x + 1] : Average(row[x], row[x + 2]);
    } else {
      red[x] = SquareMean(rows.redTop, rows.redBottom, rows.redWindowBottom, x, 1);
    }
  }
}

void BayerToYuvPlain(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                     const BayerCoefficients& c, SHORT* luma, SHORT* u, SHORT* v) {
  for (ULONG x = 0; x < width; ++x) {
    const SHORT g8 = static_cast<SHORT>(green[x] << 3);
    const SHORT b8 = static_cast<SHORT>(blue[x] << 3);
    const SHORT r8 = static_cast<SHORT>(red[x] << 3);
    SHORT* outputs[3] = {luma, u, v};
    for (int row = 0; row < 3; ++row) outputs[row][x] = MatrixRow(g8, b8, r8, c.yuv + 3 * row);
  }
}

void BayerColoursToLumaPlain(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                             const BayerCoefficients& c, SHORT* luma, const ColourRows& colours) {
  for (ULONG x = 0; x < width; ++x) {
    luma[x] = MatrixRow(static_cast<SHORT>(green[x] << 3), static_cast<SHORT>(blue[x] << 3),
                        static_cast<SHORT>(red[x] << 3), c.yuv);
    colours.blue[x] = static_cast<UCHAR>(blue[x]);
    colours.green[x] = static_cast<UCHAR>(green[x]);
    colours.red[x] = static_cast<UCHAR>(red[x]);
  }
}

void BayerColourPlusEdgeToRgbPlain(const LumaRows& rows, const ColourRows& colours, ULONG width,
                                   const BayerCoefficients& c, UCHAR* out) {
  if (rows.lumaBelow != nullptr) BayerLumaRowSumsPlain(rows.lumaBelow, width, rows.sumBelow);
  for (LONG x = 0; x < static_cast<LONG>(width); ++x, out += 3) {
    const LONG edge = Adds(ScaledEdge(rows, x, c), c.offset);
    out[0] = ClampByte(Saturate(colours.blue[x] + edge));
    out[1] = ClampByte(Saturate(colours.green[x] + edge));
    out[2] = ClampByte(Saturate(colours.red[x] + edge));
  }
}

void BayerLumaRowSumsPlain(const SHORT* luma, ULONG width, SHORT* sums) {
  for (LONG x = 0; x < static_cast<LONG>(width); ++x) {
    sums[x] = Adds(Adds(luma[x - 1], luma[x]), luma[x + 1]);
  }
}

void BayerToRgbPlain(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                     const BayerCoefficients& c, UCHAR* out) {
  if (rows.lumaBelow != nullptr) BayerLumaRowSumsPlain(rows.lumaBelow, width, rows.sumBelow);
  for (LONG x = 0; x < static_cast<LONG>(width); ++x, out += 3) {
    const SHORT y = EnhancedLuma(rows, x, c);
    const SHORT greenOffset = static_cast<SHORT>(Adds(MulLow(u[x], -12), MulLow(v[x], -32)) >> 6);
    out[0] = ClampByte(Adds(y, u[x]));
    out[1] = ClampByte(Adds(y, greenOffset));
    out[2] = ClampByte(Adds(y, v[x]));
  }
}

void BayerToYuy2Plain(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                      const BayerCoefficients& c, UCHAR* out) {
  if (rows.lumaBelow != nullptr) BayerLumaRowSumsPlain(rows.lumaBelow, width, rows.sumBelow);
  for (LONG x = 0; x + 1 < static_cast<LONG>(width); x += 2, out += 4) {
    out[0] = ClampByte(EnhancedLuma(rows, x, c));
    out[1] = ClampByte(Adds(static_cast<SHORT>(Adds(u[x], u[x + 1]) >> 1), 128));
    out[2] = ClampByte(EnhancedLuma(rows, x + 1, c));
    out[3] = ClampByte(Adds(static_cast<SHORT>(Adds(v[x], v[x + 1]) >> 1), 128));
  }
}
