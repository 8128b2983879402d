// The low-light control: watches the brightness of the video frames and, when the picture stays
// dark with the exposure at its limit, clocks the camera down with register lists of the model's
// "CamAdjust" key, and back up when it brightens. The image processor feeds it one call per raw
// frame; the format modes tell it the frame rate, which sets how many frames make up its window.
//
// While the image processor's UV test is applied, a second check compares the colour of two
// windows of packed YUV frames with the pattern the test shows and flips chroma register bits when
// the colours come out swapped or wrong.
//
// One per camera, made while the camera is prepared and aggregated under the device root. Both
// checks stay off until the model's "CamAdjust" key enables them; which registers they write is
// entirely that key's business.
#pragma once

#include "core/buffer_pool.h"
#include "core/component.h"
#include "kernel.h"
#include "stream/camera_link.h"

class ICaptureControl;

class ILowLightControl : public IUnknown {
 public:
  // The frame rate of the mode now in force, in thousandths of a frame per second: sizes the
  // brightness window and starts it empty.
  virtual NTSTATUS SetFrameRate(ULONG frameRate) = 0;
  // A raw frame begins.
  virtual NTSTATUS BeginFrame() = 0;
  // The frame of width x height at bits per pixel in data (length bytes) is complete.
  virtual NTSTATUS AnalyseFrame(ULONG width, ULONG height, ULONG bits, const UCHAR* data,
                                ULONG length) = 0;

 protected:
  ~ILowLightControl() = default;
};

// Brightness values the window can hold; a longer window is cut to this.
inline constexpr ULONG kLowLightRingSize = 250;
// Frames between two chroma checks after a rate change or a correction.
inline constexpr ULONG kUvCheckInterval = 4;
// Brightness of a frame that cannot be measured (or of a failed register read).
inline constexpr ULONG kBrightnessUnknown = 256;

// The register lists of "CamAdjust", in the order their names are listed in kLowLightListNames.
enum LowLightList : ULONG {
  kPreClockDownCam,
  kPreClockDownUsb,
  kClockDownUsb,
  kClockDownCam,
  kPostClockDownCam,
  kPostClockDownUsb,
  kPreClockUpCam,
  kPreClockUpUsb,
  kClockUpUsb,
  kClockUpCam,
  kPostClockUpCam,
  kPostClockUpUsb,
  kReverseUvCam,
  kReverseUvUsb,
  kAdjustYuvCam,
  kAdjustYuvUsb,
  kLowLightListCount
};

class LowLightControl final : public Delegating<ILowLightControl, LowLightControl>,
                              public UnknownPart<LowLightControl> {
 public:
  // path: the "CamAdjust" key below the device key; owner: the camera, uncounted.
  LowLightControl(PCWSTR path, ICaptureControl* owner, IUnknown* outerUnknown);
  ~LowLightControl();

  NTSTATUS QueryClassInterface(REFGUID iid, void** result);

  // ILowLightControl
  NTSTATUS SetFrameRate(ULONG frameRate) override;
  NTSTATUS BeginFrame() override;
  NTSTATUS AnalyseFrame(ULONG width, ULONG height, ULONG bits, const UCHAR* data,
                        ULONG length) override;

  ICaptureControl* owner;  // no reference
  IBufferPool* pool;       // no reference
  WCHAR path[260];
  UCHAR lowLightEnabled = 0;
  UCHAR uvAdjustEnabled = 0;
  ULONG checkTime = 30;
  ULONG clockUpThreshold = 100;
  ULONG clockDownThreshold = 75;
  UCHAR lightnessRegister = 0;
  UCHAR exposureRegister = 0x10;
  UCHAR exposureLimit = 0x7F;
  ULONG windowFrames = 30;
  ULONG upLimit = 100 * 30;
  ULONG downLimit = 75 * 30;
  ULONG ring[kLowLightRingSize] = {};
  ULONG oldest = 0;
  ULONG newest = 0;
  ULONG count = 0;
  ULONG sum = 0;
  UCHAR clockedDown = 0;
  UCHAR newFrame = 0;
  ULONG uvCountdown = 0;
  StreamRegisterList lists[kLowLightListCount] = {};

  // The brightness of one frame: the lightness register when one is set, else the mean of a
  // sparse grid of the frame's bytes.
  ULONG MeasureBrightness(ULONG width, ULONG height, const UCHAR* data, ULONG length);

 private:
  void LoadSettings();
  NTSTATUS LowLightStep(ULONG width, ULONG height, const UCHAR* data, ULONG length);
  NTSTATUS UvCheck(ULONG width, ULONG height, ULONG bits, const UCHAR* data, ULONG length);
  // A list with the masked rule; the status of its last write (success for an empty list).
  NTSTATUS ApplyList(LowLightList list);
  // Each entry's register with the mask's bits flipped.
  NTSTATUS ApplyChromaList(LowLightList list);
};
