// One control of the device (a brightness, an exposure, a video mode), described entirely by its
// registry key: range, step and default, an automatic mode with the registers that switch it, how
// a value becomes register writes, how the range follows the frame size or another control, and
// the user's last value, written back so that it survives a restart.
//
// PropertyItem holds all of that behaviour; the five variants (property_item_variants.h) add only
// the request structures and sizes of their set. Items are made and owned by a PropertySet.
#pragma once

#include "config/register_lists.h"
#include "config/registry_access.h"
#include "core/component.h"
#include "core/pointer_list.h"
#include "props/property_request.h"
#include "stream_class.h"

class ICamera;
class ICaptureControl;
struct ChangeNotice;

class IPropertyItem : public IUnknown {
 public:
  // The stream class's request blocks of a get or set; STATUS_NOT_SUPPORTED for another id.
  virtual NTSTATUS HandleGetRequest(PHW_STREAM_REQUEST_BLOCK request) = 0;
  virtual NTSTATUS HandleSetRequest(PHW_STREAM_REQUEST_BLOCK request) = 0;
  virtual PKSPROPERTY_ITEM GetItemDescriptor() = 0;
  virtual NTSTATUS SaveLastValue() = 0;
  virtual NTSTATUS RestoreLastValue() = 0;
  virtual NTSTATUS OnChange(ChangeNotice* notice) = 0;
  // Variant hook of RestoreLastValue: ids restored their own way (or never) set *handled.
  virtual NTSTATUS RestoreSpecial(ULONG propertyId, BOOLEAN* handled) = 0;
  virtual NTSTATUS Initialize() = 0;
  virtual NTSTATUS InitializeItem() = 0;
  virtual BOOLEAN IsAutoFlags(ULONG flags) = 0;
  // property: the request structure (inputSize bytes); propertyInfo: the reply (outputSize
  // bytes); *bytes: the bytes answered, or the size needed with the two size statuses.
  virtual NTSTATUS SetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                               ULONG outputSize, PULONG bytes) = 0;
  virtual NTSTATUS GetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                               ULONG outputSize, PULONG bytes) = 0;
  virtual NTSTATUS LoadItemSettings() = 0;
  virtual NTSTATUS LoadAutoSettings(HANDLE key, ICamera* registry) = 0;
  virtual NTSTATUS LoadChangeRules(HANDLE key, ICamera* registry) = 0;
  virtual NTSTATUS LoadMapping(HANDLE key, ICamera* registry) = 0;
  virtual NTSTATUS SetControlValue(LONG value, ULONG flags) = 0;
  virtual NTSTATUS GetControlValue(LONG* value, ULONG* flags) = 0;

 protected:
  ~IPropertyItem() = default;
};

// The registers that switch the hardware's own automatic control on and off.
struct AutoRegisterLists {
  ULONG sensorEnableCount;
  ULONG bridgeEnableCount;
  ULONG sensorDisableCount;
  ULONG bridgeDisableCount;
  RegisterListEntry* sensorEnable;
  RegisterListEntry* bridgeEnable;
  RegisterListEntry* sensorDisable;
  RegisterListEntry* bridgeDisable;
};

// One row of a value table: the values it covers and the registers it writes.
struct ValueMapEntry {
  LONG minValue;  // minValue == maxValue: the row covers that one value; else [min, max)
  LONG maxValue;
  ULONG bridgeCount;
  RegisterListEntry* bridgeList;
  ULONG sensorCount;
  RegisterListEntry* sensorList;
};

// A range (and maybe a whole automatic configuration) that follows the frame size.
struct FormatChangeRule {
  ULONG width;  // 0: any
  ULONG height;
  LONG minValue;
  LONG maxValue;
  LONG defaultValue;
  PWSTR subkeyName;  // the rule's key also holds an automatic configuration; or null
  UCHAR set2LastValue;
};

// A range that follows the value of another control.
struct PropertyChangeRule {
  ULONG setId;  // kSetIndex*
  ULONG propertyId;
  ULONG width;
  ULONG height;
  LONG minValueChange;  // the other control's value in [minValueChange, maxValueChange)
  LONG maxValueChange;
  LONG minValue;
  LONG maxValue;
  LONG defaultValue;
  UCHAR set2LastValue;
};

// The numbers by which change rules name the sets.
inline constexpr ULONG kSetIndexVideoProcAmp = 0;
inline constexpr ULONG kSetIndexCameraControl = 1;
inline constexpr ULONG kSetIndexVideoControl = 2;
inline constexpr ULONG kSetIndexVideoCompression = 3;
inline constexpr ULONG kSetIndexCustomProperty = 4;
inline constexpr ULONG kSetIndexUnknown = 0xFFFFFFFF;
ULONG SetIndexOf(const GUID& set);

// currentFlags until the first successful set.
inline constexpr ULONG kNoFlagsYet = 0xFFFFFFFF;
// "MapMethod": the value is written to the related register, or chosen by a table of rows.
inline constexpr ULONG kMapToRegister = 0;
inline constexpr ULONG kMapByTable = 1;

