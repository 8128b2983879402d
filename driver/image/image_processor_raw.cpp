// The image processor's raw-sensor (Bayer) path, its image adjustments (ibexcam's custom ids 80 to
// 110), the software white balance, ibexcam's rescaling of source-size frames, and the per-frame
// calls into the low-light control.
#include <cstring>

#include "camera/camera_interfaces.h"
#include "core/held_interface.h"
#include "image/image_processor.h"
#include "image/low_light_control.h"
#include "image/scale_image.h"
#include "image/vector_state.h"
#include "variant.h"

namespace {

// Custom property ids of the image adjustments (ibexcam).
inline constexpr USHORT kPropertyColourMatrixFirst = 80;
inline constexpr USHORT kPropertyColourMatrixLast = 88;
inline constexpr USHORT kPropertySaturation = 89;
inline constexpr USHORT kPropertyHue = 90;
inline constexpr USHORT kPropertyLumaGain = 91;
inline constexpr USHORT kPropertyOffset = 92;
inline constexpr USHORT kPropertyCurveSwitch = 93;
inline constexpr USHORT kPropertyGain = 94;
inline constexpr USHORT kPropertyWhiteBalance = 95;
inline constexpr USHORT kPropertyTranslate = 96;
inline constexpr USHORT kPropertyFlip = 97;
inline constexpr USHORT kPropertyCoring = 98;
inline constexpr USHORT kPropertyStoredFirst = 99;
inline constexpr USHORT kPropertyStoredLast = 110;
// Bits of property 97 besides the flip bits.
inline constexpr ULONG kFlipPropertyStandard = 1u << 4;
inline constexpr ULONG kFlipPropertyRowShift = 1u << 7;
// Bits of property 96.
inline constexpr ULONG kTranslateBit = 1u << 0;
inline constexpr ULONG kTenBitCurveBit = 1u << 1;

LONG Absolute(LONG value) { return value < 0 ? -value : value; }
UCHAR ClampGain(LONG value) {
  return static_cast<UCHAR>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The resampling routines are built into ibexcam only; lynxcam never resamples, so its image
// holds no reference to them. The routines are the stream's set, chosen with its other SIMD sets
// (the SIMD ones run inside the frame's saved floating-point state); the plain ones before a
// stream chose.
ULONG ScaleForVariant(const ScaleKernels* kernels, ULONG sourceWidth, ULONG sourceHeight,
                      ULONG unitBytes, UCHAR* source, ULONG sourceLength, ULONG width, ULONG height,
                      UCHAR* destination, ULONG destinationLength) {
  if constexpr (kHasSourceScaling) {
    return ScaleUnits(kernels != nullptr ? *kernels : *SelectScaleKernels(false), sourceWidth,
                      sourceHeight, unitBytes, source, sourceLength, width, height, destination,
                      destinationLength);
  } else {
    return 0;
  }
}

}  // namespace

ULONG ImageProcessor::BayerSourcePixels(ULONG width, ULONG height) const {
  if (kHasSourceScaling && sourceWidth != 0 && sourceHeight != 0 &&
      ColorSizeAllowed(sourceWidth, sourceHeight)) {
    return sourceWidth * sourceHeight;
  }
  return width * height;
}

bool ImageProcessor::ReserveBuffer(UCHAR** buffer, ULONG* length, ULONG needed) {
  if (*buffer != nullptr && *length >= needed) return true;
  if (pool == nullptr) return false;
  if (*buffer != nullptr) pool->Free(*buffer);
  *buffer = static_cast<UCHAR*>(pool->Allocate(NonPagedPool, needed, kBufferDirect));
  *length = *buffer != nullptr ? needed : 0;
  return *buffer != nullptr;
}

void ImageProcessor::FreeRawPathBuffers() {
  UCHAR** buffers[] = {&lineBuffer, &stagingBuffer, &scaleBuffer};
  ULONG* lengths[] = {&lineBufferLength, &stagingLength, &scaleLength};
  for (int i = 0; i < 3; ++i) {
    if (*buffers[i] != nullptr && pool != nullptr) pool->Free(*buffers[i]);
    *buffers[i] = nullptr;
    *lengths[i] = 0;
  }
}

void ImageProcessor::RefreshCoefficients() {
  if (adjustments.hueSatDirty != 0) {
    derivedMatrices = ComputeDerivedMatrices(adjustments);
    adjustments.hueSatDirty = 0;
    adjustments.coefficientsDirty = 1;
  }
  if (adjustments.coefficientsDirty != 0) {
    rgbCoefficients = ComputeBayerCoefficients(adjustments, derivedMatrices.yuv, false);
    packedCoefficients = ComputeBayerCoefficients(adjustments, derivedMatrices.yuv, true);
    adjustments.coefficientsDirty = 0;
  }
}

// ---- Low-light hooks
// ------------------------------------------------------------------------------

void ImageProcessor::BeginLowLightFrame() {
  HeldInterface<ILowLightControl> lowLight(owner, IID_ILowLightControl);
  if (lowLight) lowLight->BeginFrame();
}

void ImageProcessor::AnalyseLowLight(ULONG width, ULONG height, ULONG bits, const UCHAR* data,
                                     ULONG length) {
  HeldInterface<ILowLightControl> lowLight(owner, IID_ILowLightControl);
  if (lowLight) lowLight->AnalyseFrame(width, height, bits, data, length);
}

// ---- Bayer frames
// ---------------------------------------------------------------------------------

// One raw mosaic (already reduced to bytes) to the output format: 24-bit RGB and 'YUY2' straight
// from the demosaic, the other formats through packed YUV staging. In ibexcam a source of another
// size is converted at its own size and resampled: 24-bit pixels, or whole 'YUY2' pixel pairs.
ULONG ImageProcessor::RenderBayer(const UCHAR* raw, ULONG rawLength, bool oneLineLayout,
                                  ULONG width, ULONG height, ULONG compression, UCHAR* destination,
                                  ULONG destinationLength,
                                  WhiteBalanceStatistics* frameStatistics) {
  if (!ColorSizeAllowed(width, height)) return 0;
  if (bayerKernels == nullptr) bayerKernels = SelectBayerKernels(false);
  if (colorRoutines == nullptr) colorRoutines = SelectColorRoutines(false);
  CheckFloatingPointState();
  const bool scaled = kHasSourceScaling && BayerSourcePixels(width, height) != width * height;
  const ULONG fromWidth = scaled ? sourceWidth : width;
  const ULONG fromHeight = scaled ? sourceHeight : height;
  const ULONG widest = fromWidth > width ? fromWidth : width;
  if (!ReserveBuffer(&lineBuffer, &lineBufferLength, BayerWorkBytes(widest))) return 0;
  RefreshCoefficients();
  const bool direct = compression == kCompressionRgb24 || compression == kFourCcYuy2;
  const ULONG produced = direct ? compression : kFourCcYuy2;
  const BayerCoefficients& coefficients =
      produced == kCompressionRgb24 ? rgbCoefficients : packedCoefficients;
  const BayerFrame frame{raw, rawLength, fromWidth, fromHeight, oneLineLayout};

  UCHAR* target = destination;
  ULONG targetLength = destinationLength;
  const ULONG outputPackedBytes = PackedRowBytes(width) * height;
  if (!direct) {
    if (!ReserveBuffer(&stagingBuffer, &stagingLength, outputPackedBytes)) return 0;
    target = stagingBuffer;
    targetLength = outputPackedBytes;
  }
  ULONG written;
  if (!scaled) {
    written =
        ConvertBayer(*bayerKernels, frame, target, targetLength, produced, adjustments.flipBits,
                     coefficients, lineBuffer, lineBufferLength, frameStatistics);
  } else {
    // The frame at its source size, with the blend row of the resampling after it.
    const bool rgb = produced == kCompressionRgb24;
    const ULONG unitBytes = rgb ? 3 : 4;
    const ULONG sourceRowBytes = rgb ? RgbRowBytes(fromWidth) : PackedRowBytes(fromWidth);
    if (!ReserveBuffer(&scaleBuffer, &scaleLength, sourceRowBytes * (fromHeight + 1))) return 0;
    if (ConvertBayer(*bayerKernels, frame, scaleBuffer, scaleLength, produced, adjustments.flipBits,
                     coefficients, lineBuffer, lineBufferLength, frameStatistics) == 0) {
      return 0;
    }
    written = ScaleForVariant(scaleKernels, sourceRowBytes / unitBytes, fromHeight, unitBytes,
                              scaleBuffer, scaleLength, rgb ? width : (width + 1) / 2, height,
                              target, targetLength);
  }
  if (written == 0 || direct) return written;
  const YuvConversionSettings settings = {0, adjustments.standardCoefficients != 0, nullptr};
  return colorRoutines->convertYuv422(stagingBuffer, outputPackedBytes, destination,
                                      destinationLength, width, height, compression, width, height,
                                      settings);
}

BOOLEAN ImageProcessor::ProcessBayerFrame(UCHAR* frame, ULONG frameLength, UCHAR* raw,
                                          ULONG rawLength, ULONG width, ULONG height,
                                          ULONG compression, PULONG bytesReturned, bool captured) {
  const bool scaled = kHasSourceScaling && rawLength != width * height;
  const ULONG mosaicWidth = scaled ? sourceWidth : width;
  const ULONG mosaicHeight = scaled ? sourceHeight : height;
  if (adjustments.rowShift != 0 && mosaicHeight > 1) {
    // The sensor's first row is not picture: every row moves up by one.
    memmove(raw, raw + mosaicWidth, static_cast<SIZE_T>(mosaicWidth) * (mosaicHeight - 1));
  }

  if (translate == 0) {
    // The raw samples as grey, for looking at the sensor itself.
    const ULONG shown = ShowRawAsGrey(width, height, raw, rawLength, oneLine != 0, frame,
                                      frameLength, compression, adjustments.flipBits);
    if (shown != 0) *bytesReturned = frameLength;
    if (!captured) return FALSE;
    lastFrame.header = MakeStillHeader(width, height);
    ReserveLastFrame(&lastFrame, pool, RgbRowBytes(width) * height);
    lastFrame.storedLength = 0;
    if (lastFrame.buffer == nullptr) return FALSE;
    lastFrame.storedLength =
        ShowRawAsGrey(width, height, raw, rawLength, oneLine != 0, lastFrame.buffer,
                      lastFrame.capacity, kCompressionRgb24, adjustments.flipBits);
    return TRUE;
  }

  bool oneLineLayout = oneLine != 0;
  if (useMmx == 0 && !oneLineLayout) {
    // The plain path undoes the two-line layout first, in place, a row pair at a time through
    // the line buffer.
    const ULONG widest = mosaicWidth > width ? mosaicWidth : width;
    if (!ReserveBuffer(&lineBuffer, &lineBufferLength, BayerWorkBytes(widest))) return FALSE;
    if (DeinterleaveRawLines(mosaicWidth, mosaicHeight, raw, rawLength, raw, rawLength, lineBuffer,
                             lineBufferLength) == 0) {
      return FALSE;
    }
    oneLineLayout = true;
  }
  // Only the software white balance reads the U and V sums; without it the default colour
  // pipeline's shorter walk, which forms no U and V, may run.
  const ULONG produced =
      RenderBayer(raw, rawLength, oneLineLayout, width, height, compression, frame, frameLength,
                  adjustments.whiteBalanceOn != 0 ? &statistics : nullptr);
  AnalyseLowLight(width, height, 24, frame, frameLength);
  if (adjustments.whiteBalanceOn != 0) SoftwareWhiteBalance();
  if (produced != 0) *bytesReturned = frameLength;
  // The plain path takes the snapshot's frame but keeps no still of it.
  if (!captured || useMmx == 0) return FALSE;

  const ULONG imageBytes = RgbRowBytes(width) * height;
  lastFrame.header = MakeStillHeader(width, height);
  ReserveLastFrame(&lastFrame, pool, imageBytes);
  lastFrame.storedLength = 0;
  if (lastFrame.buffer == nullptr) return FALSE;
  if (compression == kCompressionRgb24) {
    if (produced == 0) return FALSE;
    const ULONG count = frameLength < imageBytes ? frameLength : imageBytes;
    memcpy(lastFrame.buffer, frame, count < lastFrame.capacity ? count : lastFrame.capacity);
    lastFrame.storedLength = count < lastFrame.capacity ? count : lastFrame.capacity;
  } else {
    lastFrame.storedLength =
        RenderBayer(raw, rawLength, oneLineLayout, width, height, kCompressionRgb24,
                    lastFrame.buffer, lastFrame.capacity, nullptr);
  }
  return lastFrame.storedLength != 0 ? TRUE : FALSE;
}

// The still kept from a raw-sensor stream is already 24-bit RGB and is handed over as it is; a
// stored mosaic (one sample per pixel, or four for a 2 x 2-reduced one) is demosaiced.
ULONG ImageProcessor::ConvertStoredBayer(UCHAR* destination, ULONG length) {
  const ULONG width = static_cast<ULONG>(lastFrame.header.width);
  const ULONG height = static_cast<ULONG>(lastFrame.header.height);
  const ULONG stored = lastFrame.storedLength;
  if (!ColorSizeAllowed(width, height) || lastFrame.buffer == nullptr) return 0;
  const ULONG pixels = width * height;
  if (stored != pixels && stored != 4 * pixels) {
    if (length < stored) return 0;
    memcpy(destination, lastFrame.buffer, stored);
    return stored;
  }
  if (bayerKernels == nullptr) bayerKernels = SelectBayerKernels(false);
  if (!ReserveBuffer(&lineBuffer, &lineBufferLength, BayerWorkBytes(width))) return 0;
  RefreshCoefficients();
  const BayerFrame frame{lastFrame.buffer, stored, width, height, oneLine != 0};
  // A still read comes from user mode, outside every frame: a SIMD demosaic needs a saved
  // floating-point state of its own, and this read takes the plain kernels when the save fails.
  const BayerRowKernels* kernels = bayerKernels;
  const bool simd = kernels != BayerKernelsFor(BayerKernelSet::Plain);
  const FloatingPointScope floatingPoint(simd);
  if (simd && !floatingPoint.Saved()) kernels = BayerKernelsFor(BayerKernelSet::Plain);
  if (kernels != BayerKernelsFor(BayerKernelSet::Plain))
    VerifyFloatingPointStateSaved(kernels->name);
  return ConvertBayer(*kernels, frame, destination, length, kCompressionRgb24, adjustments.flipBits,
                      rgbCoefficients, lineBuffer, lineBufferLength, nullptr);
}

// ---- Software white balance
// -----------------------------------------------------------------------

// Moves the sensor's blue and red gains against the mean colour difference of the last frame,
// one step every other frame, until both means are within the tolerance.
void ImageProcessor::SoftwareWhiteBalance() {
  if (statistics.count == 0) return;
  HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
  if (!access) return;
  if (whiteBalanceFirst != 0) {
    access->WriteSensor(kWhiteBalanceBlueRegister, kWhiteBalanceStartBlue);
    if (NT_SUCCESS(access->WriteSensor(kWhiteBalanceRedRegister, kWhiteBalanceStartRed))) {
      whiteBalanceFirst = 0;
      whiteBalanceWait = 0;
      whiteBalanceGains[0] = kWhiteBalanceStartBlue;
      whiteBalanceGains[1] = kWhiteBalanceStartRed;
    }
    return;
  }
  // The frame after a change was exposed with the old gains.
  if (whiteBalanceWait == 0) {
    ++whiteBalanceWait;
    return;
  }
  const LONG samples = 8 * statistics.count;
  const LONG uMean = (statistics.uSumFirst + statistics.uSumSecond) / samples;
  const LONG vMean = (statistics.vSumFirst + statistics.vSumSecond) / samples;
  const LONG tolerance = whiteBalanceWide != 0 ? 6 : 3;
  if (Absolute(uMean) <= tolerance && Absolute(vMean) <= tolerance) return;
  // A gain stays within the register's range: a large correction stops at 0 or 255.
  const UCHAR blue = ClampGain(whiteBalanceGains[0] - uMean / 4);
  const UCHAR red = ClampGain(whiteBalanceGains[1] - vMean / 4);
  access->WriteSensor(kWhiteBalanceBlueRegister, blue);
  if (NT_SUCCESS(access->WriteSensor(kWhiteBalanceRedRegister, red))) {
    whiteBalanceWait = 0;
    whiteBalanceGains[0] = blue;
    whiteBalanceGains[1] = red;
  }
}

// ---- Image adjustments (ibexcam custom ids 80 to 110)
// ---------------------------------------------

NTSTATUS ImageProcessor::HandleAdjustmentProperty(USHORT id, ULONG data, BOOLEAN set,
                                                  ULONG* answer) {
  ImageAdjustments& a = adjustments;
  const UCHAR byte = static_cast<UCHAR>(data);
  // A byte parameter: set stores it and marks what depends on it, get answers it.
  auto byteParameter = [&](UCHAR* field, UCHAR* dirty) {
    if (set) {
      *field = byte;
      if (dirty != nullptr) *dirty = 1;
    } else {
      *answer = *field;
    }
    return STATUS_SUCCESS;
  };
  if (id >= kPropertyColourMatrixFirst && id <= kPropertyColourMatrixLast) {
    return byteParameter(reinterpret_cast<UCHAR*>(&a.colourMatrix[id - kPropertyColourMatrixFirst]),
                         &a.coefficientsDirty);
  }
  if (id >= kPropertyStoredFirst && id <= kPropertyStoredLast) {
    return byteParameter(&storedAdjustments[id - kPropertyStoredFirst], nullptr);
  }
  switch (id) {
    case kPropertySaturation:
      return byteParameter(&a.saturation, &a.hueSatDirty);
    case kPropertyHue:
      return byteParameter(reinterpret_cast<UCHAR*>(&a.hue), &a.hueSatDirty);
    case kPropertyLumaGain:
      return byteParameter(&a.lumaGain, &a.hueSatDirty);
    case kPropertyOffset:
      return byteParameter(reinterpret_cast<UCHAR*>(&a.offset), &a.coefficientsDirty);
    case kPropertyCurveSwitch:
      return byteParameter(&a.curveSwitch, nullptr);
    case kPropertyGain:
      return byteParameter(&a.gain, &a.coefficientsDirty);
    case kPropertyWhiteBalance:
      return byteParameter(&a.whiteBalanceOn, nullptr);
    case kPropertyCoring:
      return byteParameter(&a.coring, &a.coefficientsDirty);
    case kPropertyTranslate:
      if (set) {
        translate = (data & kTranslateBit) != 0 ? 1 : 0;
        a.tenBitCurveOn = (data & kTenBitCurveBit) != 0 ? 1 : 0;
      } else {
        *answer =
            (translate != 0 ? kTranslateBit : 0) | (a.tenBitCurveOn != 0 ? kTenBitCurveBit : 0);
      }
      return STATUS_SUCCESS;
    case kPropertyFlip:
      if (set) {
        a.flipBits = data;
        a.standardCoefficients = (data & kFlipPropertyStandard) != 0 ? 1 : 0;
        a.rowShift = (data & kFlipPropertyRowShift) != 0 ? 1 : 0;
      } else {
        *answer = a.flipBits | (a.standardCoefficients != 0 ? kFlipPropertyStandard : 0) |
                  (a.rowShift != 0 ? kFlipPropertyRowShift : 0);
      }
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

// ---- ibexcam: packed YUV from a source of another size
// --------------------------------------------

// 24-bit RGB is converted at the source size and resampled pixel by pixel; the other formats
// resample whole pixel pairs of the packed source and convert at the output size.
ULONG ImageProcessor::ConvertPackedScaled(const UCHAR* raw, ULONG rawLength, UCHAR* destination,
                                          ULONG destinationLength, ULONG width, ULONG height,
                                          ULONG compression) {
  const ULONG sourceBytes = PackedRowBytes(sourceWidth) * sourceHeight;
  if (rawLength < sourceBytes || !ColorSizeAllowed(sourceWidth, sourceHeight)) return 0;
  const ULONG flip = BitmapFlipBits();
  if (compression == kCompressionRgb24) {
    const ULONG rowBytes = RgbRowBytes(sourceWidth);
    if (!ReserveBuffer(&scaleBuffer, &scaleLength, rowBytes * (sourceHeight + 1))) return 0;
    const YuvConversionSettings settings = {flip, false, &statistics};
    if (colorRoutines->convertYuv422(raw, sourceBytes, scaleBuffer, scaleLength, sourceWidth,
                                     sourceHeight, compression, sourceWidth, sourceHeight,
                                     settings) == 0) {
      return 0;
    }
    return ScaleForVariant(scaleKernels, sourceWidth, sourceHeight, 3, scaleBuffer, scaleLength,
                           width, height, destination, destinationLength);
  }
  // Pairs of the source (with the blend row after them), resampled to the output's pairs.
  const ULONG outputBytes = PackedRowBytes(width) * height;
  if (!ReserveBuffer(&scaleBuffer, &scaleLength, sourceBytes + PackedRowBytes(sourceWidth)) ||
      !ReserveBuffer(&stagingBuffer, &stagingLength, outputBytes)) {
    return 0;
  }
  memcpy(scaleBuffer, raw, sourceBytes);
  if (ScaleForVariant(scaleKernels, (sourceWidth + 1) / 2, sourceHeight, 4, scaleBuffer,
                      scaleLength, (width + 1) / 2, height, stagingBuffer, stagingLength) == 0) {
    return 0;
  }
  const YuvConversionSettings settings = {flip, false, nullptr};
  return colorRoutines->convertYuv422(stagingBuffer, outputBytes, destination, destinationLength,
                                      width, height, compression, width, height, settings);
}
