// The image adjustments of the raw-sensor (Bayer) path and the coefficients derived from them.
//
// The demosaic turns green, blue and red into Y, U and V with nine coefficients (units of 1/8192),
// made of three factors: the fixed RGB-to-YUV matrix, a hue and saturation rotation of the
// colour-difference plane with a luma gain, and a 3 x 3 colour-correction matrix applied to the
// sensor's channels first. lynxcam keeps the defaults; ibexcam lets an application change every
// parameter through its custom property ids 80 to 110.
#pragma once

#include "kernel_types.h"

using SCHAR = signed char;

struct ImageAdjustments {
  SCHAR colourMatrix[9];  // row-major, 1/64 units; rows and columns green, blue, red
  UCHAR saturation;       // 128 = 1.0
  SCHAR hue;              // rotation of U, V by hue x 180 / 128 degrees
  UCHAR lumaGain;         // 128 = 1.0
  SCHAR offset;           // added to every luma
  UCHAR curveSwitch;      // reported back only
  UCHAR gain;             // edge enhancement, 64 = 1.0
  UCHAR coring;           // edge terms below coring / 4 are dropped
  UCHAR whiteBalanceOn;
  UCHAR tenBitCurveOn;
  ULONG rowShift;              // drop the first raw row
  ULONG standardCoefficients;  // reduced packed YUV to RGB uses the standard equations
  ULONG flipBits;              // kFlipVertical, kFlipMirror
  UCHAR hueSatDirty;           // hueSatMatrix and yuvMatrix must be rebuilt
  UCHAR coefficientsDirty;     // the coefficient sets must be rebuilt
};

// Default parameters, both recompute flags set.
ImageAdjustments DefaultImageAdjustments();

// What the demosaic needs of the adjustments, as scalars (the SIMD kernels broadcast them).
struct BayerCoefficients {
  SHORT yuv[9];  // (Y, U, V) x (green, blue, red), 1/8192 units
  SHORT offset;  // added to luma
  SHORT gain;    // edge term scale, 8192 = 1.0
  SHORT coring;  // in units of a quarter of the edge term
  // 24-bit output whose colour matrix, hue, saturation and luma gain are the defaults: the
  // conversion to Y, U, V and back then gives the interpolated colour again (within the rounding
  // of the products), so the demosaic adds the edge term to that colour directly.
  bool identityColour;
};

// 3 x 3 matrices in row-major order.
struct DerivedMatrices {
  SHORT hueSat[9];  // 1/1024 units
  SHORT yuv[9];     // 1/8192 units
};

// The luma gain and hue/saturation rotation, and its product with the RGB-to-YUV matrix.
DerivedMatrices ComputeDerivedMatrices(const ImageAdjustments& adjustments);

// Coefficients for 24-bit RGB output (U = B - Y, V = R - Y) or packed YUV output (U and V scaled
// to 0.492 (B - Y) and 0.877 (R - Y)).
BayerCoefficients ComputeBayerCoefficients(const ImageAdjustments& adjustments,
                                           const SHORT yuvMatrix[9], bool packedOutput);

// 1024 x sin(pi h / 128) and cos, truncated towards zero, for h = -128 ... 127.
SHORT HueSine(SCHAR hue);
SHORT HueCosine(SCHAR hue);

// The 10-to-8-bit curve of the raw sensor's 10-bit samples, indexed by the sample value.
extern const UCHAR kTenBitCurve[1024];
