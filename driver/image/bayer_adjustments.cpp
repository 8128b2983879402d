/*
 * Builds, when the driver is compiled, a sine and cosine table in 1/1024 units and a 10-to-8-bit
 * tone curve, and turns image adjustments into the matrices and scalars of the demosaic.
 * ComputeDerivedMatrices forms the luma gain and hue/saturation rotation and multiplies it by the
 * fixed RGB-to-YUV matrix. ComputeBayerCoefficients starts from a 1/8192 yuv matrix such as that
 * product. It scales U and V for packed output, applies the colour-correction matrix, clamps, and
 * decides whether the colour path is the identity.
 */
#include "image/bayer_adjustments.h"

namespace {

// Y = 0.587 G + 0.114 B + 0.299 R, U = B - Y, V = R - Y; columns green, blue, red; 1/8192 units.
constexpr SHORT kBaseMatrix[9] = {4808, 934, 2449, -4808, 7258, -2449, -4808, -934, 5742};

// The sine table is computed when the driver is built: a Taylor series in double precision, far
// finer than the truncation to whole 1/1024 units needs.
constexpr double kPi = 3.14159265358979323846;

constexpr double Sine(double x) {
  // Reduce to -pi ... pi; the series then converges quickly.
  while (x > kPi) x -= 2 * kPi;
  while (x < -kPi) x += 2 * kPi;
  double term = x, sum = x;
  for (int n = 1; n < 30; ++n) {
    // Each term is the previous one times -x²/((2n)(2n+1)), giving x - x³/3! + x⁵/5! and so on.
    // With |x| ≤ pi, the 29 terms leave an error far below 1/1024.
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

struct SineTable {
  SHORT values[256];  // index h + 128
};

constexpr SineTable MakeSineTable(int quarterShift) {
  SineTable table{};
  for (int h = -128; h < 128; ++h) {
    const int angle = h + quarterShift;  // cos(x) = sin(x + pi / 2)
    // Whole quarter turns are exact; everything else is irrational and far from an integer.
    const int wrapped = ((angle % 256) + 256) % 256;
    double value;
    // Multiples of 64 are quarter turns. They are set exactly so that a double result a hair below
    // 1024 cannot truncate to 1023. For the cosine, h = 0 gives angle 64 and so exactly 1024.
    if (wrapped % 64 == 0) {
      value = wrapped == 64 ? 1024 : wrapped == 192 ? -1024 : 0;
    } else {
      value = 1024 * Sine(kPi * angle / 128);
    }
    // For example, h = 1 gives 1024 × sin(pi/128) ≈ 25.13, stored as 25, and h = -1 gives -25.
    table.values[h + 128] = static_cast<SHORT>(value);  // truncates towards zero
  }
  return table;
}

constexpr SineTable kSine = MakeSineTable(0);
constexpr SineTable kCosine = MakeSineTable(64);

struct Curve {
  UCHAR values[1024];
};

// Every 64th value of the curve; between them it rises linearly, and it reaches 255 at 1016.
constexpr UCHAR kCurveKnots[16] = {0,   29,  57,  84,  108, 130, 149, 165,
                                   179, 192, 203, 213, 223, 231, 240, 248};

constexpr Curve MakeCurve() {
  Curve curve{};
  for (int i = 0; i < 1024; ++i) {
    const int knot = i / 64;
    const int from = kCurveKnots[knot];
    const int toIndex = knot == 15 ? 1016 : (knot + 1) * 64;
    const int to = knot == 15 ? 255 : kCurveKnots[knot + 1];
    const int span = toIndex - knot * 64;
    const int step = i - knot * 64;
    // For example, i = 96 lies in segment 1, from 29 to 57 over 64 steps: 29 + 28 × 32 / 64 = 43.
    // The last segment spans 960 to 1016 (56 steps), so i = 1000 gives 248 + 7 × 40 / 56 = 253.
    // From 1016 on, step ≥ span, so the value is 255.
    curve.values[i] = static_cast<UCHAR>(step >= span ? 255 : from + (to - from) * step / span);
  }
  return curve;
}

constexpr Curve kCurve = MakeCurve();

}  // namespace

// Expanded from the constexpr curve in 16 blocks of 8 rows of 8, making 1024 constant entries, so
// the exported array needs no code to fill it.
const UCHAR kTenBitCurve[1024] = {
#define CURVE_ROW(i)                                                                  \
  kCurve.values[i], kCurve.values[i + 1], kCurve.values[i + 2], kCurve.values[i + 3], \
      kCurve.values[i + 4], kCurve.values[i + 5], kCurve.values[i + 6], kCurve.values[i + 7]
#define CURVE_64(i)                                                                        \
  CURVE_ROW(i), CURVE_ROW(i + 8), CURVE_ROW(i + 16), CURVE_ROW(i + 24), CURVE_ROW(i + 32), \
      CURVE_ROW(i + 40), CURVE_ROW(i + 48), CURVE_ROW(i + 56)
    CURVE_64(0),   CURVE_64(64),  CURVE_64(128), CURVE_64(192), CURVE_64(256), CURVE_64(320),
    CURVE_64(384), CURVE_64(448), CURVE_64(512), CURVE_64(576), CURVE_64(640), CURVE_64(704),
    CURVE_64(768), CURVE_64(832), CURVE_64(896), CURVE_64(960)
#undef CURVE_64
#undef CURVE_ROW
};

// The signed hue, -128 to 127, indexes entries 0 to 255.
SHORT HueSine(SCHAR hue) { return kSine.values[hue + 128]; }
SHORT HueCosine(SCHAR hue) { return kCosine.values[hue + 128]; }

ImageAdjustments DefaultImageAdjustments() {
  ImageAdjustments adjustments{};
  // A diagonal of 64 is the identity in 1/64 units. Hue and offset stay zero, and with both flags
  // set, the first use rebuilds everything.
  adjustments.colourMatrix[0] = adjustments.colourMatrix[4] = adjustments.colourMatrix[8] = 64;
  adjustments.saturation = 128;
  adjustments.lumaGain = 128;
  adjustments.curveSwitch = 1;
  adjustments.gain = 64;
  adjustments.coring = 8;
  adjustments.hueSatDirty = 1;
  adjustments.coefficientsDirty = 1;
  return adjustments;
}

DerivedMatrices ComputeDerivedMatrices(const ImageAdjustments& adjustments) {
  DerivedMatrices derived{};
  // In 1/1024 units, saturation 128 and hue 0 give a = 1024 and b = 0. Hue 64 gives a = 0 and b =
  // 1024, which turns U into V and V into -U.
  const LONG a = HueCosine(adjustments.hue) * adjustments.saturation / 128;
  const LONG b = HueSine(adjustments.hue) * adjustments.saturation / 128;
  // Row 0 scales Y alone: lumaGain 128 gives 1024, which is 1.0.
  const LONG rotation[9] = {adjustments.lumaGain * 8, 0, 0, 0, a, b, 0, -b, a};
  for (int i = 0; i < 9; ++i) derived.hueSat[i] = static_cast<SHORT>(rotation[i]);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      LONG sum = 0;
      for (int k = 0; k < 3; ++k) sum += rotation[row * 3 + k] * kBaseMatrix[k * 3 + column];
      // A 1/1024 factor times a 1/8192 entry, divided by 1024, is again in 1/8192 units; with the
      // defaults, each entry equals kBaseMatrix.
      derived.yuv[row * 3 + column] = static_cast<SHORT>(sum / 1024);
    }
  }
  return derived;
}

