/*
 * Maps control names to a property set, a property id within it and, for the flip controls, a bit
 * of the set's mode flags, and answers each set's GUID, value layout and listing name. FindControl
 * strips an "_auto" suffix and searches the table in order. It returns a pointer into the
 * function-local static table, which lives until the program ends. ControlSetGuid and LayoutOf
 * give the private set's answers for Private and for any set their switch does not name.
 */
#include "control_table.h"

namespace camlab {
namespace {

// The sets' identifiers, as capture applications know them.
constexpr GUID kVideoProcAmpSet = {
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr GUID kCameraControlSet = {
    0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr GUID kVideoControlSet = {
    0x6A2E0670, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr GUID kVideoCompressionSet = {
    0xC6E13343, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
// The same GUID as the private property set that CameraRequest sends the camera's custom requests
// to.
constexpr GUID kPrivateSet = {
    0x85D22798, 0x5568, 0x48F9, {0xAE, 0x83, 0x20, 0x66, 0xA7, 0x0F, 0xE2, 0x7D}};

}  // namespace

// The table is built once, on the first call, and returned by reference, so the pointers
// FindControl hands out stay valid. Ids are the sets' property ids, not positions: proc-amp skips
// 12 and camera control skips 7. Both flips share video control id 3 and differ only in modeBit.
const std::vector<ControlDefinition>& ControlTable() {
  // Names follow v4l2-ctl's where the meaning is the same. The video control set's mode carries
  // the flips as bits; the private set's ids 0 to 4 are register, frame, table and registry
  // requests, not controls.
  static const std::vector<ControlDefinition> table = {
      {"brightness", ControlSet::VideoProcAmp, 0, 0, "black level"},
      {"contrast", ControlSet::VideoProcAmp, 1, 0, "gain around mid-grey"},
      {"hue", ControlSet::VideoProcAmp, 2, 0, "colour rotation"},
      {"saturation", ControlSet::VideoProcAmp, 3, 0, "colour strength"},
      {"sharpness", ControlSet::VideoProcAmp, 4, 0, "edge enhancement"},
      {"gamma", ControlSet::VideoProcAmp, 5, 0, "tone curve"},
      {"color_enable", ControlSet::VideoProcAmp, 6, 0, "colour (1) or grey (0)"},
      {"white_balance_temperature", ControlSet::VideoProcAmp, 7, 0, "white balance, kelvin"},
      {"backlight_compensation", ControlSet::VideoProcAmp, 8, 0, "backlight compensation"},
      {"gain", ControlSet::VideoProcAmp, 9, 0, "overall gain"},
      {"digital_multiplier", ControlSet::VideoProcAmp, 10, 0, "digital zoom"},
      {"digital_multiplier_limit", ControlSet::VideoProcAmp, 11, 0, "digital zoom limit"},
      {"power_line_frequency", ControlSet::VideoProcAmp, 13, 0, "0 off, 1 50 Hz, 2 60 Hz"},
      {"pan", ControlSet::CameraControl, 0, 0, "pan, degrees"},
      {"tilt", ControlSet::CameraControl, 1, 0, "tilt, degrees"},
      {"roll", ControlSet::CameraControl, 2, 0, "roll, degrees"},
      {"zoom", ControlSet::CameraControl, 3, 0, "optical zoom"},
      {"exposure", ControlSet::CameraControl, 4, 0, "exposure time, log2 seconds"},
      {"iris", ControlSet::CameraControl, 5, 0, "aperture, f-stop x 10"},
      {"focus", ControlSet::CameraControl, 6, 0, "focus distance, millimetres"},
      {"privacy", ControlSet::CameraControl, 8, 0, "privacy shutter"},
      {"horizontal_flip", ControlSet::VideoControl, 3, 0x1, "mirror the picture left to right"},
      {"vertical_flip", ControlSet::VideoControl, 3, 0x2, "turn the picture upside down"},
      {"keyframe_rate", ControlSet::VideoCompression, 1, 0,
       "frame rate of the compressed stream, thousandths of a frame per second"},
      {"pframes_per_keyframe", ControlSet::VideoCompression, 2, 0,
       "predicted frames per key frame"},
      {"compression_quality", ControlSet::VideoCompression, 3, 0, "compression quality"},
  };
  return table;
}

const GUID& ControlSetGuid(ControlSet set) {
  switch (set) {
    case ControlSet::VideoProcAmp:
      return kVideoProcAmpSet;
    case ControlSet::CameraControl:
      return kCameraControlSet;
    case ControlSet::VideoControl:
      return kVideoControlSet;
    case ControlSet::VideoCompression:
      return kVideoCompressionSet;
    case ControlSet::Private:
      break;
  }
  // Private reaches this line through its break, as would any value outside the enum.
  return kPrivateSet;
}

ControlLayout LayoutOf(ControlSet set) {
  switch (set) {
    case ControlSet::VideoProcAmp:
    case ControlSet::CameraControl:
      return ControlLayout::ValueAndFlags;
    case ControlSet::VideoControl:
      return ControlLayout::ModeBit;
    case ControlSet::VideoCompression:
      return ControlLayout::StreamValue;
    case ControlSet::Private:
      break;
  }
  // Private falls through to this line, as would any value outside the enum.
  return ControlLayout::PrivateValueAndFlags;
}

const char* ControlSetName(ControlSet set) {
  // The array is indexed by the enum's underlying value, so its names must stay in ControlSet's
  // declaration order, with Private at 4.
  static const char* const names[] = {"proc-amp", "camera", "video", "compression", "private"};
  return names[static_cast<int>(set)];
}

const ControlDefinition* FindControl(const std::string& name, bool* automaticMode) {
  // A name counts as automatic only when it is longer than the suffix. "exposure_auto" gives base
  // "exposure" with automaticMode true, while "_auto" alone is looked up unchanged.
  const std::string suffix = kAutoSuffix;
  *automaticMode = name.size() > suffix.size() &&
                   name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  const std::string base = *automaticMode ? name.substr(0, name.size() - suffix.size()) : name;
  for (const ControlDefinition& control : ControlTable()) {
    // The comparison is exact and case-sensitive, and the first match wins.
    if (base == control.name) return &control;
  }
  // automaticMode keeps its value on a miss, so "foo_auto" returns null with automaticMode true.
  return nullptr;
}

}  // namespace camlab
