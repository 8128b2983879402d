#include "props/property_set_list.h"

#include <cstring>

#include "camera/camera_interfaces.h"
#include "core/held_interface.h"
#include "props/change_notice.h"
#include "props/property_item_variants.h"
#include "props/property_set.h"
#include "stream/camera_link.h"

namespace {

// The sets in the order they are made: a set exists when its subkey does.
struct SetDescription {
  PCWSTR subkey;
  const GUID* guid;
  PropertySet* (*make)(PCWSTR path, ICaptureControl* owner, const GUID& guid);
};

template <class Item>
PropertySet* MakeSet(PCWSTR path, ICaptureControl* owner, const GUID& guid) {
  return ConstructWithRetry<PropertySetOf<Item>>(path, owner, guid);
}

constexpr SetDescription kSets[] = {
    {u"VideoCompression", &PROPSETID_VIDCAP_VIDEOCOMPRESSION, MakeSet<VideoCompressionItem>},
    {u"CameraControl", &PROPSETID_VIDCAP_CAMERACONTROL, MakeSet<CameraControlItem>},
    {u"VideoProcAmp", &PROPSETID_VIDCAP_VIDEOPROCAMP, MakeSet<VideoProcAmpItem>},
    {u"VideoControl", &PROPSETID_VIDCAP_VIDEOCONTROL, MakeSet<VideoControlItem>},
    {u"CustomProperty", &PROPSETID_CustomProperty, MakeSet<CustomPropertyItem>},
};

// A set request's property header and the value that follows it, for the change notice; the
// request may be shorter than a value structure, and then the value reads as 0.
struct NoticeData {
  KSPROPERTY property;
  LONG value;
  UCHAR rest[12];
};
static_assert(sizeof(NoticeData) == sizeof(KSPROPERTY_VIDEOPROCAMP_S));

}  // namespace

PropertySetList::PropertySetList(PCWSTR path, ICaptureControl* ownerInterface,
                                 IUnknown* outerUnknown)
    : UnknownPart<PropertySetList>(outerUnknown),
      keyPath{},
      owner(ownerInterface),
      bufferPool(nullptr) {
  bufferPool = BufferPoolOf(owner);
  CopyStreamPath(keyPath, path);
  BuildSets();
}

PropertySetList::~PropertySetList() {
  if (sets != nullptr) {
    while (auto* set = static_cast<UnknownBase*>(sets->PopFront())) set->Release();
    sets->Delete();
  }
  if (setTable != nullptr && bufferPool != nullptr) bufferPool->Free(setTable);
}

NTSTATUS PropertySetList::QueryClassInterface(REFGUID iid, void** result) {
  if (IsEqualGuid(iid, IID_IPropertySetList))
    return AnswerInterface<IPropertySetList>(this, result);
  return UnknownBase::QueryInterface(iid, result);
}

NTSTATUS PropertySetList::BuildSets() {
  HeldInterface<ICamera> registry(owner, IID_ICamera);
  if (!registry) return STATUS_SUCCESS;
  CameraKey listKey(owner, keyPath);
  if (!listKey.IsOpen()) return STATUS_SUCCESS;
  WCHAR path[kRegistryPathChars];
  for (const SetDescription& description : kSets) {
    HANDLE setKey = nullptr;
    if (!NT_SUCCESS(
            registry->OpenKey(listKey.handle(), KEY_ALL_ACCESS, description.subkey, &setKey)))
      continue;
    registry->CloseKey(setKey);
    if (!ComposeStreamPath(path, keyPath, description.subkey)) continue;
    PropertySet* set = description.make(path, owner, *description.guid);
    if (set == nullptr) continue;
    UnknownBase* unknown = set;
    unknown->AddRef();
    if (!NT_SUCCESS(set->LoadItems())) {
      unknown->Release();
      continue;
    }
    if (sets == nullptr) sets = PointerList::Create(bufferPool);
    if (sets == nullptr || !NT_SUCCESS(sets->Prepend(unknown))) unknown->Release();
  }
  return STATUS_SUCCESS;
}

