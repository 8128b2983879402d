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
// The low 16 bits of the product (wraps, as the SIMD multiply does).
SHORT MulLow(SHORT a, SHORT b) { return static_cast<SHORT>(static_cast<USHORT>(LONG{a} * b)); }
UCHAR ClampByte(SHORT value) {
  return static_cast<UCHAR>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// (sum of the square's four corners + 4 x the window's sample) / 8 for one colour whose samples
// sit at columns of parity `columnParity`.
SHORT SquareMean(const UCHAR* top, const UCHAR* bottom, bool windowBottom, LONG x,
                 LONG columnParity) {
  const LONG off = (x - columnParity) & 1;
  const LONG first = x - off;
  const LONG window = x + off;
  const LONG corners = top[first] + top[first + 2] + bottom[first] + bottom[first + 2];
  return static_cast<SHORT>((corners + 4 * (windowBottom ? bottom : top)[window]) >> 3);
}

// Luma plus the cored, scaled edge term: E4 = 9 Y - (sum of the 3 x 3 neighbourhood), four times
// the edge term 2 Y - (sum of the eight neighbours) / 4.
SHORT EnhancedLuma(const SHORT* above, const SHORT* luma, const SHORT* below, LONG x,
                   const BayerCoefficients& c) {
  auto rowSum = [x](const SHORT* row) { return Adds(Adds(row[x - 1], row[x]), row[x + 1]); };
  const SHORT sum = Adds(Adds(rowSum(above), rowSum(below)), rowSum(luma));
  const SHORT y = luma[x];
  const SHORT y2 = Adds(y, y), y4 = Adds(y2, y2), y8 = Adds(y4, y4);
  const SHORT edge = Subs(Adds(y8, y), sum);
  const SHORT magnitude = edge < 0 ? Saturate(-LONG{edge}) : edge;
  SHORT cored = Subs(magnitude, c.coring);
  if (cored < 0) cored = 0;
  if (edge < 0) cored = static_cast<SHORT>(-cored);
  if (edge == 0) cored = 0;
  const SHORT scaled = MulHigh(Adds(cored, cored), c.gain);
  return Adds(Adds(y, scaled), c.offset);
}

}  // namespace

void BayerInterpolatePlain(const BayerRows& rows, ULONG width, SHORT* green, SHORT* blue,
                           SHORT* red) {
  const LONG greenParity = rows.upperGreenOdd ? 1 : 0;
  for (LONG x = 0; x < static_cast<LONG>(width); ++x) {
    auto greenAt = [&](LONG column) {
      return (column & 1) == greenParity ? rows.greenUpper[column] : rows.greenLower[column];
    };
    green[x] = static_cast<SHORT>((greenAt(x) + greenAt(x + 1) + 1) >> 1);
    blue[x] = SquareMean(rows.blueTop, rows.blueBottom, rows.blueWindowBottom, x, 0);
    red[x] = SquareMean(rows.redTop, rows.redBottom, rows.redWindowBottom, x, 1);
  }
}

void BayerToYuvPlain(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                     const BayerCoefficients& c, SHORT* luma, SHORT* u, SHORT* v) {
  for (ULONG x = 0; x < width; ++x) {
    const SHORT g8 = static_cast<SHORT>(green[x] << 3);
    const SHORT b8 = static_cast<SHORT>(blue[x] << 3);
    const SHORT r8 = static_cast<SHORT>(red[x] << 3);
    SHORT* outputs[3] = {luma, u, v};
    for (int row = 0; row < 3; ++row) {
      const SHORT* k = c.yuv + 3 * row;
      outputs[row][x] = Adds(Adds(MulHigh(g8, k[0]), MulHigh(b8, k[1])), MulHigh(r8, k[2]));
    }
  }
}

void BayerToRgbPlain(const SHORT* above, const SHORT* luma, const SHORT* below, const SHORT* u,
                     const SHORT* v, ULONG width, const BayerCoefficients& c, UCHAR* out) {
  for (LONG x = 0; x < static_cast<LONG>(width); ++x, out += 3) {
    const SHORT y = EnhancedLuma(above, luma, below, x, c);
    const SHORT greenOffset = static_cast<SHORT>(Adds(MulLow(u[x], -12), MulLow(v[x], -32)) >> 6);
    out[0] = ClampByte(Adds(y, u[x]));
    out[1] = ClampByte(Adds(y, greenOffset));
    out[2] = ClampByte(Adds(y, v[x]));
  }
}

void BayerToYuy2Plain(const SHORT* above, const SHORT* luma, const SHORT* below, const SHORT* u,
                      const SHORT* v, ULONG width, const BayerCoefficients& c, UCHAR* out) {
  for (LONG x = 0; x + 1 < static_cast<LONG>(width); x += 2, out += 4) {
    out[0] = ClampByte(EnhancedLuma(above, luma, below, x, c));
    out[1] = ClampByte(Adds(static_cast<SHORT>(Adds(u[x], u[x + 1]) >> 1), 128));
    out[2] = ClampByte(EnhancedLuma(above, luma, below, x + 1, c));
    out[3] = ClampByte(Adds(static_cast<SHORT>(Adds(v[x], v[x + 1]) >> 1), 128));
  }
}
