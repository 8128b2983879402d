/*
 * Models one camera control property as a kernel-streaming property item whose range, default,
 * automatic mode and hardware mapping come from a registry key. The constructor builds the item's
 * range and default-value blocks. LoadItemSettings fills them and the last saved value, then
 * LoadAutoSettings, LoadMapping and LoadChangeRules read the automatic-mode register lists, the
 * value mapping (one register, or a table of register lists) and the format and property change
 * rules. SetControlValue and GetControlValue move values between the cache and the hardware
 * through IRegisterAccess, and PersistIfChanged writes changes back once RestoreLastValue has set
 * initialized. Change notices swap ranges, defaults and alternate configurations, then re-apply
 * the value.
 */
#include "props/property_item.h"

#include <cstring>

#include "camera/camera_interfaces.h"
#include "core/held_interface.h"
#include "props/change_notice.h"
#include "props/property_registry.h"
#include "stream/camera_link.h"
#include "stream/stream_interfaces.h"

// Set GUIDs the item knows map to small indexes that change rules store in their SetId value; any
// other set gives kSetIndexUnknown.
ULONG SetIndexOf(const GUID& set) {
  if (IsEqualGuid(set, PROPSETID_VIDCAP_VIDEOPROCAMP)) return kSetIndexVideoProcAmp;
  if (IsEqualGuid(set, PROPSETID_VIDCAP_CAMERACONTROL)) return kSetIndexCameraControl;
  if (IsEqualGuid(set, PROPSETID_VIDCAP_VIDEOCONTROL)) return kSetIndexVideoControl;
  if (IsEqualGuid(set, PROPSETID_VIDCAP_VIDEOCOMPRESSION)) return kSetIndexVideoCompression;
  if (IsEqualGuid(set, PROPSETID_CustomProperty)) return kSetIndexCustomProperty;
  return kSetIndexUnknown;
}

namespace {

// Rows of a value table are subkeys of the item's key; more than this is no camera's table and
// would only size an allocation from a registry number.
constexpr ULONG kMaxValueRows = 1024;

}  // namespace

// The constructor only builds the item's descriptors; no registry or hardware access happens until
// LoadItemSettings.
PropertyItem::PropertyItem(PCWSTR path, ICaptureControl* ownerInterface, ULONG id)
    : UnknownPart<PropertyItem>(nullptr), owner(ownerInterface), propertyId(id) {
  // Every Allocate and Free goes through this pool; if the owner gives none, every table load
  // below quietly ends with nothing allocated.
  bufferPool = BufferPoolOf(owner);
  CopyStreamPath(keyPath, path);
  // The stream class answers basic-support and default-value queries from this block, so it
  // always shows the item's range and default as they are now.
  membersLists[0].MembersHeader = {KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1,
                                   0};
  // The members lists point into this object's own fields, so later changes to stepping or
  // defaultValue show up without rebuilding the descriptors.
  membersLists[0].Members = &stepping;
  membersLists[1].MembersHeader = {KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1,
                                   KSPROPERTY_MEMBER_FLAG_DEFAULT};
  membersLists[1].Members = &defaultValue;
  values.PropTypeSet = {KSPROPTYPESETID_General, VT_I4, 0};
  values.MembersListCount = 2;
  values.MembersList = membersLists;
  // The range is 0 to 100 in steps of 1 until registry values replace it.
  stepping.SteppingDelta = 1;
  stepping.Bounds.SignedMinimum = 0;
  stepping.Bounds.SignedMaximum = 100;
  item.PropertyId = propertyId;
  item.GetPropertyHandler = KsHandlerSupported(true);
  item.SetPropertyHandler = KsHandlerSupported(true);
  item.Values = &values;
  item.SerializedSize = sizeof(ULONG);
}

PropertyItem::~PropertyItem() {
  // Client keys are closed first because CloseClientKeys still needs the owner's registry
  // interface; the frees after it only touch this item's pool blocks.
  CloseClientKeys();
  FreeAutoLists();
  FreeValueTable();
  FreeRules();
}

NTSTATUS PropertyItem::QueryClassInterface(REFGUID iid, void** result) {
  if (IsEqualGuid(iid, IID_IPropertyItem)) return AnswerInterface<IPropertyItem>(this, result);
  return UnknownBase::QueryInterface(iid, result);
}

// ---- Requests -----------------------------------------------------------------------------------
NTSTATUS PropertyItem::HandleGetRequest(PHW_STREAM_REQUEST_BLOCK request) {
  PSTREAM_PROPERTY_DESCRIPTOR descriptor = request->CommandData.PropertyInfo;
  // A request for another property id is refused before GetProperty sees it.
  if (descriptor->Property->Id != propertyId) return STATUS_NOT_SUPPORTED;
  ULONG bytes = 0;
  NTSTATUS status =
      GetProperty(descriptor->Property, descriptor->PropertyInfo, descriptor->PropertyInputSize,
                  descriptor->PropertyOutputSize, &bytes);
  // The byte count is reported even when GetProperty fails.
  request->ActualBytesTransferred = bytes;
  return status;
}