NTSTATUS PropertySetList::RouteRequest(PHW_STREAM_REQUEST_BLOCK request, bool set) {
  PSTREAM_PROPERTY_DESCRIPTOR descriptor = request->CommandData.PropertyInfo;
  NTSTATUS status = STATUS_NOT_SUPPORTED;
  if (descriptor == nullptr || descriptor->Property == nullptr ||
      descriptor->PropertyInputSize < sizeof(KSPROPERTY) ||
      (descriptor->PropertyInfo == nullptr && descriptor->PropertyOutputSize != 0)) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    for (PointerListNode* node = sets != nullptr ? sets->head : nullptr; node != nullptr;
         node = node->next) {
      HeldInterface<IPropertySet> entry(static_cast<UnknownBase*>(node->item), IID_IPropertySet);
      if (!entry) continue;
      status = set ? entry->HandleSetRequest(request) : entry->HandleGetRequest(request);
      if (status != STATUS_NOT_SUPPORTED) break;
    }
  }
  request->Status = status;
  return status;
}

NTSTATUS PropertySetList::HandleGetRequest(PHW_STREAM_REQUEST_BLOCK request) {
  return RouteRequest(request, false);
}

// After a set that succeeded every item hears of the new value, so that ranges that follow it
// move. The set is answered with its own status: the value is in force whatever another control
// made of the notice.
NTSTATUS PropertySetList::HandleSetRequest(PHW_STREAM_REQUEST_BLOCK request) {
  NTSTATUS status = RouteRequest(request, true);
  if (!NT_SUCCESS(status)) return status;
  PSTREAM_PROPERTY_DESCRIPTOR descriptor = request->CommandData.PropertyInfo;
  NoticeData data;
  memset(&data, 0, sizeof data);
  const ULONG size =
      descriptor->PropertyInputSize < sizeof data ? descriptor->PropertyInputSize : sizeof data;
  memcpy(&data, descriptor->Property, size);
  ChangeNotice notice = {kChangeNoticeSize, kChangeNoticeProperty, &data};
  NotifyChange(&notice);
  request->Status = status;
  return status;
}

// The stream class's table: the sets newest first, the private set always last.
ULONG PropertySetList::GetSetTable(KSPROPERTY_SET** table) {
  if (setTable == nullptr && sets != nullptr && sets->count != 0 && bufferPool != nullptr) {
    setTable = static_cast<KSPROPERTY_SET*>(bufferPool->Allocate(
        NonPagedPool, sets->count * sizeof(KSPROPERTY_SET), kBufferPersistent));
    if (setTable != nullptr) {
      ULONG count = 0;
      const KSPROPERTY_SET* custom = nullptr;
      for (PointerListNode* node = sets->head; node != nullptr; node = node->next) {
        HeldInterface<IPropertySet> entry(static_cast<UnknownBase*>(node->item), IID_IPropertySet);
        if (!entry) continue;
        const KSPROPERTY_SET* descriptor = entry->GetSetDescriptor();
        if (IsEqualGuid(*descriptor->Set, PROPSETID_CustomProperty)) {
          custom = descriptor;
          continue;
        }
        setTable[count++] = *descriptor;
      }
      if (custom != nullptr) setTable[count++] = *custom;
      setCount = count;
    }
  }
  *table = setTable;
  return setCount;
}

namespace {

// Runs the operation on every set; the first failure is the answer, but every set has its turn,
// so that one control whose value cannot be brought back does not keep the others from theirs.
template <class Operation>
NTSTATUS ForEachSet(PointerList* sets, Operation operation) {
  NTSTATUS first = STATUS_SUCCESS;
  for (PointerListNode* node = sets != nullptr ? sets->head : nullptr; node != nullptr;
       node = node->next) {
    HeldInterface<IPropertySet> entry(static_cast<UnknownBase*>(node->item), IID_IPropertySet);
    if (!entry) continue;
    NTSTATUS status = operation(entry.get());
    if (NT_SUCCESS(first) && !NT_SUCCESS(status)) first = status;
  }
  return first;
}

}  // namespace

NTSTATUS PropertySetList::SaveAll() {
  return ForEachSet(sets, [](IPropertySet* set) { return set->SaveAll(); });
}

NTSTATUS PropertySetList::RestoreAll() {
  return ForEachSet(sets, [](IPropertySet* set) { return set->RestoreAll(); });
}

NTSTATUS PropertySetList::NotifyChange(ChangeNotice* notice) {
  if (notice == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS last = STATUS_SUCCESS;
  ForEachSet(sets, [&](IPropertySet* set) { return last = set->NotifyChange(notice); });
  return last;
}
