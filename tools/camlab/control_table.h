// The controls camlab knows by name: each name's property set and property id, and how its value
// sits in the set's request structure. One table serves listing, get and set; a control is offered
// when the device's driver serves its set and id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_types.h"

namespace camlab {

// The five property sets a camera's driver may offer, in the order listings show them.
enum class ControlSet { VideoProcAmp, CameraControl, VideoControl, VideoCompression, Private };

// How a control's value is carried in its set's request structure (offsets from its start, after
// the 24-byte property header that every structure begins with).
enum class ControlLayout {
  ValueAndFlags,         // 40 bytes: value at 24, flags at 28, capabilities at 32
  PrivateValueAndFlags,  // 40 bytes: value at 24, flags at 32, capabilities at 36
  ModeBit,               // 32 bytes: stream index at 24, mode flags at 28; the control is one bit
  StreamValue,           // 32 bytes: stream index at 24, value at 28
};

struct ControlDefinition {
  const char* name;  // lower-case words joined by '_'
  ControlSet set;
  uint32_t id;       // the property id within the set
  uint32_t modeBit;  // ModeBit controls: the bit of the mode flags; 0 otherwise
  const char* description;
};

// The suffix that names a control's automatic mode ("exposure_auto"), for controls whose driver
// says they have one.
inline constexpr char kAutoSuffix[] = "_auto";

const std::vector<ControlDefinition>& ControlTable();
const GUID& ControlSetGuid(ControlSet set);
ControlLayout LayoutOf(ControlSet set);
// "proc-amp", "camera", "video", "compression", "private": how listings name a set.
const char* ControlSetName(ControlSet set);
// The definition of NAME, or null; a name with the automatic-mode suffix finds its base control.
const ControlDefinition* FindControl(const std::string& name, bool* automaticMode);

}  // namespace camlab
