// The image processor: every byte of video passes through it. The framework's frame callbacks
// reach it for each new frame, each isochronous packet and each finished raw frame; it cuts frames
// from the packets (frame_builder.h), turns raw frames into the application's pixel format by
// copy, decoding or colour conversion (frame_paths.h, color_convert.h), keeps a still taken from
// the stream on a snapshot-button press (frame_last_still.h), and serves its share of the custom
// property set and the last-still device control codes.
//
// One processor per camera, created by the camera on the first query for IImageProcessor and
// aggregated under the device root. ImageProcessor holds the behaviour; BridgeImageProcessor is
// the class that is instantiated.
#pragma once

#include "config/register_lists.h"
#include "core/buffer_pool.h"
#include "core/image_processor_interface.h"
#include "image/bayer_adjustments.h"
#include "image/bayer_convert.h"
#include "image/color_convert.h"
#include "image/frame_builder.h"
#include "image/frame_last_still.h"
#include "ks.h"

struct DecoderState;
struct ScaleKernels;
class BridgeImageProcessor;

// One register list of the UV test with the register values it replaced.
struct UvTestList {
  RegisterListEntry* entries;  // persistent pool kind, or null
  RegisterListEntry* saved;    // same size: (register, value before, mask)
  ULONG count;
};

// Still modes: where stills come from and how the last still is kept.
inline constexpr ULONG kStillFromPin = 1;
inline constexpr ULONG kStillFromVideo = 2;
inline constexpr ULONG kStillFromSensorYuv = 3;
inline constexpr ULONG kStillFromSensorRaw = 4;

// Capture request states of the snapshot button.
inline constexpr LONG kCaptureIdle = 0;
inline constexpr LONG kCaptureRequested = 1;
inline constexpr LONG kCaptureArmed = 2;

// The private device control codes forwarded by the device object.
inline constexpr ULONG kLongPressDefaultMs = 2500;

// The sensor's blue and red gains (registers 1 and 2) that the software white balance starts from.
inline constexpr UCHAR kWhiteBalanceBlueRegister = 1;
inline constexpr UCHAR kWhiteBalanceRedRegister = 2;
inline constexpr UCHAR kWhiteBalanceStartBlue = 0x95;
inline constexpr UCHAR kWhiteBalanceStartRed = 0x87;

