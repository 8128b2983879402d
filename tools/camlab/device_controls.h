// The controls a camera's driver offers, read and set through its property sets as a capture
// application does: basic support for the range and access, get for the value, set to change it.
// What each name means comes from control_table.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli_options.h"
#include "client_device.h"
#include "control_table.h"

namespace camlab {

// What a basic-support answer says of a property.
struct ControlSupport {
  bool get = false;
  bool set = false;
  std::optional<int32_t> min, max;
  uint32_t step = 1;
  std::optional<int32_t> defaultValue;
};

// Reads a basic-support answer of BYTES bytes. Every length in it is checked against the answer,
// so a short or inconsistent one gives what it holds and nothing beyond. False when it holds not
// even the access flags.
bool ParseBasicSupport(const uint8_t* data, size_t bytes, ControlSupport* support);

struct ControlState {
  ControlDefinition definition;
  std::string name;            // as listings show it and -c takes it
  bool automaticMode = false;  // the "_auto" companion of a control that has an automatic mode
  ControlSupport support;
  std::optional<int32_t> value;  // null when the driver could not be read
  uint32_t flags = 0;            // the value's flags, where the set carries them
  bool hasAutomaticMode = false;
  // The value of the property as the driver holds it: for an "_auto" companion, the control's own
  // value (its `value` is the mode), which a set of the mode must carry within the control's range.
  std::optional<int32_t> propertyValue() const { return automaticMode ? controlValue : value; }
  std::optional<int32_t> controlValue;
  bool readOnly() const { return !support.set; }
};

// Every control the device offers, in table order, each control's automatic mode after it; then
// private-set properties the table does not name, as "private_ID".
std::vector<ControlState> ReadControls(host::ClientDevice& device);

// The controls named, in the order given. On an unknown name or one the device does not offer,
// null with a message.
std::optional<std::vector<ControlState>> ReadNamedControls(host::ClientDevice& device,
                                                           const std::vector<std::string>& names,
                                                           const std::string& model,
                                                           std::string* error);

// Sets the assignments in order, all or none: every name, access and range is checked before the
// first set, and when the driver refuses one, those already made are put back. Returns an exit
// status (kExitOk, kExitNotFound for what the device does not offer or take, kExitDevice) and a
// message for any other.
int ApplyControls(host::ClientDevice& device, const std::vector<ControlAssignment>& assignments,
                  const std::string& model, std::string* error);

}  // namespace camlab