BayerCoefficients ComputeBayerCoefficients(const ImageAdjustments& adjustments,
                                           const SHORT yuvMatrix[9], bool packedOutput) {
  LONG scaled[9];
  // Packed YUV carries U = 0.492 (B - Y) and V = 0.877 (R - Y).
  constexpr LONG kPackedScale[3] = {1024, 504, 898};
  for (int i = 0; i < 9; ++i) {
    // Row 0 (Y) keeps 1024/1024, while rows U and V take 504/1024 ≈ 0.492 and 898/1024 ≈ 0.877.
    scaled[i] = packedOutput ? yuvMatrix[i] * kPackedScale[i / 3] / 1024 : yuvMatrix[i];
  }
  BayerCoefficients coefficients{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      LONG sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += scaled[row * 3 + k] * adjustments.colourMatrix[k * 3 + column];
      // The colour matrix is in 1/64 units, so dividing by 64 returns the sum to 1/8192; the clamp
      // keeps large matrices from wrapping in a SHORT.
      sum /= 64;
      coefficients.yuv[row * 3 + column] = static_cast<SHORT>(sum > 32767    ? 32767
                                                              : sum < -32768 ? -32768
                                                                             : sum);
    }
  }
  coefficients.offset = adjustments.offset;
  // 64 × 128 = 8192, the 1.0 of the edge gain.
  coefficients.gain = static_cast<SHORT>(adjustments.gain * 128);
  coefficients.coring = adjustments.coring;
  // Only 24-bit output can be the identity, and only while all nine coefficients still equal
  // kBaseMatrix, as they do with the defaults.
  coefficients.identityColour = !packedOutput;
  for (int i = 0; i < 9; ++i) {
    if (coefficients.yuv[i] != kBaseMatrix[i]) coefficients.identityColour = false;
  }
  return coefficients;
}
