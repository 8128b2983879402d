// IPropertySetList: the device's property sets, a child of the camera. The camera hands it the
// device property requests under its property lock, asks it for the set table, and has it save
// and restore every control around power changes; formats tell it when the format changed.
#pragma once

#include "core/buffer_pool.h"
#include "core/component.h"
#include "core/pointer_list.h"
#include "stream_class.h"

struct ChangeNotice;

class IPropertySetList : public IUnknown {
 public:
  virtual NTSTATUS HandleGetRequest(PHW_STREAM_REQUEST_BLOCK request) = 0;
  virtual NTSTATUS HandleSetRequest(PHW_STREAM_REQUEST_BLOCK request) = 0;
  // Stores the table pointer and returns the number of sets.
  virtual ULONG GetSetTable(KSPROPERTY_SET** table) = 0;
  virtual NTSTATUS SaveAll() = 0;
  virtual NTSTATUS RestoreAll() = 0;
  virtual NTSTATUS NotifyChange(ChangeNotice* notice) = 0;
  virtual NTSTATUS BuildSets() = 0;

 protected:
  ~IPropertySetList() = default;
};

class ICaptureControl;

// The one property-set list of a device, aggregated under the device root. Its sets are made once,
// from the subkeys of the model's "DeviceProperties" key, in the order VideoCompression,
// CameraControl, VideoProcAmp, VideoControl, CustomProperty; a model without that key has none.
class PropertySetList final : public Delegating<IPropertySetList, PropertySetList>,
                              public UnknownPart<PropertySetList> {
 public:
  // path: the "DeviceProperties" key below the device key; owner: the camera, uncounted.
  PropertySetList(PCWSTR path, ICaptureControl* owner, IUnknown* outerUnknown);
  ~PropertySetList();

  NTSTATUS QueryClassInterface(REFGUID iid, void** result);

  // IPropertySetList
  NTSTATUS HandleGetRequest(PHW_STREAM_REQUEST_BLOCK request) override;
  NTSTATUS HandleSetRequest(PHW_STREAM_REQUEST_BLOCK request) override;
  ULONG GetSetTable(KSPROPERTY_SET** table) override;
  NTSTATUS SaveAll() override;
  NTSTATUS RestoreAll() override;
  NTSTATUS NotifyChange(ChangeNotice* notice) override;
  NTSTATUS BuildSets() override;

  ULONG setCount = 0;
  KSPROPERTY_SET* setTable = nullptr;  // setCount entries, or null
  WCHAR keyPath[260];
  ICaptureControl* owner;       // no reference
  PointerList* sets = nullptr;  // the sets' UnknownBase pointers, one reference each, newest first
  IBufferPool* bufferPool;      // no reference

 private:
  NTSTATUS RouteRequest(PHW_STREAM_REQUEST_BLOCK request, bool set);
};
