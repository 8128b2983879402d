// Bilinear resampling of ibexcam's source-size frames to the size the application asked for.
//
// Positions are kept in 1/256 pixel: the step is (source - 1) x 256 / (destination - 1), so the
// first and last output pixels of a row or column sit exactly on the first and last source ones
// (up to the truncation of the step). An output row whose position falls between two source rows
// is the blend of the two, built once in the blend row (the row after the source image); its
// pixels then blend two neighbours of that line. A destination of one pixel in a direction takes
// the source's first pixel in that direction.
#pragma once

#include "kernel_types.h"

// The two passes of one routine set; the SIMD sets give the plain set's bytes.
struct ScaleKernels {
  // out[i] = (a[i] x (256 - fraction) + b[i] x fraction) >> 8 for `count` bytes, fraction 1-255.
  void (*blendRows)(const UCHAR* a, const UCHAR* b, ULONG fraction, ULONG count, UCHAR* out);
  // `count` output units of `unitBytes` from a line of sw units, the first at `position` (in
  // 1/256 unit), each `step` further: the unit at the position blended with the next one (the
  // line's last unit past its end) by the position's fraction.
  void (*resampleLine)(const UCHAR* line, ULONG sw, ULONG unitBytes, ULONG position, ULONG step,
                       ULONG count, UCHAR* out);
  const char* name;  // "plain", "sse2", "ssse3" or "avx2"
};

enum class ScaleKernelSet { Plain, Sse2, Ssse3, Avx2 };
// The routines of one set, or null when this processor (or, for AVX2, this build) cannot run them.
const ScaleKernels* ScaleKernelsFor(ScaleKernelSet set);
// Plain when useSimd is false; otherwise the widest set the processor runs.
const ScaleKernels* SelectScaleKernels(bool useSimd);

// ScaleImage: sw x sh pixels of `bits` (24: three bytes a pixel, 8: one; anything else does
// nothing) to dw x dh, both stored row after row without gaps, by the plain routines. The source
// buffer must hold one more row after the image (sourceLength >= (sh + 1) x row bytes): the blend
// row. Nothing is written when a buffer is short or a size is 0. Returns 0.
ULONG ScaleImage(ULONG sw, ULONG sh, ULONG bits, UCHAR* source, ULONG sourceLength, ULONG dw,
                 ULONG dh, UCHAR* destination, ULONG destinationLength);

// The same for units of `unitBytes` bytes (1 to 4; packed YUV resamples whole pixel pairs) by the
// given routines. Returns the bytes written, 0 when nothing was.
ULONG ScaleUnits(const ScaleKernels& kernels, ULONG sw, ULONG sh, ULONG unitBytes, UCHAR* source,
                 ULONG sourceLength, ULONG dw, ULONG dh, UCHAR* destination,
                 ULONG destinationLength);

void BlendRowsPlain(const UCHAR* a, const UCHAR* b, ULONG fraction, ULONG count, UCHAR* out);
void ResampleLinePlain(const UCHAR* line, ULONG sw, ULONG unitBytes, ULONG position, ULONG step,
                       ULONG count, UCHAR* out);
// Four (SSE2, AVX2) or two (SSSE3) units a step for 3- and 4-byte units (24-bit pixels, packed YUV
// pixel pairs), the plain routine for other units and for the units next to the line's end.
void ResampleLineSse2(const UCHAR* line, ULONG sw, ULONG unitBytes, ULONG position, ULONG step,
                      ULONG count, UCHAR* out);
void ResampleLineSsse3(const UCHAR* line, ULONG sw, ULONG unitBytes, ULONG position, ULONG step,
                       ULONG count, UCHAR* out);
void ResampleLineAvx2(const UCHAR* line, ULONG sw, ULONG unitBytes, ULONG position, ULONG step,
                      ULONG count, UCHAR* out);
// Sixteen (SSE2) or thirty-two (AVX2) bytes a step, the plain routine for the rest.
void BlendRowsSse2(const UCHAR* a, const UCHAR* b, ULONG fraction, ULONG count, UCHAR* out);
void BlendRowsAvx2(const UCHAR* a, const UCHAR* b, ULONG fraction, ULONG count, UCHAR* out);
