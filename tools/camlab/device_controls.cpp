/*
 * Reads and sets a camera driver's controls through kernel-streaming property requests sent with
 * host::ClientDevice::Property. Each control's set decides its buffer layout: Request builds a
 * 24-byte KSPROPERTY header padded with zeros to 32 or 40 bytes, and ReadValue and SetRequest use
 * fixed offsets in that buffer for the value, flags and capabilities. ReadControls asks for basic
 * support of each table control and of private ids the table leaves out, and adds an
 * automatic-mode companion when the capabilities carry the auto bit. A mode-bit control is offered
 * as a 0/1 switch over one bit of a shared mode property. ApplyControls resolves names through
 * ReadNamedControls, checks every assignment, folds them into one planned set per property, sends
 * those sets, and puts back the ones already sent if a later one fails.
 */
#include "device_controls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ks.h"

namespace camlab {
namespace {

// Flags of a value, the same in every set that carries them.
constexpr uint32_t kFlagsAuto = 0x1;
// PlanAssignment stores these as whole flags words rather than OR-ing them in; on a read, only the
// auto bit is tested.
constexpr uint32_t kFlagsManual = 0x2;
// Private-set ids below this are requests, not controls; ids up to the last are looked for.
constexpr uint32_t kFirstPrivateControl = 5;
// Each id from 5 through 255 that the table does not name costs one basic-support request in
// ReadControls, which is up to 251 probes.
constexpr uint32_t kLastPrivateControl = 255;
// Size of the zeroed buffer for a basic-support answer; Support never passes ParseBasicSupport
// more than this, even if the driver reports more bytes.
constexpr size_t kSupportAnswerBytes = 1024;
// How listings name a private-set control the table does not name: the prefix and its id.
constexpr char kPrivatePrefix[] = "private_";
// A video control mode property is one of the video stream's (stream index 0).
constexpr uint32_t kVideoControlCaps = 0;

// The 24-byte property header plus the value fields: 40 bytes for the layouts with value, flags
// and capabilities, 32 for the others. Every offset used by ReadValue and SetRequest fits inside
// it; for example, PrivateValueAndFlags reads capabilities at bytes 36..39.
size_t RequestSize(ControlLayout layout) {
  return layout == ControlLayout::ValueAndFlags || layout == ControlLayout::PrivateValueAndFlags
             ? 40
             : 32;
}

// Returns a zero T when the buffer ends before OFFSET + sizeof(T), so a short answer yields zeros
// instead of a read past its end.
template <typename T>
T ReadAt(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// No bounds check here; callers keep OFFSET + sizeof(T) within RequestSize for the buffer's
// layout.
template <typename T>
void WriteAt(std::vector<uint8_t>* bytes, size_t offset, T value) {
  memcpy(bytes->data() + offset, &value, sizeof(T));
}

// A request structure of the control's set: the property header, then zeros.
std::vector<uint8_t> Request(const ControlDefinition& control, uint32_t id, ULONG flags) {
  std::vector<uint8_t> bytes(RequestSize(LayoutOf(control.set)), 0);
  const KSPROPERTY header = {ControlSetGuid(control.set), id, flags};
  memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

// The request buffer is also the answer, because the driver overwrites the zeros after the header.
NTSTATUS Get(host::ClientDevice& device, const ControlDefinition& control, uint32_t id,
             std::vector<uint8_t>* answer) {
  *answer = Request(control, id, KSPROPERTY_TYPE_GET);
  ULONG bytes = 0;
  NTSTATUS status =
      device.Property(ControlSetGuid(control.set), id, KSPROPERTY_TYPE_GET, answer, &bytes);
  // An answer shorter than the request counts as STATUS_BUFFER_TOO_SMALL, so ReadValue never takes
  // a partly filled buffer as a value.
  if (NT_SUCCESS(status) && bytes < answer->size()) status = STATUS_BUFFER_TOO_SMALL;
  return status;
}

std::optional<ControlSupport> Support(host::ClientDevice& device,
                                      const ControlDefinition& control) {
  std::vector<uint8_t> answer(kSupportAnswerBytes, 0);
  ULONG bytes = 0;
  ControlSupport support;
  NTSTATUS status = device.Property(ControlSetGuid(control.set), control.id,
                                    KSPROPERTY_TYPE_BASICSUPPORT, &answer, &bytes);
  // A failed request, or an answer too short to hold the access flags, makes the control count as
  // absent.
  if (!NT_SUCCESS(status) ||
      !ParseBasicSupport(answer.data(), std::min<size_t>(bytes, answer.size()), &support)) {
    return std::nullopt;
  }
  return support;
}

// "private_ID" (and its automatic mode): a private-set control the table does not name.
bool IsPrivateControlName(const std::string& name) {
  const std::string prefix = kPrivatePrefix;
  // The automatic-mode suffix is removed first, so "private_12" with the suffix is checked as
  // "private_12".
  const size_t suffix = name.ends_with(kAutoSuffix) ? sizeof kAutoSuffix - 1 : 0;
  std::string id = name.substr(0, name.size() - suffix);
  // One to three characters must follow the prefix, so "private_" and "private_1234" fail. The
  // number is not bounded, so "private_999" passes here and ReadNamedControls then reports it as
  // not offered.
  if (id.rfind(prefix, 0) != 0 || id.size() == prefix.size() || id.size() > prefix.size() + 3)
    return false;
  id.erase(0, prefix.size());
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the value (and flags) of a control into STATE.
void ReadValue(host::ClientDevice& device, ControlState* state) {
  std::vector<uint8_t> answer;
  const ControlDefinition& control = state->definition;
  // When the read fails, the state keeps value null (as ReadControl set it), flags 0 and no
  // automatic mode.
  if (!NT_SUCCESS(Get(device, control, control.id, &answer))) return;
  switch (LayoutOf(control.set)) {
    case ControlLayout::ValueAndFlags:
      state->value = ReadAt<int32_t>(answer, 24);
      state->flags = ReadAt<uint32_t>(answer, 28);
      // The third field holds the value's capabilities; its auto bit makes AddWithAutomaticMode
      // add a companion.
      state->hasAutomaticMode = (ReadAt<uint32_t>(answer, 32) & kFlagsAuto) != 0;
      break;
    case ControlLayout::PrivateValueAndFlags:
      state->value = ReadAt<int32_t>(answer, 24);
      // In this layout bytes 28..31 are not read, so flags and capabilities sit at 32 and 36.
      state->flags = ReadAt<uint32_t>(answer, 32);
      state->hasAutomaticMode = (ReadAt<uint32_t>(answer, 36) & kFlagsAuto) != 0;
      break;
    case ControlLayout::ModeBit:
      state->flags = ReadAt<uint32_t>(answer, 28);  // the whole mode
      // For example, modeBit 0x4 in a mode of 0x6 reads as 1.
      state->value = (state->flags & control.modeBit) != 0 ? 1 : 0;
      break;
    case ControlLayout::StreamValue:
      state->value = ReadAt<int32_t>(answer, 28);
      break;
  }
}

// The state of one control the device offers, or null.
std::optional<ControlState> ReadControl(host::ClientDevice& device,
                                        const ControlDefinition& control, const std::string& name) {
  std::optional<ControlSupport> support = Support(device, control);
  // A control without basic support or without get access is left out completely.
  if (!support || !support->get) return std::nullopt;
  // Fields in order: name, not a companion, support, value null until ReadValue succeeds, flags 0,
  // no automatic mode, no control value.
  ControlState state{control, name, false, *support, std::nullopt, 0, false, std::nullopt};
  if (LayoutOf(control.set) == ControlLayout::ModeBit) {
    // A mode bit is a switch; the mode's capabilities say which bits the camera has.
    std::vector<uint8_t> caps;
    // Only a successful read of the capabilities can rule the bit out; if they cannot be read, the
    // control is kept.
    if (NT_SUCCESS(Get(device, control, kVideoControlCaps, &caps)) &&
        (ReadAt<uint32_t>(caps, 28) & control.modeBit) == 0) {
      return std::nullopt;
    }
    // A mode bit is offered as 0 to 1 step 1, whatever range the driver reported for the whole
    // mode.
    state.support.min = 0;
    state.support.max = 1;
    state.support.step = 1;
  }
  ReadValue(device, &state);
  return state;
}

// The automatic-mode companion of a control that has one.
ControlState AutomaticModeOf(const ControlState& control) {
  // The companion keeps the control's definition, so SameProperty folds it into the same planned
  // set as its control.
  ControlState automatic = control;
  automatic.name = control.name + kAutoSuffix;
  automatic.automaticMode = true;
  automatic.support.min = 0;
  automatic.support.max = 1;
  automatic.support.step = 1;
  // A driver default for the value does not apply to the mode, so no default is shown.
  automatic.support.defaultValue.reset();
  automatic.value = (control.flags & kFlagsAuto) != 0 ? 1 : 0;
  // ApplyControls seeds a planned set with this when the mode is the first assignment to the
  // property, and writes it back when undoing.
  automatic.controlValue = control.value;
  return automatic;
}

// The companion is pushed directly after its control.
void AddWithAutomaticMode(const ControlState& state, std::vector<ControlState>* controls) {
  controls->push_back(state);
  if (state.hasAutomaticMode) controls->push_back(AutomaticModeOf(state));
}

// The assignment's request: the value and flags of the control's set.
std::vector<uint8_t> SetRequest(const ControlState& state, int32_t value, uint32_t flags) {
  const ControlDefinition& control = state.definition;
  // Fields this switch does not write stay zero; for example, a ValueAndFlags set sends bytes
  // 32..39 as zero.
  std::vector<uint8_t> request = Request(control, control.id, KSPROPERTY_TYPE_SET);
  switch (LayoutOf(control.set)) {
    case ControlLayout::ValueAndFlags:
      WriteAt(&request, 24, value);
      WriteAt(&request, 28, flags);
      break;
    case ControlLayout::PrivateValueAndFlags:
      WriteAt(&request, 24, value);
      WriteAt(&request, 32, flags);
      break;
    case ControlLayout::ModeBit:
      WriteAt(&request, 28, flags);  // the whole mode, its bits already planned
      break;
    case ControlLayout::StreamValue:
      WriteAt(&request, 28, value);
      break;
  }
  return request;
}

std::string StatusText(NTSTATUS status) {
  char text[16];
  // For example, a status of 5 prints as "0x00000005".
  snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// One set request as the driver sees it: a property's value and flags (for a mode, the whole mode),
// planned from every assignment of the list to that property.
struct PlannedSet {
  ControlState state;  // the first control of the property named, as it was read
  // Value and flags start as the driver held them, and each assignment folded in then changes
  // them.
  int32_t value;
  uint32_t flags;
};

std::string RangeText(const ControlSupport& support) {
  // A missing bound prints as "any": min -10 with no max gives "-10 to any".
  return (support.min ? std::to_string(*support.min) : "any") + " to " +
         (support.max ? std::to_string(*support.max) : "any");
}

// Compares set and id only, not modeBit. So a control and its automatic-mode companion share one
// planned set, and so do all mode bits of one mode.
bool SameProperty(const ControlDefinition& a, const ControlDefinition& b) {
  return a.set == b.set && a.id == b.id;
}

// Folds one assignment into the set of its property.
void PlanAssignment(const ControlState& state, int32_t value, PlannedSet* set, bool first) {
  const ControlLayout layout = LayoutOf(state.definition.set);
  if (layout == ControlLayout::ModeBit) {
    // Only this bit changes; bits read from the driver or planned by earlier assignments stay. For
    // example, mode 0x6 with bit 0x2 set to 0 gives 0x4.
    set->flags =
        value != 0 ? set->flags | state.definition.modeBit : set->flags & ~state.definition.modeBit;
  } else if (state.automaticMode) {
    // The mode replaces the whole flags word, and the value already planned for the property is
    // kept.
    set->flags = value != 0 ? kFlagsAuto : kFlagsManual;
  } else {
    // A value set by itself is a manual value, unless the list turned the automatic mode on.
    set->value = value;
    const bool carriesFlags =
        layout == ControlLayout::ValueAndFlags || layout == ControlLayout::PrivateValueAndFlags;
    // Traces for one property: "x_auto=1" then "x=5" stays auto with value 5; "x=5" then
    // "x_auto=1" also ends auto; "x=5" alone sets manual even if the driver held auto. StreamValue
    // sets carry no flags, so their flags are left as they were.
    if (carriesFlags && (first || set->flags != kFlagsAuto)) set->flags = kFlagsManual;
  }
}

}  // namespace

// The answer is a KSPROPERTY_DESCRIPTION whose first field is the access flags. After it come
// member lists, each a KSPROPERTY_MEMBERSHEADER followed by MembersCount members of MembersSize
// bytes.
bool ParseBasicSupport(const uint8_t* data, size_t bytes, ControlSupport* support) {
  if (bytes < sizeof(ULONG)) return false;
  ULONG access = 0;
  memcpy(&access, data, sizeof access);
  support->get = (access & KSPROPERTY_TYPE_GET) != 0;
  support->set = (access & KSPROPERTY_TYPE_SET) != 0;
  // With only the access flags present, the range, step and default stay as the caller's
  // ControlSupport had them.
  if (bytes < sizeof(KSPROPERTY_DESCRIPTION)) return true;
  KSPROPERTY_DESCRIPTION description;
  memcpy(&description, data, sizeof description);
  // The walk stops at the smaller of the bytes received and DescriptionSize.
  const size_t end = std::min<size_t>(bytes, description.DescriptionSize);
  size_t offset = sizeof description;
  for (ULONG list = 0; list < description.MembersListCount; ++list) {
    KSPROPERTY_MEMBERSHEADER header;
    // A list whose header does not fit ends the walk, and results from earlier lists are kept.
    if (offset + sizeof header > end) break;
    memcpy(&header, data + offset, sizeof header);
    offset += sizeof header;
    // Computed in 64 bits so that a huge MembersSize times MembersCount cannot wrap and slip past
    // the bound. At this point offset never exceeds end, so end - offset cannot underflow.
    const uint64_t membersBytes = uint64_t{header.MembersSize} * header.MembersCount;
    if (membersBytes > end - offset) break;
    const uint8_t* members = data + offset;
    offset += static_cast<size_t>(membersBytes);
    // An empty list is still stepped past by its header's size.
    if (header.MembersCount == 0) continue;
    const bool ranges = header.MembersFlags == KSPROPERTY_MEMBER_RANGES ||
                        header.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES;
    // Only the first member of a list is read, and a later list overwrites what an earlier one
    // gave.
    if (ranges && header.MembersSize >= sizeof(KSPROPERTY_STEPPING_LONG)) {
      KSPROPERTY_STEPPING_LONG stepping;
      memcpy(&stepping, members, sizeof stepping);
      // A delta of 0 is stored as 1, which keeps step at least 1.
      support->step = stepping.SteppingDelta != 0 ? stepping.SteppingDelta : 1;
      support->min = stepping.Bounds.SignedMinimum;
      support->max = stepping.Bounds.SignedMaximum;
    } else if (ranges && header.MembersSize >= sizeof(KSPROPERTY_BOUNDS_LONG)) {
      KSPROPERTY_BOUNDS_LONG bounds;
      memcpy(&bounds, members, sizeof bounds);
      support->min = bounds.SignedMinimum;
      support->max = bounds.SignedMaximum;
    } else if (header.MembersFlags == KSPROPERTY_MEMBER_VALUES &&
               (header.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) != 0 &&
               header.MembersSize >= sizeof(int32_t)) {
      int32_t value = 0;
      memcpy(&value, members, sizeof value);
      // The default is the first member of a values list flagged as default.
      support->defaultValue = value;
    }
  }
  // Returns true even when no member list could be used.
  return true;
}

std::vector<ControlState> ReadControls(host::ClientDevice& device) {
  std::vector<ControlState> controls;
  for (const ControlDefinition& control : ControlTable()) {
    if (std::optional<ControlState> state = ReadControl(device, control, control.name))
      AddWithAutomaticMode(*state, &controls);
  }
  // Private ids that the table names are skipped, because the first loop already read them under
  // their table names.
  for (uint32_t id = kFirstPrivateControl; id <= kLastPrivateControl; ++id) {
    const bool named =
        std::any_of(ControlTable().begin(), ControlTable().end(),
                    [&](const auto& c) { return c.set == ControlSet::Private && c.id == id; });
    if (named) continue;
    // An unnamed private definition with modeBit 0; its listing name is the prefix plus the id, so
    // id 17 becomes "private_17".
    const ControlDefinition control = {"", ControlSet::Private, id, 0, "a private control"};
    if (std::optional<ControlState> state =
            ReadControl(device, control, std::string(kPrivatePrefix) + std::to_string(id)))
      AddWithAutomaticMode(*state, &controls);
  }
  return controls;
}

std::optional<std::vector<ControlState>> ReadNamedControls(host::ClientDevice& device,
                                                           const std::vector<std::string>& names,
                                                           const std::string& model,
                                                           std::string* error) {
  // Names no camera has are named before the camera is asked.
  for (const std::string& name : names) {
    bool automatic = false;
    // FindControl decides the table names, and its automatic flag is not used here; private names
    // pass on their form alone.
    if (FindControl(name, &automatic) == nullptr && !IsPrivateControlName(name)) {
      *error = "unknown control '" + name + "' (camlab controls lists them)";
      return std::nullopt;
    }
  }
  // The whole device is read once and each name is looked up in that list. A name given twice
  // yields the same state twice, and the result keeps the order of names so ApplyControls can pair
  // entry i with assignments[i].
  std::vector<ControlState> offered = ReadControls(device);
  std::vector<ControlState> named;
  for (const std::string& name : names) {
    auto found = std::find_if(offered.begin(), offered.end(),
                              [&](const ControlState& state) { return state.name == name; });
    if (found == offered.end()) {
      *error = "model " + model + " offers no control '" + name + "' (camlab controls lists them)";
      return std::nullopt;
    }
    named.push_back(*found);
  }
  return named;
}

int ApplyControls(host::ClientDevice& device, const std::vector<ControlAssignment>& assignments,
                  const std::string& model, std::string* error) {
  // An empty list returns before the device is asked anything.
  if (assignments.empty()) return kExitOk;
  std::vector<std::string> names;
  for (const ControlAssignment& assignment : assignments) names.push_back(assignment.name);
  std::optional<std::vector<ControlState>> states = ReadNamedControls(device, names, model, error);
  // The message was already set by ReadNamedControls.
  if (!states) return kExitNotFound;
  // Everything is checked before the first set, so that a refused list changes nothing.
  std::vector<PlannedSet> plan;
  for (size_t i = 0; i < assignments.size(); ++i) {
    const ControlState& state = (*states)[i];
    const int32_t value = assignments[i].value;
    if (state.readOnly()) {
      *error = "control '" + state.name + "' is read-only";
      return kExitNotFound;
    }
    // Only the bounds the driver reported are checked, so a control with neither bound takes any
    // value.
    if ((state.support.min && value < *state.support.min) ||
        (state.support.max && value > *state.support.max)) {
      *error = "value " + std::to_string(value) + " is out of range for '" + state.name + "' (" +
               RangeText(state.support) + ")";
      return kExitNotFound;
    }
    // Assignments to the same property share one planned set, so a value with its automatic mode,
    // or several bits of one mode, reach the driver in a single set request.
    auto planned = std::find_if(plan.begin(), plan.end(), [&](const PlannedSet& set) {
      return SameProperty(set.state.definition, state.definition);
    });
    const bool first = planned == plan.end();
    if (first) {
      // A new set starts from the property as it was read: for a companion this is the control's
      // own value, and an unreadable value becomes 0. insert returns the new element, and plan
      // keeps the order in which properties were first named.
      planned = plan.insert(plan.end(), {state, state.propertyValue().value_or(0), state.flags});
    }
    PlanAssignment(state, value, &*planned, first);
  }
  // The sets go out in the order in which their properties were first named.
  for (size_t i = 0; i < plan.size(); ++i) {
    const PlannedSet& set = plan[i];
    std::vector<uint8_t> request = SetRequest(set.state, set.value, set.flags);
    ULONG bytes = 0;
    NTSTATUS status =
        device.Property(ControlSetGuid(set.state.definition.set), set.state.definition.id,
                        KSPROPERTY_TYPE_SET, &request, &bytes);
    if (NT_SUCCESS(status)) continue;
    // Put back what this list already changed, last first.
    for (size_t undo = i; undo-- > 0;) {
      const ControlState& before = plan[undo].state;
      std::vector<uint8_t> restore =
          SetRequest(before, before.propertyValue().value_or(0), before.flags);
      device.Property(ControlSetGuid(before.definition.set), before.definition.id,
                      KSPROPERTY_TYPE_SET, &restore, &bytes);
    }
    // STATUS_INVALID_PARAMETER counts as the driver refusing the value and maps to kExitNotFound;
    // any other failure is a device error.
    const bool refused = status == STATUS_INVALID_PARAMETER;
    *error = "the driver " + std::string(refused ? "did not take" : "failed to set") +
             " the new value of '" + set.state.name + "' (status " + StatusText(status) +
             "); nothing was changed";
    return refused ? kExitNotFound : kExitDevice;
  }
  return kExitOk;
}

}  // namespace camlab
