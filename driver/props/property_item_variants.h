// The five kinds of property item, one per property set: each knows the request structures, sizes
// and special ids of its set and leaves everything else to PropertyItem. None adds fields, so the
// item's own destructor is the whole of its destruction.
#pragma once

#include "props/property_item.h"

class ICaptureStream;
class IVideoFormat;

// A value with automatic and manual flags: the proc-amp and camera-control sets.
class ValueControlItem : public PropertyItem {
 public:
  using PropertyItem::PropertyItem;
  NTSTATUS InitializeItem() override;
  BOOLEAN IsAutoFlags(ULONG flags) override { return (flags & 1) != 0 ? TRUE : FALSE; }
  NTSTATUS SetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                       PULONG bytes) override;
  NTSTATUS GetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                       PULONG bytes) override;
};

class VideoProcAmpItem final : public ValueControlItem {
 public:
  using ValueControlItem::ValueControlItem;
};

class CameraControlItem final : public ValueControlItem {
 public:
  using ValueControlItem::ValueControlItem;
};

// Capabilities, the actual frame rate, the frame rates of a format and the mode (flips and the
// external trigger).
class VideoControlItem final : public PropertyItem {
 public:
  using PropertyItem::PropertyItem;
  NTSTATUS InitializeItem() override;
  NTSTATUS RestoreSpecial(ULONG id, BOOLEAN* handled) override;
  NTSTATUS SetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                       PULONG bytes) override;
  NTSTATUS GetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                       PULONG bytes) override;
  virtual NTSTATUS SetExternalTrigger(BOOLEAN enable);
  virtual NTSTATUS GetActualFrameRate(ULONG streamIndex, PVOID reply, PULONG bytes);
  virtual NTSTATUS GetFrameRates(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                                 ULONG outputSize, PULONG bytes);

 private:
  // Applies the flips as command values of the value table: on (1, 2) or off (0x80000001, ...).
  NTSTATUS ApplyFlips(LONG mode, LONG previousMode);
};

// Compression info, key-frame rate (the frame rate of the running mode), P-frames and quality.
class VideoCompressionItem final : public PropertyItem {
 public:
  using PropertyItem::PropertyItem;
  NTSTATUS InitializeItem() override;
  NTSTATUS SetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                       PULONG bytes) override;
  NTSTATUS GetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                       PULONG bytes) override;
  virtual ULONG GetCurrentFrameRate(ULONG streamIndex);
  virtual NTSTATUS SetFrameRate(ULONG rate, ULONG streamIndex);
};

// The private set: register and registry access for the drivers' tools, the last still, the
// current data range, and plain value controls under every other id.
class CustomPropertyItem final : public PropertyItem {
 public:
  using PropertyItem::PropertyItem;
  NTSTATUS InitializeItem() override;
  BOOLEAN IsAutoFlags(ULONG flags) override { return (flags & 1) != 0 ? TRUE : FALSE; }
  NTSTATUS RestoreSpecial(ULONG id, BOOLEAN* handled) override;
  NTSTATUS SetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                       PULONG bytes) override;
  NTSTATUS GetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                       PULONG bytes) override;
  virtual NTSTATUS AccessRegister(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                                  ULONG outputSize, BOOLEAN write, PULONG bytes);
  virtual NTSTATUS RegistryRequest(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                                   ULONG outputSize, BOOLEAN isSet);
  virtual NTSTATUS GetLastFrame(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                                ULONG outputSize, PULONG bytes);
  virtual NTSTATUS GetCurrentDataRange(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                                       ULONG outputSize, PULONG bytes);

  static bool IsSpecialId(ULONG id) {
    return id == KSPROPERTY_CUSTOM_REGISTER || id == KSPROPERTY_CUSTOM_LAST_FRAME ||
           id == KSPROPERTY_CUSTOM_REGISTRY || id == KSPROPERTY_CUSTOM_DATA_RANGE;
  }

 private:
  NTSTATUS ValueRequest(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize, ULONG outputSize,
                        BOOLEAN set, PULONG bytes);
};
