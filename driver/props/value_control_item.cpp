// The proc-amp and camera-control items: a 40-byte structure of value, flags and capabilities.
#include "props/property_item_variants.h"
#include "props/property_request.h"

NTSTATUS ValueControlItem::InitializeItem() {
  // The settings status is returned only after the sizes are set, so they are in place even when
  // loading fails.
  NTSTATUS status = LoadItemSettings();
  // Both request and data must hold a whole KSPROPERTY_VIDEOPROCAMP_S.
  item.MinProperty = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
  item.MinData = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
  return status;
}

NTSTATUS ValueControlItem::SetProperty(PKSPROPERTY property, PVOID, ULONG inputSize, ULONG,
                                       PULONG bytes) {
  *bytes = 0;
  auto* request = RequestIn<KSPROPERTY_VIDEOPROCAMP_S>(property, inputSize,
                                                       sizeof(KSPROPERTY_VIDEOPROCAMP_S), false);
  // A value outside the item's range is refused before it reaches the control.
  if (request == nullptr || !InRange(request->Value)) return STATUS_INVALID_PARAMETER;
  return SetControlValue(request->Value, request->Flags);
}

NTSTATUS ValueControlItem::GetProperty(PKSPROPERTY, PVOID propertyInfo, ULONG, ULONG outputSize,
                                       PULONG bytes) {
  return ReplyValue<KSPROPERTY_VIDEOPROCAMP_S>(propertyInfo, outputSize, bytes);
}
