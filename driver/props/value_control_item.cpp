// The proc-amp and camera-control items: a 40-byte structure of value, flags and capabilities.
#include "props/property_item_variants.h"
#include "props/property_request.h"

NTSTATUS ValueControlItem::InitializeItem() {
  NTSTATUS status = LoadItemSettings();
  item.MinProperty = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
  item.MinData = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
  return status;
}

NTSTATUS ValueControlItem::SetProperty(PKSPROPERTY property, PVOID, ULONG inputSize, ULONG,
                                       PULONG bytes) {
  *bytes = 0;
  auto* request = RequestIn<KSPROPERTY_VIDEOPROCAMP_S>(property, inputSize,
                                                       sizeof(KSPROPERTY_VIDEOPROCAMP_S), false);
  if (request == nullptr || !InRange(request->Value)) return STATUS_INVALID_PARAMETER;
  return SetControlValue(request->Value, request->Flags);
}

NTSTATUS ValueControlItem::GetProperty(PKSPROPERTY, PVOID propertyInfo, ULONG, ULONG outputSize,
                                       PULONG bytes) {
  NTSTATUS status = STATUS_SUCCESS;
  if (ReplyTooShort(outputSize, sizeof(KSPROPERTY_VIDEOPROCAMP_S), bytes, &status)) return status;
  auto* reply = static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(propertyInfo);
  LONG value = 0;
  ULONG flags = 0;
  status = GetControlValue(&value, &flags);
  if (NT_SUCCESS(status)) {
    reply->Value = value;
    reply->Flags = flags;
  }
  reply->Capabilities = Capabilities();
  *bytes = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
  return status;
}
