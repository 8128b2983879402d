/*
 * Holds the items of one property set and routes the set's requests to them. LoadItems turns each
 * subkey of the set's registry key into an item through CreateItem and prepends it, so the list
 * runs newest first. A get or set request for this set's GUID is offered to the items in that
 * order until one answers with something other than STATUS_NOT_SUPPORTED. GetSetDescriptor copies
 * the items' KSPROPERTY_ITEM entries into one table, built once and then kept, so it must follow
 * LoadItems. SaveAll, RestoreAll and NotifyChange visit every item.
 */
#include "props/property_set.h"

#include <cstring>

#include "camera/camera_interfaces.h"
#include "core/held_interface.h"
#include "props/property_registry.h"
#include "stream/camera_link.h"

PropertySet::PropertySet(PCWSTR path, ICaptureControl* ownerInterface, const GUID& guid)
    : UnknownPart<PropertySet>(nullptr), owner(ownerInterface), setGuid(guid) {
  bufferPool = BufferPoolOf(owner);
  CopyStreamPath(keyPath, path);
  // descriptor.Set points into this object, so any copy of the descriptor is only valid while the
  // set lives.
  descriptor.Set = &setGuid;
}

// Drops the one reference held per item, then frees the item table only if it was allocated from
// the pool.
PropertySet::~PropertySet() {
  if (items != nullptr) {
    while (auto* item = static_cast<UnknownBase*>(items->PopFront())) item->Release();
    items->Delete();
  }
  if (descriptor.PropertyItem != nullptr && bufferPool != nullptr)
    bufferPool->Free(const_cast<KSPROPERTY_ITEM*>(descriptor.PropertyItem));
}

NTSTATUS PropertySet::QueryClassInterface(REFGUID iid, void** result) {
  if (IsEqualGuid(iid, IID_IPropertySet)) return AnswerInterface<IPropertySet>(this, result);
  return UnknownBase::QueryInterface(iid, result);
}

// The base makes no item and still succeeds, so LoadItems skips every subkey and a plain
// PropertySet stays empty.
NTSTATUS PropertySet::CreateItem(PCWSTR, ICaptureControl*, IUnknown*, ULONG, UnknownBase** result) {
  *result = nullptr;
  return STATUS_SUCCESS;
}

template <class Operation>
NTSTATUS PropertySet::ForEachItem(Operation operation) {
  NTSTATUS first = STATUS_SUCCESS;
  // The nodes are walked directly, not with the list's cursor: an item's work can reach this set
  // again (a format selected by a set request tells every item of the change).
  for (PointerListNode* node = items != nullptr ? items->head : nullptr; node != nullptr;
       node = node->next) {
    // A node whose object does not answer IPropertyItem is skipped.
    HeldInterface<IPropertyItem> item(static_cast<UnknownBase*>(node->item), IID_IPropertyItem);
    if (!item) continue;
    NTSTATUS status = operation(item.get());
    // With statuses success, A, B the answer is A.
    if (NT_SUCCESS(first) && !NT_SUCCESS(status)) first = status;
  }
  return first;
}