NTSTATUS PropertyItem::HandleSetRequest(PHW_STREAM_REQUEST_BLOCK request) {
  PSTREAM_PROPERTY_DESCRIPTOR descriptor = request->CommandData.PropertyInfo;
  if (descriptor->Property->Id != propertyId) return STATUS_NOT_SUPPORTED;
  ULONG bytes = 0;
  return SetProperty(descriptor->Property, descriptor->PropertyInfo, descriptor->PropertyInputSize,
                     descriptor->PropertyOutputSize, &bytes);
}

// This item's own SetProperty and GetProperty refuse every request and report zero bytes.
NTSTATUS PropertyItem::SetProperty(PKSPROPERTY, PVOID, ULONG, ULONG, PULONG bytes) {
  *bytes = 0;
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS PropertyItem::GetProperty(PKSPROPERTY, PVOID, ULONG, ULONG, PULONG bytes) {
  *bytes = 0;
  return STATUS_NOT_SUPPORTED;
}

// Reporting the request as not handled makes RestoreLastValue fall back to SetControlValue.
NTSTATUS PropertyItem::RestoreSpecial(ULONG, BOOLEAN* handled) {
  *handled = FALSE;
  return STATUS_SUCCESS;
}

ULONG PropertyItem::Capabilities() const {
  // With SupportAuto set the item reports auto and manual flags together; otherwise it reports
  // manual only.
  return supportAuto != 0
             ? KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO | KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL
             : KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
}

// ---- Loading ------------------------------------------------------------------------------------
NTSTATUS PropertyItem::LoadItemSettings() {
  HeldInterface<ICamera> registry(owner, IID_ICamera);
  if (!registry) return registry.status();
  CameraKey key(owner, keyPath);
  if (!key.IsOpen()) return key.status();
  PropertyKey values(bufferPool, key.handle());
  // Range values missing from the key leave the constructor's or an earlier load's values in
  // place.
  values.ReadSigned(u"MaxValue", &stepping.Bounds.SignedMaximum);
  values.ReadSigned(u"MinValue", &stepping.Bounds.SignedMinimum);
  values.ReadNumber(u"Step", &stepping.SteppingDelta);
  // Only DefaultValue decides whether loading succeeds; every other value here is optional.
  NTSTATUS status = values.ReadSigned(u"DefaultValue", &defaultValue);
  values.ReadByte(u"EnableSwControl", &enableSwControl);
  values.ReadNumber(u"DefaultFlags", &defaultFlags);
  // With no saved last value or flags, the item restores its defaults.
  if (!NT_SUCCESS(values.ReadSigned(u"LastValue", &lastValue))) lastValue = defaultValue;
  if (!NT_SUCCESS(values.ReadNumber(u"LastFlags", &lastFlags))) lastFlags = defaultFlags;
  // A missing default returns after the last values are set but before the automatic settings and
  // rules are loaded.
  if (!NT_SUCCESS(status)) return status;
  // Errors from the automatic settings are not passed on; the result is that of loading the change
  // rules.
  LoadAutoSettings(key.handle(), registry.get());
  return LoadChangeRules(key.handle(), registry.get());
}

NTSTATUS PropertyItem::LoadAutoSettings(HANDLE key, ICamera* registry) {
  PropertyKey values(bufferPool, key);
  ULONG support = 0;
  // Only a SupportAuto of exactly 1 turns on the automatic mode; any other value leaves
  // supportAuto, hwAutoOff and the lists as an earlier load left them.
  if (NT_SUCCESS(values.ReadNumber(u"SupportAuto", &support)) && support == 1) {
    supportAuto = 1;
    hwAutoOff = 1;
    values.ReadNumber(u"AutoControlMode", &autoControlMode);
    // Lists from an earlier load, such as before a format change, are freed before new ones are
    // read.
    FreeAutoLists();
    // Allocate zeroes the block, so a list value that is absent stays a null list with count 0.
    autoLists = static_cast<AutoRegisterLists*>(Allocate(sizeof(AutoRegisterLists)));
    if (autoLists == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    struct ListValue {
      PCWSTR name;
      RegisterListEntry** list;
      ULONG* count;
    };
    const ListValue lists[] = {
        {u"CamRegEnableAuto", &autoLists->sensorEnable, &autoLists->sensorEnableCount},
        {u"CamRegDisableAuto", &autoLists->sensorDisable, &autoLists->sensorDisableCount},
        {u"UsbRegEnableAuto", &autoLists->bridgeEnable, &autoLists->bridgeEnableCount},
        {u"UsbRegDisableAuto", &autoLists->bridgeDisable, &autoLists->bridgeDisableCount},
    };
    for (const ListValue& list : lists) {
      // Only running out of memory stops the load; a list that is missing or unreadable is
      // skipped.
      if (values.ReadList(list.name, list.list, list.count) == STATUS_INSUFFICIENT_RESOURCES)
        return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  // The mapping is read even when the key has no automatic mode.
  return LoadMapping(key, registry);
}

NTSTATUS PropertyItem::LoadMapping(HANDLE key, ICamera* registry) {
  PropertyKey values(bufferPool, key);
  values.ReadNumber(u"MapMethod", &mapMethod);
  // A missing MapMethod keeps the method from an earlier load; any method other than these two
  // loads no mapping.
  if (mapMethod != kMapToRegister && mapMethod != kMapByTable) return STATUS_SUCCESS;
  // The value may hold up to 16 bytes, but only the first is used as the register index.
  UCHAR related[16];
  ULONG length = sizeof related;
  const bool haveRelated = NT_SUCCESS(values.ReadBytes(u"RelatedRegister", related, &length));
  if (mapMethod == kMapToRegister) {
    if (!haveRelated) return STATUS_SUCCESS;
    // An empty value leaves relatedRegister unchanged.
    if (length != 0) relatedRegister = related[0];
    values.ReadNumber(u"RelateUsbRegister", &relateUsbRegister);
    return STATUS_SUCCESS;
  }
  if (haveRelated) {
    if (length != 0) {
      relatedRegister = related[0];
      // Only table mode records that a related register exists; GetControlValue then reads the
      // register and maps it back to a row.
      hasRelatedRegister = 1;
    }
    values.ReadNumber(u"RelateUsbRegister", &relateUsbRegister);
  }
  ULONG rows = 0;
  // Without NumberOfValues the table from an earlier load stays.
  if (!NT_SUCCESS(values.ReadNumber(u"NumberOfValues", &rows))) return STATUS_SUCCESS;
  FreeValueTable();
  // A count of zero or one above kMaxValueRows leaves no table at all, since the old one was just
  // freed.
  if (rows == 0 || rows > kMaxValueRows) return STATUS_SUCCESS;
  // With rows at most 1024 the size product cannot overflow a ULONG.
  valueTable = static_cast<ValueMapEntry*>(Allocate(rows * sizeof(ValueMapEntry)));
  if (valueTable == nullptr) return STATUS_SUCCESS;
  valueCount = rows;
  // Every subkey but "FullSpeed" is one row, in enumeration order, until the table is full; a row
  // whose key cannot be opened stays empty.
  WCHAR name[kRegistryPathChars];
  ULONG row = 0;
  // Example: subkeys "FullSpeed", "Low", "High" with NumberOfValues 2 give row 0 from Low and row
  // 1 from High; a failed enumeration of one index is skipped, not taken as the end.
  for (ULONG index = 0; row < valueCount; ++index) {
    NTSTATUS status = registry->EnumerateSubkeyName(key, index, name, sizeof name);
    if (status == STATUS_NO_MORE_ENTRIES) break;
    if (!NT_SUCCESS(status) || IsFullSpeedName(name)) continue;
    // The row is taken before its key is opened, so a row whose key fails stays zeroed: minValue
    // and maxValue are both 0, it matches only the value 0 and writes nothing.
    ValueMapEntry& entry = valueTable[row++];
    HANDLE rowKey = nullptr;
    if (!NT_SUCCESS(registry->OpenKey(key, KEY_ALL_ACCESS, name, &rowKey))) continue;
    PropertyKey rowValues(bufferPool, rowKey);
    rowValues.ReadList(u"UsbRegisters", &entry.bridgeList, &entry.bridgeCount);
    rowValues.ReadList(u"CamRegisters", &entry.sensorList, &entry.sensorCount);
    // A single Value makes an exact-match row (min equals max); otherwise the row covers MinValue
    // up to but not including MaxValue.
    if (NT_SUCCESS(rowValues.ReadSigned(u"Value", &entry.minValue))) {
      entry.maxValue = entry.minValue;
    } else {
      rowValues.ReadSigned(u"MinValue", &entry.minValue);
      rowValues.ReadSigned(u"MaxValue", &entry.maxValue);
    }
    registry->CloseKey(rowKey);
  }
  return STATUS_SUCCESS;
}

namespace {

// Calls read(values, name) for every subkey of the key's subkey `rules` that opens.
template <class Read>
void ForEachRuleKey(ICamera* registry, IBufferPool* pool, HANDLE key, PCWSTR rules, Read read) {
  HANDLE rulesKey = nullptr;
  // A missing rules subkey means there are no rules of that kind.
  if (!NT_SUCCESS(registry->OpenKey(key, KEY_ALL_ACCESS, rules, &rulesKey))) return;
  WCHAR name[kRegistryPathChars];
  for (ULONG index = 0;; ++index) {
    NTSTATUS status = registry->EnumerateSubkeyName(rulesKey, index, name, sizeof name);
    if (status == STATUS_NO_MORE_ENTRIES) break;
    HANDLE ruleKey = nullptr;
    if (!NT_SUCCESS(status) ||
        !NT_SUCCESS(registry->OpenKey(rulesKey, KEY_ALL_ACCESS, name, &ruleKey)))
      continue;
    // The rule key closes as soon as read returns, and name is reused on the next pass, so read
    // must copy anything it keeps.
    read(PropertyKey(pool, ruleKey), name);
    registry->CloseKey(ruleKey);
  }
  registry->CloseKey(rulesKey);
}

}  // namespace

NTSTATUS PropertyItem::LoadChangeRules(HANDLE key, ICamera* registry) {
  ForEachRuleKey(registry, bufferPool, key, u"FormatChange",
                 [&](const PropertyKey& values, PCWSTR name) {
                   // Rules are zeroed, so an absent Width or Height reads as 0, which
                   // OnFormatChange takes as any size.
                   auto* rule = static_cast<FormatChangeRule*>(Allocate(sizeof(FormatChangeRule)));
                   if (rule == nullptr) return;
                   values.ReadNumber(u"Width", &rule->width);
                   values.ReadNumber(u"Height", &rule->height);
                   values.ReadSigned(u"MinValue", &rule->minValue);
                   values.ReadSigned(u"MaxValue", &rule->maxValue);
                   values.ReadSigned(u"DefaultValue", &rule->defaultValue);
                   values.ReadByte(u"Set2LastValue", &rule->set2LastValue);
                   // A rule key that also describes an automatic mode or a mapping replaces the
                   // item's own configuration while it is in force.
                   if (values.Exists(u"SupportAuto") || values.Exists(u"RelatedRegister") ||
                       values.Exists(u"NumberOfValues")) {
                     // If CopyName fails, the rule is kept without an alternate configuration.
                     rule->subkeyName = CopyName(name);
                   }
                   // Rules are prepended, so subkeys enumerated later come first in the list and
                   // win in OnFormatChange, which takes the first match.
                   if (!PrependRule(&formatRules, rule)) {
                     Free(rule->subkeyName);
                     Free(rule);
                   }
                 });
  ForEachRuleKey(
      registry, bufferPool, key, u"PropertyChange", [&](const PropertyKey& values, PCWSTR) {
        auto* rule = static_cast<PropertyChangeRule*>(Allocate(sizeof(PropertyChangeRule)));
        if (rule == nullptr) return;
        values.ReadNumber(u"SetId", &rule->setId);
        values.ReadNumber(u"PropertyId", &rule->propertyId);
        values.ReadNumber(u"Width", &rule->width);
        values.ReadNumber(u"Height", &rule->height);
        values.ReadSigned(u"MinValueChange", &rule->minValueChange);
        values.ReadSigned(u"MaxValueChange", &rule->maxValueChange);
        values.ReadSigned(u"MinValue", &rule->minValue);
        values.ReadSigned(u"MaxValue", &rule->maxValue);
        values.ReadByte(u"Set2LastValue", &rule->set2LastValue);
        values.ReadSigned(u"DefaultValue", &rule->defaultValue);
        if (!PrependRule(&propertyRules, rule)) Free(rule);
      });
  return STATUS_SUCCESS;
}

bool PropertyItem::PrependRule(PointerList** rules, void* rule) {
  // The list is made on first use; on failure to create it or to prepend, the caller frees the
  // rule.
  if (*rules == nullptr) *rules = PointerList::Create(bufferPool);
  return *rules != nullptr && NT_SUCCESS((*rules)->Prepend(rule));
}

PWSTR PropertyItem::CopyName(PCWSTR name) {
  ULONG length = 0;
  while (length + 1 < kRegistryPathChars && name[length] != 0) ++length;
  // Example: "VGA" gives length 3, four WCHARs are allocated and three copied; the fourth is 0
  // because Allocate zeroes the block.
  auto* copy = static_cast<PWSTR>(Allocate((length + 1) * sizeof(WCHAR)));
  if (copy != nullptr) memcpy(copy, name, length * sizeof(WCHAR));
  return copy;
}

bool PropertyItem::IsFullSpeedName(PCWSTR name) {
  static constexpr WCHAR kFullSpeed[] = u"FullSpeed";
  // The loop compares all ten units, terminator included, ignoring ASCII case; "fullspeed"
  // matches, while "FullSpeedX" fails at the terminator and a shorter name fails at its own
  // terminator before anything past it is read.
  for (ULONG at = 0; at < sizeof kFullSpeed / sizeof(WCHAR); ++at) {
    WCHAR unit = name[at];
    if (unit >= u'a' && unit <= u'z') unit = static_cast<WCHAR>(unit - u'a' + u'A');
    WCHAR expected = kFullSpeed[at];
    if (expected >= u'a' && expected <= u'z') expected = static_cast<WCHAR>(expected - u'a' + u'A');
    if (unit != expected) return false;
  }
  return true;
}

// ---- Registers ----------------------------------------------------------------------------------
NTSTATUS PropertyItem::ApplyList(const RegisterListEntry* list, ULONG count, BOOLEAN toBridge) {
  // An empty list succeeds without fetching the register interface.
  if (list == nullptr || count == 0) return STATUS_SUCCESS;
  HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
  if (!access) return access.status();
  return registers::RunRegisterList(access.get(), list, count, toBridge);
}

NTSTATUS PropertyItem::ReadRelatedRegister(UCHAR* value) {
  HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
  if (!access) return access.status();
  if (relateUsbRegister != 0) {
    ULONG count = 1;
    // The bridge read is asked for exactly one byte.
    return access->ReadBridge(relatedRegister, value, &count);
  }
  return access->ReadSensor(relatedRegister, value);
}

NTSTATUS PropertyItem::ApplyValue(LONG value) {
  if (mapMethod == kMapToRegister) {
    HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
    if (!access) return access.status();
    // In direct-register mode only the low byte is written; 300 becomes 0x2C.
    const UCHAR byte = static_cast<UCHAR>(value & 0xFF);
    return relateUsbRegister != 0 ? access->WriteBridge(relatedRegister, byte)
                                  : access->WriteSensor(relatedRegister, byte);
  }
  // Table mode without a table writes nothing and still succeeds.
  if (valueTable == nullptr) return STATUS_SUCCESS;
  for (ULONG row = 0; row < valueCount; ++row) {
    const ValueMapEntry& entry = valueTable[row];
    // Rows are tried in order and the first match wins; example rows [0, 50) and 50 exactly: 49
    // takes row 0, 50 takes row 1 and 51 matches neither.
    const bool matches = entry.minValue == entry.maxValue
                             ? value == entry.minValue
                             : entry.minValue <= value && value < entry.maxValue;
    if (!matches) continue;
    NTSTATUS status = ApplyList(entry.sensorList, entry.sensorCount, FALSE);
    // The result is the bridge list's when the row has one, otherwise the sensor list's.
    if (entry.bridgeCount != 0) status = ApplyList(entry.bridgeList, entry.bridgeCount, TRUE);
    return status;
  }
  // A value that falls in no row is refused, and the cached value stays as it was.
  return STATUS_INVALID_PARAMETER;
}

// The sensor's list, then the bridge's when it has one: the automatic mode's enable or disable
// pair.
NTSTATUS PropertyItem::ApplyAutoPair(const RegisterListEntry* sensorList, ULONG sensorCount,
                                     const RegisterListEntry* bridgeList, ULONG bridgeCount) {
  NTSTATUS status = ApplyList(sensorList, sensorCount, FALSE);
  if (bridgeCount != 0) status = ApplyList(bridgeList, bridgeCount, TRUE);
  return status;
}

NTSTATUS PropertyItem::ApplyAutoOn() {
  if (autoLists == nullptr) return STATUS_SUCCESS;
  return ApplyAutoPair(autoLists->sensorEnable, autoLists->sensorEnableCount,
                       autoLists->bridgeEnable, autoLists->bridgeEnableCount);
}

NTSTATUS PropertyItem::ApplyAutoOff() {
  if (autoLists == nullptr) return STATUS_SUCCESS;
  return ApplyAutoPair(autoLists->sensorDisable, autoLists->sensorDisableCount,
                       autoLists->bridgeDisable, autoLists->bridgeDisableCount);
}

// ---- Values -------------------------------------------------------------------------------------
NTSTATUS PropertyItem::SetControlValue(LONG value, ULONG flags) {
  const LONG oldValue = currentValue;
  const ULONG oldFlags = currentFlags;
  NTSTATUS status = STATUS_SUCCESS;
  // Three paths: no automatic mode writes the value directly, auto flags write it and then switch
  // the mode, and manual flags leave the automatic mode first.
  if (supportAuto == 0) {
    status = ApplyValue(value);
  } else if (IsAutoFlags(flags)) {
    status = ApplyValue(value);
    // The very first set switches the automatic mode on even when its value could not be
    // written: the hardware then decides the value anyway.
    if (NT_SUCCESS(status) || currentFlags == kNoFlagsYet) {
      // With software control, hardware auto is kept off (the disable lists) and hwAutoOff records
      // that.
      if (enableSwControl != 0) {
        status = ApplyAutoOff();
        hwAutoOff = 1;
      } else {
        status = ApplyAutoOn();
        hwAutoOff = 0;
      }
    }
  } else {
    // Leaving auto for manual first applies the disable lists; if that fails, neither the value
    // nor the flags change.
    if (IsAutoFlags(currentFlags)) status = ApplyAutoOff();
    if (NT_SUCCESS(status)) {
      // The new flags are stored before the value is handled, so GetControlValue below returns
      // them unchanged.
      currentFlags = flags;
      if (autoControlMode == 0 || hwAutoOff == 1) {
        status = ApplyValue(value);
      } else if (value == 255 && flags == KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL) {
        status = ApplyValue(255);
      } else {
        // Leaving the hardware's automatic mode keeps the value it arrived at.
        status = GetControlValue(&value, &flags);
      }
      // From here the hardware's automatic mode counts as off, so later reads in direct-register
      // mode answer from the cache.
      hwAutoOff = 1;
      if (NT_SUCCESS(status)) status = ApplyAutoOff();
    }
  }
  if (NT_SUCCESS(status)) {
    currentValue = value;
    currentFlags = flags;
  }
  // Persisting runs whatever the status, but it writes only if the cached value or flags actually
  // changed.
  PersistIfChanged(oldValue, oldFlags);
  return status;
}

NTSTATUS PropertyItem::GetControlValue(LONG* value, ULONG* flags) {
  const LONG oldValue = currentValue;
  const ULONG oldFlags = currentFlags;
  NTSTATUS status = STATUS_SUCCESS;
  if (mapMethod == kMapToRegister) {
    // The cache is trusted only after a first set with hardware auto off; otherwise the hardware
    // may have moved the value, so the register is read.
    if (currentFlags != kNoFlagsYet && hwAutoOff == 1) {
      *value = currentValue;
    } else {
      UCHAR byte = 0;
      status = ReadRelatedRegister(&byte);
      // The register byte, 0 to 255, becomes both the answer and the cached value.
      if (NT_SUCCESS(status)) *value = currentValue = byte;
    }
  } else if (hasRelatedRegister == 0) {
    *value = currentValue;
  } else {
    UCHAR byte = 0;
    status = ReadRelatedRegister(&byte);
    if (NT_SUCCESS(status)) {
      // With a related register but no rows, the cached value is answered, although the register
      // was still read.
      if (valueTable == nullptr || valueCount == 0) {
        *value = currentValue;
      } else {
        *value = currentValue = valueTable[RowNearestRegister(byte)].minValue;
      }
    }
  }
  *flags = currentFlags;
  // A read that changed the cached value is persisted like a set.
  PersistIfChanged(oldValue, oldFlags);
  return status;
}

// The row whose list writes the related register closest to what it holds now; the first row when
// none writes it.
ULONG PropertyItem::RowNearestRegister(UCHAR registerValue) const {
  // Example: rows writing the related register with 0x20 and 0x40 under mask 0xFF while it holds
  // 0x38 give distances 0x18 and 0x08, so row 1 wins; only a row's first entry for that register
  // counts.
  ULONG best = 0;
  // A distance must be below 255 to count, so row 0 stays the answer when no row writes the
  // register.
  ULONG bestDistance = 255;
  for (ULONG row = 0; row < valueCount; ++row) {
    const ValueMapEntry& entry = valueTable[row];
    const RegisterListEntry* list = relateUsbRegister != 0 ? entry.bridgeList : entry.sensorList;
    const ULONG count = relateUsbRegister != 0 ? entry.bridgeCount : entry.sensorCount;
    for (ULONG at = 0; list != nullptr && at < count; ++at) {
      if (list[at].registerIndex != relatedRegister) continue;
      const int written = list[at].value & list[at].mask;
      const int held = registerValue & list[at].mask;
      const ULONG distance = static_cast<ULONG>(written > held ? written - held : held - written);
      if (distance < bestDistance) {
        best = row;
        bestDistance = distance;
      }
      break;
    }
  }
  return best;
}

void PropertyItem::PersistIfChanged(LONG oldValue, ULONG oldFlags) {
  // Before RestoreLastValue sets initialized, nothing is written, so loading and restoring do not
  // rewrite the saved values.
  if ((currentValue == oldValue && currentFlags == oldFlags) || initialized == 0) return;
  // inChange brackets the save so SaveLastValue writes only when called from here.
  inChange = 1;
  SaveLastValue();
  inChange = 0;
}

NTSTATUS PropertyItem::SaveLastValue() {
  if (owner == nullptr) return STATUS_INVALID_PARAMETER;
  if (initialized == 0 || inChange == 0) return STATUS_SUCCESS;
  HeldInterface<ICamera> registry(owner, IID_ICamera);
  if (!registry) return registry.status();
  CameraKey key(owner, keyPath);
  if (!key.IsOpen()) return key.status();
  // The signed value is stored as the DWORD of the same bits, so -1 is stored as 0xFFFFFFFF.
  ULONG value = static_cast<ULONG>(currentValue);
  ULONG flags = currentFlags;
  registry->SetValue(key.handle(), u"LastValue", REG_DWORD, &value, sizeof value);
  // Only the LastFlags write decides the result, and lastValue and lastFlags follow the cache even
  // if a write failed.
  NTSTATUS status = registry->SetValue(key.handle(), u"LastFlags", REG_DWORD, &flags, sizeof flags);
  lastValue = currentValue;
  lastFlags = currentFlags;
  return status;
}

// A last value that cannot be applied (one outside every row of the table) is refused, but the
// item still persists the changes that follow: the user's next value replaces the bad one.
NTSTATUS PropertyItem::RestoreLastValue() {
  BOOLEAN handled = FALSE;
  NTSTATUS status = RestoreSpecial(propertyId, &handled);
  if (handled == FALSE) status = SetControlValue(lastValue, lastFlags);
  // initialized is set whatever the restore returned, so later changes are always persisted.
  initialized = 1;
  return status;
}

// ---- Change notices -----------------------------------------------------------------------------
NTSTATUS PropertyItem::OnChange(ChangeNotice* notice) {
  if (notice == nullptr || notice->data == nullptr) return STATUS_INVALID_PARAMETER;
  // A notice with both bits set is handled only as a format change.
  if ((notice->kind & kChangeNoticeFormat) != 0) return OnFormatChange(notice);
  if ((notice->kind & kChangeNoticeProperty) != 0) return OnPropertyChange(notice);
  return STATUS_SUCCESS;
}

NTSTATUS PropertyItem::ReloadAutoSettings(PCWSTR formatSubkey) {
  WCHAR path[kRegistryPathChars];
  WCHAR rules[kRegistryPathChars];
  // With no subkey the item's own key is read again, undoing an alternate configuration.
  PCWSTR keyToRead = keyPath;
  if (formatSubkey != nullptr) {
    // Example: subkey "VGA" reads keyPath\FormatChange\VGA; a path that does not fit is refused.
    if (!ComposeStreamPath(rules, keyPath, u"FormatChange") ||
        !ComposeStreamPath(path, rules, formatSubkey))
      return STATUS_INVALID_PARAMETER;
    keyToRead = path;
  }
  HeldInterface<ICamera> registry(owner, IID_ICamera);
  if (!registry) return registry.status();
  CameraKey key(owner, keyToRead);
  if (!key.IsOpen()) return key.status();
  // Only the automatic settings and the mapping are reloaded; the range, the last values and the
  // rules stay.
  return LoadAutoSettings(key.handle(), registry.get());
}

NTSTATUS PropertyItem::OnFormatChange(ChangeNotice* notice) {
  if (formatRules == nullptr || formatRules->count == 0) return STATUS_SUCCESS;
  LONG value = 0;
  ULONG flags = 0;
  // The current value is read first so that a rule with Set2LastValue can carry it into the new
  // format.
  NTSTATUS status = GetControlValue(&value, &flags);
  const auto* range = static_cast<const KS_DATARANGE_VIDEO*>(notice->data);
  const LONG width = range->VideoInfoHeader.bmiHeader.biWidth;
  const LONG height = range->VideoInfoHeader.bmiHeader.biHeight;
  // Heights can be negative for top-down frames, so both sizes are made positive; -480 counts as
  // 480.
  const ULONG frameWidth = static_cast<ULONG>(width < 0 ? -width : width);
  const ULONG frameHeight = static_cast<ULONG>(height < 0 ? -height : height);
  FormatChangeRule* match = nullptr;
  formatRules->Rewind();
  while (auto* rule = static_cast<FormatChangeRule*>(formatRules->Next())) {
    // A zero width or height in a rule matches any size, and the first rule in list order wins.
    if ((rule->width == 0 || rule->width == frameWidth) &&
        (rule->height == 0 || rule->height == frameHeight)) {
      match = rule;
      break;
    }
  }
  if (match == nullptr) {
    // With no matching rule and no alternate loaded, nothing changes and the read's status is
    // returned.
    if (alternateLoaded == 0) return status;
    if (NT_SUCCESS(ReloadAutoSettings(nullptr))) alternateLoaded = 0;
    return SetControlValue(value, flags);
  }
  if (match->subkeyName != nullptr) {
    // alternateLoaded changes only when the reload succeeds, so a failed reload keeps the previous
    // state.
    if (NT_SUCCESS(ReloadAutoSettings(match->subkeyName))) alternateLoaded = 1;
  } else if (alternateLoaded != 0 && NT_SUCCESS(ReloadAutoSettings(nullptr))) {
    alternateLoaded = 0;
  }
  // A matching rule replaces the range and default that the stream class reports.
  stepping.Bounds.SignedMinimum = match->minValue;
  stepping.Bounds.SignedMaximum = match->maxValue;
  defaultValue = match->defaultValue;
  // Without Set2LastValue the new default and the item's default flags replace the current value
  // and flags.
  if (match->set2LastValue == 0) {
    value = match->defaultValue;
    flags = defaultFlags;
  }
  return SetControlValue(value, flags);
}

NTSTATUS PropertyItem::OnPropertyChange(ChangeNotice* notice) {
  if (propertyRules == nullptr || propertyRules->count == 0) return STATUS_SUCCESS;
  LONG value = 0;
  ULONG flags = 0;
  // The read's status is not checked; value and flags stay 0 if it fails.
  GetControlValue(&value, &flags);
  const auto* changed = static_cast<const KSPROPERTY_VIDEOPROCAMP_S*>(notice->data);
  const ULONG setIndex = SetIndexOf(changed->Property.Set);
  // The frame size the rules may name: that of the video pin's current format.
  HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
  if (!info) return info.status();
  ICaptureStream* stream = info->GetVideoStream();
  if (stream == nullptr) return STATUS_NOT_SUPPORTED;
  ULONG frameWidth = 0;
  ULONG frameHeight = 0;
  // Without a current format the frame size stays 0, so only rules that name no width and no
  // height can match.
  if (IVideoFormat* format = stream->GetCurrentFormat(kVideoStreamNumber)) {
    PKS_DATARANGE_VIDEO range = format->GetDataRange();
    if (range == nullptr) return STATUS_NOT_SUPPORTED;
    frameWidth = static_cast<ULONG>(range->VideoInfoHeader.bmiHeader.biWidth);
    frameHeight = static_cast<ULONG>(range->VideoInfoHeader.bmiHeader.biHeight);
  }
  // Only the two sets whose requests carry a value at offset 24 can drive another control.
  if (setIndex != kSetIndexVideoProcAmp && setIndex != kSetIndexCameraControl)
    return STATUS_SUCCESS;
  const LONG newValue = changed->Value;
  propertyRules->Rewind();
  while (auto* rule = static_cast<PropertyChangeRule*>(propertyRules->Next())) {
    // The changed value must lie in [minValueChange, maxValueChange); with [0, 10), 10 does not
    // match.
    if ((rule->width != 0 && rule->width != frameWidth) ||
        (rule->height != 0 && rule->height != frameHeight) || rule->setId != setIndex ||
        rule->propertyId != changed->Property.Id || newValue < rule->minValueChange ||
        newValue >= rule->maxValueChange)
      continue;
    stepping.Bounds.SignedMinimum = rule->minValue;
    stepping.Bounds.SignedMaximum = rule->maxValue;
    defaultValue = rule->defaultValue;
    // Only the value falls back to the rule's default; the current flags are kept.
    if (rule->set2LastValue == 0) value = rule->defaultValue;
    return SetControlValue(value, flags);
  }
  return STATUS_SUCCESS;
}

// ---- Storage ------------------------------------------------------------------------------------
void* PropertyItem::Allocate(ULONG size) {
  // Blocks come zeroed; every table and rule here relies on absent values reading as zero or null.
  if (bufferPool == nullptr) return nullptr;
  void* block = bufferPool->Allocate(NonPagedPool, size, kBufferPersistent);
  if (block != nullptr) memset(block, 0, size);
  return block;
}

void PropertyItem::Free(void* block) {
  // A null block, or an item without a pool, is ignored.
  if (block != nullptr && bufferPool != nullptr) bufferPool->Free(block);
}

void PropertyItem::FreeAutoLists() {
  if (autoLists == nullptr) return;
  registers::FreeRegisterList(bufferPool, &autoLists->sensorEnable, &autoLists->sensorEnableCount);
  registers::FreeRegisterList(bufferPool, &autoLists->bridgeEnable, &autoLists->bridgeEnableCount);
  registers::FreeRegisterList(bufferPool, &autoLists->sensorDisable,
                              &autoLists->sensorDisableCount);
  registers::FreeRegisterList(bufferPool, &autoLists->bridgeDisable,
                              &autoLists->bridgeDisableCount);
  Free(autoLists);
  // Clearing the pointer lets a later load or the destructor call this again.
  autoLists = nullptr;
}

void PropertyItem::FreeValueTable() {
  for (ULONG row = 0; valueTable != nullptr && row < valueCount; ++row) {
    registers::FreeRegisterList(bufferPool, &valueTable[row].bridgeList,
                                &valueTable[row].bridgeCount);
    registers::FreeRegisterList(bufferPool, &valueTable[row].sensorList,
                                &valueTable[row].sensorCount);
  }
  // Free is done even when the table is null, and the count is reset so ApplyValue and
  // RowNearestRegister see no rows.
  Free(valueTable);
  valueTable = nullptr;
  valueCount = 0;
}

void PropertyItem::FreeRules() {
  if (formatRules != nullptr) {
    // Format rules own their copied subkey names, so each name is freed with its rule.
    while (auto* rule = static_cast<FormatChangeRule*>(formatRules->PopFront())) {
      Free(rule->subkeyName);
      Free(rule);
    }
    formatRules->Delete();
    formatRules = nullptr;
  }
  if (propertyRules != nullptr) {
    while (void* rule = propertyRules->PopFront()) Free(rule);
    propertyRules->Delete();
    propertyRules = nullptr;
  }
}

void PropertyItem::CloseClientKeys() {
  // The registry interface is fetched only when at least one key is open.
  bool open = false;
  for (HANDLE key : clientKeys) open = open || key != nullptr;
  if (!open) return;
  HeldInterface<ICamera> registry(owner, IID_ICamera);
  for (HANDLE& key : clientKeys) {
    // If the interface cannot be fetched, the slots are still emptied without a close call.
    if (key != nullptr && registry) registry->CloseKey(key);
    key = nullptr;
  }
}
