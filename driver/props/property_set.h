// One property set of the device (proc-amp, camera control, video control, video compression or
// the private set): the items made from the subkeys of its registry key, the KSPROPERTY_SET the
// stream class routes by, and the routing of requests to the item that serves the id.
#pragma once

#include "props/property_item.h"

class IPropertySet : public IUnknown {
 public:
  virtual NTSTATUS HandleGetRequest(PHW_STREAM_REQUEST_BLOCK request) = 0;
  virtual NTSTATUS HandleSetRequest(PHW_STREAM_REQUEST_BLOCK request) = 0;
  virtual PKSPROPERTY_SET GetSetDescriptor() = 0;
  virtual NTSTATUS SaveAll() = 0;
  virtual NTSTATUS RestoreAll() = 0;
  virtual NTSTATUS NotifyChange(ChangeNotice* notice) = 0;
  virtual NTSTATUS LoadItems() = 0;
  // Makes one item of the set's kind (*result with one reference) and returns its Initialize
  // status; the base makes none.
  virtual NTSTATUS CreateItem(PCWSTR keyPath, ICaptureControl* owner, IUnknown* outer,
                              ULONG propertyId, UnknownBase** result) = 0;

 protected:
  ~IPropertySet() = default;
};

class PropertySet : public Delegating<IPropertySet, PropertySet>, public UnknownPart<PropertySet> {
 public:
  // path: the set's key below the device key; owner: the camera, uncounted.
  PropertySet(PCWSTR path, ICaptureControl* owner, const GUID& setGuid);
  ~PropertySet();

  NTSTATUS QueryClassInterface(REFGUID iid, void** result);

  NTSTATUS HandleGetRequest(PHW_STREAM_REQUEST_BLOCK request) override;
  NTSTATUS HandleSetRequest(PHW_STREAM_REQUEST_BLOCK request) override;
  PKSPROPERTY_SET GetSetDescriptor() override;
  NTSTATUS SaveAll() override;
  NTSTATUS RestoreAll() override;
  NTSTATUS NotifyChange(ChangeNotice* notice) override;
  NTSTATUS LoadItems() override;
  NTSTATUS CreateItem(PCWSTR keyPath, ICaptureControl* owner, IUnknown* outer, ULONG propertyId,
                      UnknownBase** result) override;

  // Fields.
  PointerList* items = nullptr;  // the items' UnknownBase pointers, one reference each
  ICaptureControl* owner;        // no reference
  KSPROPERTY_SET descriptor{};
  GUID setGuid;
  WCHAR keyPath[kRegistryPathChars]{};
  IBufferPool* bufferPool = nullptr;  // no reference

 private:
  // Runs the operation on every item, newest first; the first failure is the answer, but every
  // item has its turn.
  template <class Operation>
  NTSTATUS ForEachItem(Operation operation);
  NTSTATUS RouteRequest(PHW_STREAM_REQUEST_BLOCK request, bool set);
};

// The set of one item kind.
template <class Item>
class PropertySetOf final : public PropertySet {
 public:
  using PropertySet::PropertySet;
  NTSTATUS CreateItem(PCWSTR path, ICaptureControl* itemOwner, IUnknown*, ULONG propertyId,
                      UnknownBase** result) override {
    *result = nullptr;
    Item* item = ConstructWithRetry<Item>(path, itemOwner, propertyId);
    if (item == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    UnknownBase* unknown = item;
    unknown->AddRef();
    *result = unknown;
    return item->Initialize();
  }
};