NTSTATUS PropertySet::RouteRequest(PHW_STREAM_REQUEST_BLOCK request, bool set) {
  PSTREAM_PROPERTY_DESCRIPTOR descriptor = request->CommandData.PropertyInfo;
  // Another set's GUID gets STATUS_NOT_SUPPORTED, so the caller goes on to its next set.
  if (!IsEqualGuid(descriptor->Property->Set, setGuid)) return STATUS_NOT_SUPPORTED;
  for (PointerListNode* node = items != nullptr ? items->head : nullptr; node != nullptr;
       node = node->next) {
    HeldInterface<IPropertyItem> item(static_cast<UnknownBase*>(node->item), IID_IPropertyItem);
    if (!item) continue;
    NTSTATUS status = set ? item->HandleSetRequest(request) : item->HandleGetRequest(request);
    // Any other status, failures included, is the answer; later items are not asked.
    if (status != STATUS_NOT_SUPPORTED) return status;
  }
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS PropertySet::HandleGetRequest(PHW_STREAM_REQUEST_BLOCK request) {
  return RouteRequest(request, false);
}
NTSTATUS PropertySet::HandleSetRequest(PHW_STREAM_REQUEST_BLOCK request) {
  return RouteRequest(request, true);
}

PKSPROPERTY_SET PropertySet::GetSetDescriptor() {
  // A nonzero PropertiesCount marks the table as built. With no items or no pool, the descriptor
  // goes out with no table.
  if (descriptor.PropertiesCount != 0 || items == nullptr || items->count == 0 ||
      bufferPool == nullptr)
    return &descriptor;
  auto* table = static_cast<KSPROPERTY_ITEM*>(bufferPool->Allocate(
      NonPagedPool, items->count * sizeof(KSPROPERTY_ITEM), kBufferPersistent));
  if (table == nullptr) return &descriptor;
  ULONG count = 0;
  // The count bound keeps the writes inside the table allocated for items->count entries.
  for (PointerListNode* node = items->head; node != nullptr && count < items->count;
       node = node->next) {
    HeldInterface<IPropertyItem> item(static_cast<UnknownBase*>(node->item), IID_IPropertyItem);
    // Items that do not answer IPropertyItem leave no entry, so count can end below items->count.
    if (item) memcpy(&table[count++], item->GetItemDescriptor(), sizeof(KSPROPERTY_ITEM));
  }
  descriptor.PropertyItem = table;
  descriptor.PropertiesCount = count;
  return &descriptor;
}

NTSTATUS PropertySet::SaveAll() {
  return ForEachItem([](IPropertyItem* item) { return item->SaveLastValue(); });
}
NTSTATUS PropertySet::RestoreAll() {
  return ForEachItem([](IPropertyItem* item) { return item->RestoreLastValue(); });
}

NTSTATUS PropertySet::NotifyChange(ChangeNotice* notice) {
  NTSTATUS last = STATUS_SUCCESS;
  // Every item is told. The answer is the status of the last item visited, the oldest one, not the
  // first failure.
  ForEachItem([&](IPropertyItem* item) { return last = item->OnChange(notice); });
  return last;
}

// Each subkey of the set's key is one item; on a full-speed bus an item's "FullSpeed" subkey, when
// there is one, describes it instead. A subkey that gives no item (no "PropertyId", or a
// description that does not load) is left out; the items made before and after it are kept.
NTSTATUS PropertySet::LoadItems() {
  // Without ICameraInfo the bus counts as high speed, and FullSpeed subkeys are not used.
  UCHAR highSpeed = 1;
  {
    HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
    if (info) highSpeed = info->IsHighSpeed();
  }
  HeldInterface<ICamera> registry(owner, IID_ICamera);
  if (!registry) return registry.status();
  CameraKey setKey(owner, keyPath);
  if (!setKey.IsOpen()) return setKey.status();
  WCHAR name[kRegistryPathChars];
  WCHAR itemPath[kRegistryPathChars];
  WCHAR fullSpeedPath[kRegistryPathChars];
  for (ULONG index = 0;; ++index) {
    NTSTATUS status = registry->EnumerateSubkeyName(setKey.handle(), index, name, sizeof name);
    // A failed enumeration skips only that index; the walk ends only at STATUS_NO_MORE_ENTRIES.
    if (status == STATUS_NO_MORE_ENTRIES) break;
    HANDLE itemKey = nullptr;
    if (!NT_SUCCESS(status) ||
        !NT_SUCCESS(registry->OpenKey(setKey.handle(), KEY_ALL_ACCESS, name, &itemKey)))
      continue;
    HANDLE describedBy = itemKey;
    HANDLE fullSpeedKey = nullptr;
    if (highSpeed == 0 &&
        NT_SUCCESS(registry->OpenKey(itemKey, KEY_ALL_ACCESS, u"FullSpeed", &fullSpeedKey)))
      describedBy = fullSpeedKey;
    ULONG propertyId = 0;
    const bool haveId =
        NT_SUCCESS(PropertyKey(bufferPool, describedBy).ReadNumber(u"PropertyId", &propertyId));
    // Both keys are closed before the item is made; the item gets a path, not a handle.
    if (fullSpeedKey != nullptr) registry->CloseKey(fullSpeedKey);
    registry->CloseKey(itemKey);
    if (!haveId || !ComposeStreamPath(itemPath, keyPath, name)) continue;
    PCWSTR path = itemPath;
    if (fullSpeedKey != nullptr) {
      // The path becomes "<set key>\<name>\FullSpeed", so the item reads the same key that gave
      // its id.
      if (!ComposeStreamPath(fullSpeedPath, itemPath, u"FullSpeed")) continue;
      path = fullSpeedPath;
    }
    UnknownBase* item = nullptr;
    status = CreateItem(path, owner, nullptr, propertyId, &item);
    if (!NT_SUCCESS(status)) {
      // An item whose Initialize failed is released, and its subkey is left out.
      if (item != nullptr) item->Release();
      continue;
    }
    if (item == nullptr) continue;
    if (items == nullptr) items = PointerList::Create(bufferPool);
    // Prepend puts the last enumerated subkey first in the list. If the list cannot be made or
    // extended, the item's reference is dropped.
    if (items == nullptr || !NT_SUCCESS(items->Prepend(item))) item->Release();
  }
  // Succeeds even when no subkey gave an item.
  return STATUS_SUCCESS;
}
