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

// ScaleImage: sw x sh pixels of `bits` (24: three bytes a pixel, 8: one; anything else does
// nothing) to dw x dh, both stored row after row without gaps. The source buffer must hold one
// more row after the image (sourceLength >= (sh + 1) x row bytes): the blend row. Nothing is
// written when a buffer is short or a size is 0. Returns 0.
ULONG ScaleImage(ULONG sw, ULONG sh, ULONG bits, UCHAR* source, ULONG sourceLength, ULONG dw,
                 ULONG dh, UCHAR* destination, ULONG destinationLength);

// The same for units of `unitBytes` bytes (1 to 4): packed YUV resamples whole pixel pairs.
// Returns the bytes written, 0 when nothing was.
ULONG ScaleUnits(ULONG sw, ULONG sh, ULONG unitBytes, UCHAR* source, ULONG sourceLength, ULONG dw,
                 ULONG dh, UCHAR* destination, ULONG destinationLength);
