// The compressed frame path of lynxcam: decode, then convert the planes. In its own file because
// only lynxcam carries the decoder (see driver/CMakeLists.txt).
//
// The conversion runs on each band of rows as soon as the decoder has finished it, while the
// band's planes are still in the cache; rows it did not hand over (a frame whose line count came
// in a DNL segment) are converted after the decode. Either way each output row comes from the
// routine set's own row kernel, so the picture is the one the whole-frame routine gives.
#include "image/color_formats.h"
#include "image/color_kernels.h"
#include "image/decoder.h"
#include "image/frame_paths.h"
#include "image/vector_state.h"

namespace {

// The row kernel behind a routine set's decoded-frame routines; null for a set this file does not
// know, which then converts the whole frame through the set's own routine. The AVX2 kernel is named
// only where 256-bit routines may run, so that the kernel images do not carry it.
DecodedRowKernel RowKernelOf(const ColorRoutines& routines) {
  if (ColorRoutinesFor(ColorRoutineSet::Plain) == &routines) return DecodedRowToRgbPlain;
  if (ColorRoutinesFor(ColorRoutineSet::Sse2) == &routines) return DecodedRowToRgbSse2;
  if constexpr (kWideVectorRoutines) {
    if (ColorRoutinesFor(ColorRoutineSet::Avx2) == &routines) return DecodedRowToRgbAvx2;
  }
  return nullptr;
}

// Converts rows of planes to bottom-up 24-bit RGB as the decoder finishes them.
struct RowConversion {
  DecodedRowSink sink;  // first, so that the decoder's sink pointer is the conversion's
  DecodedRowKernel kernel;
  const DecodedColorTables* tables;
  UCHAR* destination;
  ULONG chromaWidth;
  ULONG chromaBytes;
};

void ConvertRows(DecodedRowSink* sink, const UCHAR* planes, ULONG firstRow, ULONG endRow) {
  const RowConversion& c = *reinterpret_cast<RowConversion*>(sink);
  const ULONG width = sink->width;
  const UCHAR* cbPlane = planes + static_cast<SIZE_T>(width) * sink->height;
  const UCHAR* crPlane = cbPlane + c.chromaBytes;
  for (ULONG y = firstRow; y < endRow; ++y) {
    const ULONG chromaRow = sink->chromaRowsHalved ? y / 2 : y;
    // Bottom-up: source row 0 is the last row of the bitmap.
    c.kernel(planes + static_cast<SIZE_T>(y) * width,
             cbPlane + static_cast<SIZE_T>(chromaRow) * c.chromaWidth,
             crPlane + static_cast<SIZE_T>(chromaRow) * c.chromaWidth,
             c.destination + static_cast<SIZE_T>(sink->height - 1 - y) * RgbRowBytes(width), width,
             *c.tables);
  }
}

}  // namespace

ULONG DecodeToRgb(DecoderState* decoder, const ColorRoutines& routines,
                  const DecodedColorTables& tables, const UCHAR* source, ULONG sourceLength,
                  UCHAR* work, ULONG workLength, UCHAR* destination, ULONG destinationLength,
                  ULONG width, ULONG height, bool fourTwoTwo) {
  if (decoder == nullptr || source == nullptr || work == nullptr || destination == nullptr ||
      !ColorSizeAllowed(width, height)) {
    return 0;
  }
  const ULONG chromaWidth = (width + 1) / 2;
  const ULONG chromaHeight = fourTwoTwo ? height : (height + 1) / 2;
  const ULONG outputBytes = RgbRowBytes(width) * height;
  RowConversion conversion = {};
  conversion.sink = {width, height, !fourTwoTwo, ConvertRows, 0};
  conversion.kernel = RowKernelOf(routines);
  conversion.tables = &tables;
  conversion.destination = destination;
  conversion.chromaWidth = chromaWidth;
  conversion.chromaBytes = chromaWidth * chromaHeight;
  const bool fused = conversion.kernel != nullptr && destinationLength >= outputBytes;

  ULONG produced = 0;
  if (!DecodeFrame(decoder, source, sourceLength, work, workLength, &produced,
                   fused ? &conversion.sink : nullptr) ||
      produced == 0) {
    return 0;
  }
  // The planes must be those of the format: a frame of another size would be read as garbage.
  const ULONGLONG expected =
      static_cast<ULONGLONG>(width) * height + 2ull * chromaWidth * chromaHeight;
  if (produced != expected) return 0;
  if (!fused) {
    ConvertDecodedRoutine convert =
        fourTwoTwo ? routines.convertDecoded422 : routines.convertDecoded420;
    return convert(width, height, work, produced, destination, destinationLength, nullptr, 0,
                   tables);
  }
  if (conversion.sink.rowsDone < height) {
    ConvertRows(&conversion.sink, work, conversion.sink.rowsDone, height);
  }
  return outputBytes;
}