class ImageProcessor : public Delegating<IImageProcessor, ImageProcessor>,
                       public UnknownPart<BridgeImageProcessor> {
 public:
  ImageProcessor(PCWSTR settingsKeyPath, IUnknown* ownerInterface, IUnknown* outerUnknown);
  ~ImageProcessor();

  NTSTATUS QueryClassInterface(REFGUID iid, void** result);

  // IImageProcessor
  NTSTATUS HandleCustomProperty(PVOID request, PVOID reply, ULONG replySize, BOOLEAN set) override;
  ULONG SetStillMode(ULONG mode, ULONG apply) override;
  NTSTATUS GetLastFrameHeader(PVOID destination) override;
  ULONG GetLastFrameData(PVOID destination, ULONG length) override;
  NTSTATUS EnableLastFrame(ULONG flag) override;
  NTSTATUS Reset(ULONG streamNumber) override;
  NTSTATUS CloseStream(IUnknown* owner, PKSDATAFORMAT format, ULONG streamNumber) override;
  NTSTATUS OpenStream(IUnknown* owner, PKSDATAFORMAT format, ULONG streamNumber) override;
  void NewVideoFrame(DeviceContext* context, PVOID frameContext, ULONG streamNumber,
                     PULONG frameLength) override;
  ULONG ProcessUsbPacket(PDEVICE_OBJECT busDeviceObject, DeviceContext* context, PVOID frameContext,
                         PUSBD_ISO_PACKET_DESCRIPTOR syncPacket, PVOID syncBuffer,
                         PUSBD_ISO_PACKET_DESCRIPTOR dataPacket, PVOID dataBuffer,
                         PBOOLEAN frameComplete, PULONG packetFlag,
                         PULONG validDataOffset) override;
  NTSTATUS ProcessRawFrame(PDEVICE_OBJECT busDeviceObject, DeviceContext* context,
                           PVOID frameContext, PVOID frameBuffer, ULONG frameLength,
                           PVOID rawBuffer, ULONG rawLength, ULONG packetCount,
                           PULONG bytesReturned, ULONG actualRawLength,
                           ULONG streamNumber) override;
  UCHAR IsUvTestActive() override;
  void OnCameraStop() override;
  NTSTATUS RestartUvTest() override;
  void OnButtonEvent(DeviceContext* context, ULONG data) override;
  NTSTATUS LoadSettings() override;
  NTSTATUS ReloadModeSettings() override;

  // Inside the image pipeline.
  void ApplyUvTestLists();
  void RestoreUvTestLists();

  // Fields.
  IUnknown* owner;    // no reference; replaced by the owner given to OpenStream
  IBufferPool* pool;  // no reference
  WCHAR settingsPath[260];
  LONG volatile stillMode;
  LONG volatile pendingStillMode;
  LONG volatile rawProcessDisabled;
  UCHAR stillModeLocked;
  FrameBuilderState frameBuilder;  // headerPacketSize, inFrame
  UCHAR translate;
  UCHAR useMmx;
  UCHAR forceNonMmx;
  KS_DATARANGE_VIDEO videoFormat;
  ULONG sensorWidth;
  ULONG sensorHeight;
  ULONG sourceWidth;  // the sensor-side size of the open format (ibexcam scales from it)
  ULONG sourceHeight;
  // How packed frames of the open format reach their output size, decided when the stream opens:
  // the source is 1, 2 or 4 times the output size (the converters reduce it), or 0: resampled.
  ULONG packedSourceRatio;
  ULONG qualityLevel;
  ULONG sampleBits;
  UCHAR rawFlags;
  UCHAR oneLine;
  UCHAR downSample;
  LONG volatile captureRequest;
  LastFrameStore lastFrame;
  UCHAR lastFrameEnabled;
  UCHAR videoOpen;
  ULONG pressTimeMs;
  ULONG longPressMs;
  UCHAR autoCloseEnabled;
  UvTestList uvTestCamera;  // "CameraSetting": sensor registers
  UvTestList uvTestUsb;     // "UsbSetting": bridge registers
  UCHAR uvTestApplied;
  ImageAdjustments adjustments;  // of the raw-sensor path; flip bits and coefficients for all
  DerivedMatrices derivedMatrices;
  BayerCoefficients rgbCoefficients;     // for 24-bit RGB output
  BayerCoefficients packedCoefficients;  // for packed YUV output
  const BayerRowKernels* bayerKernels;   // chosen at OpenStream
  const ScaleKernels* scaleKernels;      // chosen at OpenStream (ibexcam; null in lynxcam)
  UCHAR* lineBuffer;                     // the demosaic's rows; direct kind, kept between frames
  ULONG lineBufferLength;
  UCHAR* stagingBuffer;  // packed YUV or de-interleaved rows on their way; direct kind
  ULONG stagingLength;
  UCHAR* scaleBuffer;  // ibexcam: the frame at its source size, with a blend row; direct kind
  ULONG scaleLength;
  WhiteBalanceStatistics statistics;
  UCHAR whiteBalanceGains[2];  // last written to sensor registers 1 and 2
  UCHAR whiteBalanceWait;
  UCHAR whiteBalanceFirst;
  UCHAR whiteBalanceWide;
  UCHAR storedAdjustments[12];           // ibexcam custom ids 99 to 110, kept for the application
  DecodedColorTables* conversionTables;  // persistent pool kind
  const ColorRoutines* colorRoutines;    // chosen at OpenStream
  DecoderState* decoder;                 // one per open video stream
  UCHAR* decodeBuffer;                   // direct kind, kept between frames
  ULONG decodeCapacity;

 private:
  void ReadStillModeSettings();
  void ApplyPendingStillMode();
  void PrepareLastFrame();
  void StoreCapturedFrame(const UCHAR* frame, ULONG frameLength, const UCHAR* raw, ULONG rawLength,
                          ULONG width, ULONG height, ULONG compression);
  void DecidePackedSourceRatio();
  ULONG ConvertPacked(const UCHAR* raw, ULONG rawLength, UCHAR* destination,
                      ULONG destinationLength, ULONG width, ULONG height, ULONG compression);
  void ReopenDecoder();
  void UsePlainRoutines();
  void CheckFloatingPointState() const;
  ULONG DecodeCompressed(const UCHAR* raw, ULONG rawLength, UCHAR* frame, ULONG frameLength,
                         ULONG width, ULONG height, bool fourTwoTwo);
  ULONG BitmapFlipBits() const;
  ULONG ExpandToRgb(UCHAR* frame, ULONG frameLength, const UCHAR* raw, ULONG received, ULONG width,
                    ULONG height, bool rgb565);
  // The raw-sensor (Bayer) path (image_processor_raw.cpp). Returns whether a still was stored.
  BOOLEAN ProcessBayerFrame(UCHAR* frame, ULONG frameLength, UCHAR* raw, ULONG rawLength,
                            ULONG width, ULONG height, ULONG compression, PULONG bytesReturned,
                            bool captured);
  ULONG RenderBayer(const UCHAR* raw, ULONG rawLength, bool oneLineLayout, ULONG width,
                    ULONG height, ULONG compression, UCHAR* destination, ULONG destinationLength,
                    WhiteBalanceStatistics* frameStatistics);
  ULONG ConvertPackedScaled(const UCHAR* raw, ULONG rawLength, UCHAR* destination,
                            ULONG destinationLength, ULONG width, ULONG height, ULONG compression);
  ULONG ConvertStoredBayer(UCHAR* destination, ULONG length);
  // The raw frame's samples: the source size in ibexcam, else the output size.
  ULONG BayerSourcePixels(ULONG width, ULONG height) const;
  bool ReserveBuffer(UCHAR** buffer, ULONG* length, ULONG needed);
  void FreeRawPathBuffers();
  void RefreshCoefficients();
  void AnalyseLowLight(ULONG width, ULONG height, ULONG bits, const UCHAR* data, ULONG length);
  void BeginLowLightFrame();
  NTSTATUS HandleAdjustmentProperty(USHORT id, ULONG data, BOOLEAN set, ULONG* answer);

 public:
  void SoftwareWhiteBalance();

 private:
  void SignalStill(DeviceContext* context);
  void ReadUvTestList(PCWSTR name, UvTestList* list);
  void FreeUvTestList(UvTestList* list);
};

class BridgeImageProcessor final : public ImageProcessor {
 public:
  using ImageProcessor::ImageProcessor;
};

// The creator for CLSID_ImageProcessor: settingsPath is the processor's key below the device key
// (the model key path, "\", "DataProcessing"), owner the camera's ICaptureControl, outer the
// device root. STATUS_INSUFFICIENT_RESOURCES (result untouched) when no memory can be had.
NTSTATUS CreateImageProcessor(UnknownBase** result, REFGUID clsid, PCWSTR settingsPath,
                              IUnknown* owner, IUnknown* outer, POOL_TYPE poolType);