class PropertyItem : public Delegating<IPropertyItem, PropertyItem>,
                     public UnknownPart<PropertyItem> {
 public:
  // path: the item's key below the device key; owner: the camera, uncounted.
  PropertyItem(PCWSTR path, ICaptureControl* owner, ULONG propertyId);
  ~PropertyItem();

  NTSTATUS QueryClassInterface(REFGUID iid, void** result);

  // IPropertyItem
  NTSTATUS HandleGetRequest(PHW_STREAM_REQUEST_BLOCK request) override;
  NTSTATUS HandleSetRequest(PHW_STREAM_REQUEST_BLOCK request) override;
  PKSPROPERTY_ITEM GetItemDescriptor() override { return &item; }
  NTSTATUS SaveLastValue() override;
  NTSTATUS RestoreLastValue() override;
  NTSTATUS OnChange(ChangeNotice* notice) override;
  NTSTATUS RestoreSpecial(ULONG id, BOOLEAN* handled) override;
  NTSTATUS Initialize() override { return InitializeItem(); }
  NTSTATUS InitializeItem() override { return STATUS_SUCCESS; }
  BOOLEAN IsAutoFlags(ULONG) override { return FALSE; }
  NTSTATUS SetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                       PULONG bytes) override;
  NTSTATUS GetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                       PULONG bytes) override;
  NTSTATUS LoadItemSettings() override;
  NTSTATUS LoadAutoSettings(HANDLE key, ICamera* registry) override;
  NTSTATUS LoadChangeRules(HANDLE key, ICamera* registry) override;
  NTSTATUS LoadMapping(HANDLE key, ICamera* registry) override;
  NTSTATUS SetControlValue(LONG value, ULONG flags) override;
  NTSTATUS GetControlValue(LONG* value, ULONG* flags) override;

  NTSTATUS ApplyValue(LONG value);
  NTSTATUS ApplyAutoOn();
  NTSTATUS ApplyAutoOff();
  NTSTATUS ApplyAutoPair(const RegisterListEntry* sensorList, ULONG sensorCount,
                         const RegisterListEntry* bridgeList, ULONG bridgeCount);

  LONG SignedMinimum() const { return stepping.Bounds.SignedMinimum; }
  LONG SignedMaximum() const { return stepping.Bounds.SignedMaximum; }
  bool InRange(LONG value) const { return value >= SignedMinimum() && value <= SignedMaximum(); }
  // 3 (automatic and manual) with an automatic mode, else 2 (manual).
  ULONG Capabilities() const;
  // A get of the value into a reply of the sets' value layout (Value, Flags, Capabilities): the
  // value and flags when they could be read, the capabilities always.
  template <class Reply>
  NTSTATUS ReplyValue(PVOID propertyInfo, ULONG outputSize, PULONG bytes) {
    NTSTATUS status = STATUS_SUCCESS;
    if (ReplyTooShort(outputSize, sizeof(Reply), bytes, &status)) return status;
    auto* reply = static_cast<Reply*>(propertyInfo);
    LONG value = 0;
    ULONG flags = 0;
    status = GetControlValue(&value, &flags);
    if (NT_SUCCESS(status)) {
      reply->Value = value;
      reply->Flags = flags;
    }
    reply->Capabilities = Capabilities();
    *bytes = sizeof(Reply);
    return status;
  }
  // The save rule of a change: persisted at once once the last value has been restored.
  void PersistIfChanged(LONG oldValue, ULONG oldFlags);

  // Fields.
  ULONG relateUsbRegister = 0;
  IBufferPool* bufferPool = nullptr;  // no reference
  ICaptureControl* owner;             // no reference
  ULONG propertyId;
  WCHAR keyPath[kRegistryPathChars]{};
  KSPROPERTY_ITEM item{};
  KSPROPERTY_VALUES values{};
  KSPROPERTY_MEMBERSLIST membersLists[2]{};
  KSPROPERTY_STEPPING_LONG stepping{};
  LONG defaultValue = 50;
  ULONG defaultFlags = 0;
  UCHAR supportAuto = 0;
  LONG lastValue = 50;
  ULONG lastFlags = 0;
  UCHAR hwAutoOff = 1;
  LONG currentValue = 0;
  ULONG currentFlags = kNoFlagsYet;
  UCHAR initialized = 0;
  UCHAR inChange = 0;
  ULONG autoControlMode = 0;
  UCHAR hasRelatedRegister = 0;
  AutoRegisterLists* autoLists = nullptr;
  ULONG mapMethod = 0;
  UCHAR relatedRegister = 0;
  ULONG valueCount = 0;
  ValueMapEntry* valueTable = nullptr;
  PointerList* formatRules = nullptr;    // FormatChangeRule records, newest first
  PointerList* propertyRules = nullptr;  // PropertyChangeRule records, newest first
  UCHAR alternateLoaded = 0;
  UCHAR enableSwControl = 0;
  // Keys that registry requests of the private set opened, closed with the item.
  static constexpr ULONG kClientKeySlots = 8;
  HANDLE clientKeys[kClientKeySlots]{};

 private:
  NTSTATUS OnFormatChange(ChangeNotice* notice);
  NTSTATUS OnPropertyChange(ChangeNotice* notice);
  // Reloads the automatic configuration from the item's key, or from a FormatChange subkey.
  NTSTATUS ReloadAutoSettings(PCWSTR formatSubkey);
  NTSTATUS ApplyList(const RegisterListEntry* list, ULONG count, BOOLEAN toBridge);
  NTSTATUS ReadRelatedRegister(UCHAR* value);
  ULONG RowNearestRegister(UCHAR registerValue) const;
  bool PrependRule(PointerList** rules, void* rule);
  PWSTR CopyName(PCWSTR name);
  static bool IsFullSpeedName(PCWSTR name);
  void CloseClientKeys();
  void FreeAutoLists();
  void FreeValueTable();
  void FreeRules();

 protected:
  // Zero-filled blocks of the persistent kind, returned by the destructor.
  void* Allocate(ULONG size);
  void Free(void* block);
};
