// The compressed frame path of lynxcam: decode, then convert the planes. In its own file because
// only lynxcam carries the decoder (see driver/CMakeLists.txt).
#include "image/decoder.h"
#include "image/frame_paths.h"

ULONG DecodeToRgb(DecoderState* decoder, const ColorRoutines& routines,
                  const DecodedColorTables& tables, const UCHAR* source, ULONG sourceLength,
                  UCHAR* work, ULONG workLength, UCHAR* destination, ULONG destinationLength,
                  ULONG width, ULONG height, bool fourTwoTwo) {
  if (decoder == nullptr || source == nullptr || work == nullptr || destination == nullptr ||
      !ColorSizeAllowed(width, height)) {
    return 0;
  }
  ULONG produced = 0;
  if (!DecodeFrame(decoder, source, sourceLength, work, workLength, &produced) || produced == 0) {
    return 0;
  }
  // The planes must be those of the format: a frame of another size would be read as garbage.
  const ULONGLONG chromaWidth = (width + 1) / 2;
  const ULONGLONG chromaHeight = fourTwoTwo ? height : (height + 1) / 2;
  const ULONGLONG expected =
      static_cast<ULONGLONG>(width) * height + 2 * chromaWidth * chromaHeight;
  if (produced != expected) return 0;
  ConvertDecodedRoutine convert =
      fourTwoTwo ? routines.convertDecoded422 : routines.convertDecoded420;
  return convert(width, height, work, produced, destination, destinationLength, nullptr, 0, tables);
}
