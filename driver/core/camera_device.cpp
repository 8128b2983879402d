/*
 * Adapts one camera device to the stream class and the USB camera framework: requests from the
 * adapter routine reach ReceivePacket and ReceiveControlPacket, which either answer them through
 * interfaces queried from the aggregated camera object or pass them to the framework. Initialize
 * registers the device interface, obtains the buffer pool and creates and initialises the camera.
 * Configure stores the device descriptor and a copy of the interface information. StartDevice
 * detects and prepares the camera, and InitializationComplete obtains the framework's call table.
 * A frameworkInterface version of 0 marks that table as absent, and every framework call through
 * it checks that first. The camera, the pool and the device interface name are released in the
 * destructor, camera first.
 */
#include "core/camera_device.h"

#include <cstring>

#include "camera/camera_interfaces.h"
#include "core/event_notifier_interface.h"
#include "core/framework_callbacks.h"
#include "core/held_interface.h"
#include "core/image_processor_interface.h"

namespace {

// Each use queries one interface from the camera for the enclosing scope; the object tests false
// when the query fails (also when camera is null) and then carries the failing status.
template <class Interface>
using CameraPart = HeldInterface<Interface>;

// 0x400000 bytes, that is 4 MiB, set by Configure as the maximum transfer size of every pipe of
// the interface.
constexpr ULONG kPipeMaximumTransferSize = 0x400000;

// Written through ICaptureControl::WriteStatus: the first value after SRB_INITIALIZE_DEVICE has
// been forwarded, the second at surprise removal.
PCWSTR const kCameraStatusName = u"CameraStatus";
constexpr ULONG kCameraStatusStarted = 3;
constexpr ULONG kCameraStatusRemoved = 8;

}  // namespace

// The TRUE call lets the framework handle the request itself; the adapter routine's own call with
// FALSE only obtains the DeviceContext.
void ForwardToFramework(PHW_STREAM_REQUEST_BLOCK request) {
  USBCAMD_AdapterReceivePacket(request, nullptr, nullptr, TRUE);
}

// Only for device requests whose Status the driver has already set; stream requests are completed
// with StreamClassStreamNotification in ReceiveControlPacket.
void CompleteDeviceRequest(PHW_STREAM_REQUEST_BLOCK request) {
  StreamClassDeviceNotification(DeviceRequestComplete, request->HwDeviceExtension, request);
}

// The class GUID is ignored; outer may be null, as it is when the adapter routine creates the
// device.
NTSTATUS CreateCameraDevice(UnknownBase** result, REFGUID, IUnknown* outer, POOL_TYPE poolType) {
  return CreateTopLevelObject<CameraDevice>(result, outer, poolType);
}

CameraDevice::CameraDevice(IUnknown* outerUnknown)
    : UnknownPart<CameraDevice>(outerUnknown),
      interfaceInfo(nullptr),
      context(nullptr),
      deviceData(nullptr),
      state(0),
      classDevice(nullptr),
      interfaceDevice(nullptr),
      busDevice(nullptr),
      frameworkInterface(),
      legacyBridge(0),
      interfaceName(),
      deviceDescriptor(),
      powerState(PowerDeviceD0),
      camera(nullptr),
      bufferPool(nullptr),
      poolInterface(nullptr),
      interfaceInfoLength(0) {}

CameraDevice::~CameraDevice() {
  // The camera first: its parts return their buffers to the pool, which therefore goes last.
  ReleaseAndClear(&camera);
  // The interface copy comes from the pool, so it is freed through poolInterface while bufferPool
  // still holds the pool.
  if (interfaceInfo != nullptr) {
    poolInterface->Free(interfaceInfo);
    interfaceInfo = nullptr;
  }
  // Does nothing when the interface name was never registered or has already been released.
  RegisterDeviceInterface(nullptr, FALSE, nullptr);
  ReleaseAndClear(&bufferPool);
}

// Queries are answered in a fixed order. IUnknown and ICameraDevice come from this object.
// IBufferPool comes from a pool created on the first request, with this object as its outer. Any
// other identifier is passed to the camera, so the camera's interfaces answer as the device's own.
// Without a camera, the result is STATUS_INVALID_PARAMETER.
NTSTATUS CameraDevice::QueryClassInterface(REFGUID iid, void** result) {
  if (IsEqualGuid(iid, IID_IUnknown)) return UnknownBase::QueryInterface(iid, result);
  if (IsEqualGuid(iid, IID_ICameraDevice)) return AnswerInterface<ICameraDevice>(this, result);
  if (IsEqualGuid(iid, IID_IBufferPool)) {
    if (bufferPool == nullptr) {
      NTSTATUS status = CreateBufferPool(&bufferPool, CLSID_BufferPool,
                                         static_cast<UnknownBase*>(this), NonPagedPool);
      // bufferPool stays null after a failure, so the next IBufferPool query tries the creation
      // again.
      if (!NT_SUCCESS(status)) {
        *result = nullptr;
        return status;
      }
    }
    return bufferPool->QueryInterface(iid, result);
  }
  if (camera != nullptr) return camera->QueryInterface(iid, result);
  *result = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Null until Configure has made the copy.
PUSBD_INTERFACE_INFORMATION CameraDevice::GetInterfaceInformation() { return interfaceInfo; }

NTSTATUS CameraDevice::RegisterDeviceInterface(PDEVICE_OBJECT deviceObject, BOOLEAN enable,
                                               const GUID* classGuid) {
  // Registers under kImagingDeviceClass when no class is given. The interface is switched on only
  // if registration succeeded, and the registration status is the result.
  if (enable) {
    NTSTATUS status = IoRegisterDeviceInterface(
        deviceObject, classGuid != nullptr ? classGuid : &kImagingDeviceClass, nullptr,
        &interfaceName);
    if (NT_SUCCESS(status)) IoSetDeviceInterfaceState(&interfaceName, TRUE);
    return status;
  }
  // Switching off is repeatable: clearing the buffer makes a second call a no-op.
  if (interfaceName.Buffer != nullptr) {
    IoSetDeviceInterfaceState(&interfaceName, FALSE);
    ExFreePool(interfaceName.Buffer);
    interfaceName.Buffer = nullptr;
    interfaceName.Length = 0;
    interfaceName.MaximumLength = 0;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CameraDevice::Initialize(PHW_STREAM_REQUEST_BLOCK request, DeviceContext* deviceContext,
                                  USBCAMD_DEVICE_DATA2* data) {
  PORT_CONFIGURATION_INFORMATION* configuration = request->CommandData.ConfigInfo;
  busDevice = configuration->PhysicalDeviceObject;
  classDevice = configuration->ClassDeviceObject;
  // The real physical device object is preferred when the configuration supplies one.
  interfaceDevice = configuration->RealPhysicalDeviceObject != nullptr
                        ? configuration->RealPhysicalDeviceObject
                        : configuration->PhysicalDeviceObject;
  RegisterDeviceInterface(interfaceDevice, TRUE, nullptr);

  state = 0;
  interfaceInfo = nullptr;
  deviceData = data;
  context = deviceContext;
  camera = nullptr;
  powerState = PowerDeviceD0;

  void* pool = nullptr;
  // Goes through the lazy creation in QueryClassInterface; on failure the interface just
  // registered is switched off again.
  NTSTATUS status = QueryClassInterface(IID_IBufferPool, &pool);
  if (!NT_SUCCESS(status)) {
    RegisterDeviceInterface(nullptr, FALSE, nullptr);
    return status;
  }
  poolInterface = static_cast<IBufferPool*>(pool);
  // The query's added reference is dropped at once, so poolInterface holds no reference of its
  // own. It stays usable only while bufferPool keeps the pool alive.
  poolInterface->Release();

  // The camera is aggregated with this object as outer; a failure here or in its ICameraInfo
  // initialisation releases it and switches the interface off.
  status = CreateCamera(&camera, CLSID_Camera, static_cast<UnknownBase*>(this), NonPagedPool);
  if (NT_SUCCESS(status)) {
    CameraPart<ICameraInfo> info(camera, IID_ICameraInfo);
    status = info ? info->Initialize(this, context, classDevice, interfaceDevice, busDevice)
                  : info.status();
  }
  if (!NT_SUCCESS(status)) {
    ReleaseAndClear(&camera);
    RegisterDeviceInterface(nullptr, FALSE, nullptr);
    return status;
  }
  return InitializeNewInterface() ? STATUS_SUCCESS : status;
}

// Chooses the framework's control flags from what the camera reports. The default is the
// associated-format flag. Example: still pin 1 with still type 4 clears it to 0, and an event
// support value of 0 then adds the device-events flag. Succeeds only when the framework answers
// with version 2.00.
BOOLEAN CameraDevice::InitializeNewInterface() {
  ULONG flags = USBCAMD_CamControlFlag_AssociatedFormat;
  CameraPart<ICameraInfo> info(camera, IID_ICameraInfo);
  if (info) {
    ULONG stillSupportType = info->GetStillSupportType();
    UCHAR supportStillPin = info->GetSupportStillPin();
    UCHAR supportEvent = info->GetSupportEvent();
    // A still pin of type 3 or 4 has formats of its own rather than the video pin's.
    if (supportStillPin != 0 && (stillSupportType == 3 || stillSupportType == 4)) flags = 0;
    if (supportEvent == 0) flags |= USBCAMD_CamControlFlag_EnableDeviceEvents;
  }
  return USBCAMD_InitializeNewInterface(context, deviceData, USBCAMD_VERSION_200, flags) ==
         USBCAMD_VERSION_200;
}

NTSTATUS CameraDevice::Configure(PDEVICE_OBJECT, DeviceContext* deviceContext,
                                 PUSBD_INTERFACE_INFORMATION interfaceInformation,
                                 PUSB_CONFIGURATION_DESCRIPTOR, ULONG pipeCount,
                                 PUSBCAMD_Pipe_Config_Descriptor pipeConfig,
                                 PUSB_DEVICE_DESCRIPTOR descriptor) {
  // With no pipes nothing is validated or stored, and state is not advanced.
  if (pipeCount == 0) return STATUS_SUCCESS;
  // The pipe configuration and the pipe entries are filled for the pipes the interface holds.
  if (interfaceInformation->Length < InterfaceInformationSize(pipeCount) ||
      interfaceInformation->NumberOfPipes < pipeCount) {
    return STATUS_INVALID_PARAMETER;
  }
  deviceContext->pipeCount = pipeCount;

  // Recorded here and copied into the DeviceContext by StartDevice.
  legacyBridge =
      descriptor->idVendor == kLegacyBridgeVendor && descriptor->idProduct == kLegacyBridgeProduct
          ? 1
          : 0;
  // Only a default: when ICameraInfo answers, its idle alternate setting replaces it. When the
  // query fails, the default stays and the failure becomes the result, while configuration still
  // completes.
  UCHAR alternateSetting = legacyBridge != 0 ? 7 : 0;
  memcpy(&deviceDescriptor, descriptor, sizeof(deviceDescriptor));

  // Allocated on the first Configure only, and kept across later calls until the destructor.
  if (interfaceInfo == nullptr) {
    interfaceInfo = static_cast<PUSBD_INTERFACE_INFORMATION>(
        poolInterface->Allocate(NonPagedPool, interfaceInformation->Length, kBufferPersistent));
    if (interfaceInfo == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    interfaceInfoLength = interfaceInformation->Length;
  }

  NTSTATUS status = STATUS_SUCCESS;
  {
    CameraPart<ICameraInfo> info(camera, IID_ICameraInfo);
    if (info) {
      alternateSetting = info->GetIdleAltSetting();
    } else {
      status = info.status();
    }
  }
  interfaceInformation->AlternateSetting = alternateSetting;

  // Which stream each pipe carries, by the number of pipes the interface has.
  if (pipeCount == 1) {
    pipeConfig[0] = {USBCAMD_VIDEO_STREAM, USBCAMD_DATA_PIPE};
  } else if (pipeCount == 2) {
    pipeConfig[0] = {USBCAMD_DONT_CARE_STREAM, USBCAMD_DONT_CARE_PIPE};
    pipeConfig[1] = {USBCAMD_VIDEO_STREAM, USBCAMD_DATA_PIPE};
  } else {
    // With three or more pipes, the first carries video and still multiplexed and the third is the
    // sync pipe.
    pipeConfig[0] = {USBCAMD_VIDEO_STILL_STREAM, USBCAMD_MULTIPLEX_PIPE};
    pipeConfig[1] = {USBCAMD_DONT_CARE_STREAM, USBCAMD_DONT_CARE_PIPE};
    pipeConfig[2] = {USBCAMD_DONT_CARE_STREAM, USBCAMD_SYNC_PIPE};
    // Any further pipe carries nothing the driver reads.
    for (ULONG pipe = 3; pipe < pipeCount; ++pipe) {
      pipeConfig[pipe] = {USBCAMD_DONT_CARE_STREAM, USBCAMD_DONT_CARE_PIPE};
    }
  }
  // Covers every pipe the interface holds, including any beyond pipeCount.
  for (ULONG pipe = 0; pipe < interfaceInformation->NumberOfPipes; ++pipe) {
    interfaceInformation->Pipes[pipe].MaximumTransferSize = kPipeMaximumTransferSize;
  }

  // The copy keeps the size it was first made with; a larger interface is copied only that far.
  ULONG copyLength = interfaceInformation->Length < interfaceInfoLength
                         ? interfaceInformation->Length
                         : interfaceInfoLength;
  memcpy(interfaceInfo, interfaceInformation, copyLength);
  // 0 before configuration, 1 once configured, 2 once started.
  state = 1;
  return status;
}

// Without a camera, only the state changes. A failed detection releases the camera and switches
// the interface off. A failed Prepare keeps the camera but also switches the interface off.
NTSTATUS CameraDevice::StartDevice(PDEVICE_OBJECT, DeviceContext* deviceContext) {
  deviceContext->legacyBridge = legacyBridge;
  NTSTATUS status = STATUS_SUCCESS;
  if (camera != nullptr) {
    {
      CameraPart<ICameraInfo> info(camera, IID_ICameraInfo);
      status = info ? info->DetectCamera() : info.status();
    }
    if (!NT_SUCCESS(status)) {
      ReleaseAndClear(&camera);
      RegisterDeviceInterface(nullptr, FALSE, nullptr);
      return status;
    }
    CameraPart<ICaptureControl> control(camera, IID_ICaptureControl);
    status = control ? control->Prepare() : control.status();
    if (!NT_SUCCESS(status)) {
      RegisterDeviceInterface(nullptr, FALSE, nullptr);
      return status;
    }
  }
  state = 2;
  return status;
}

// The interface is switched off before the camera shuts down, and also when there is no camera.
NTSTATUS CameraDevice::StopDevice(PDEVICE_OBJECT, DeviceContext*) {
  RegisterDeviceInterface(nullptr, FALSE, nullptr);
  if (camera == nullptr) return STATUS_SUCCESS;
  CameraPart<ICaptureControl> control(camera, IID_ICaptureControl);
  return control ? control->Shutdown() : control.status();
}

UnknownBase* CameraDevice::GetCamera() { return camera; }

NTSTATUS CameraDevice::SetIsoPipeState(ULONG pipeStateFlags) {
  // Version 0 means InitializationComplete could not obtain the framework's interface.
  if (frameworkInterface.Interface.Version == 0) return STATUS_NOT_SUPPORTED;
  return frameworkInterface.USBCAMD_SetIsoPipeState(context, pipeStateFlags);
}

USB_DEVICE_DESCRIPTOR* CameraDevice::GetDeviceDescriptor() { return &deviceDescriptor; }

// Sends a PnP interface query to the top of the stack that target belongs to and waits for it. The
// interface is written into buffer.
NTSTATUS CameraDevice::QueryFrameworkInterface(PDEVICE_OBJECT target, PVOID buffer) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus = {};
  // The referenced top object is dereferenced on every return path.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(target);
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &ioStatus);
  if (irp == nullptr) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // PnP requests start as STATUS_NOT_SUPPORTED, so a stack that ignores the query reports failure.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->RequestorMode = KernelMode;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_INTERFACE;
  next->Parameters.QueryInterface.InterfaceType = &GUID_USBCAMD_INTERFACE;
  next->Parameters.QueryInterface.Size = sizeof(USBCAMD_INTERFACE);
  next->Parameters.QueryInterface.Version = USBCAMD_VERSION_200;
  next->Parameters.QueryInterface.Interface = static_cast<PINTERFACE>(buffer);
  next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
  NTSTATUS status = IoCallDriver(top, irp);
  // The wait is required because the event and ioStatus live on this stack frame.
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  ObDereferenceObject(top);
  return status;
}

NTSTATUS CameraDevice::InitializationComplete(PHW_STREAM_REQUEST_BLOCK) {
  // A scratch buffer from the pool receives the answer, which is then copied into
  // frameworkInterface.
  void* buffer = poolInterface->Allocate(NonPagedPool, sizeof(USBCAMD_INTERFACE), kBufferScratch);
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(QueryFrameworkInterface(classDevice, buffer))) {
    memcpy(&frameworkInterface, buffer, sizeof(frameworkInterface));
  } else {
    // Marks the table absent for SetIsoPipeState, ArmDeviceEventWait and ReceiveControlPacket.
    frameworkInterface.Interface.Version = 0;
  }
  poolInterface->Free(buffer);

  NTSTATUS status = STATUS_SUCCESS;
  if (camera != nullptr) {
    {
      CameraPart<ICaptureControl> control(camera, IID_ICaptureControl);
      status = control ? control->PowerUp() : control.status();
    }
    // A failed power-up is not reported while the camera still answers: the device stays usable
    // and the next power change runs the lists again.
    CameraPart<ICameraInfo> info(camera, IID_ICameraInfo);
    status = info.status();
    ArmDeviceEventWait();
  }
  return status;
}

// Starts the framework's looping wait on the interrupt pipe, on cameras that have one.
void CameraDevice::ArmDeviceEventWait() {
  // Example: a single-pipe interface has no interrupt pipe, so no wait is armed. The same holds
  // without the framework table or the event block.
  if (context->pipeCount <= 1 || frameworkInterface.Interface.Version == 0) return;
  if (context->eventBlock == nullptr) return;
  frameworkInterface.USBCAMD_WaitOnDeviceEvent(context, 0, context->eventBlock->eventBuffer,
                                               sizeof(context->eventBlock->eventBuffer),
                                               OnDeviceEventComplete, context->eventBlock, TRUE);
}

NTSTATUS CameraDevice::GetStreamInfo(PHW_STREAM_REQUEST_BLOCK request) {
  HW_STREAM_DESCRIPTOR* descriptor = request->CommandData.StreamBuffer;
  HW_STREAM_HEADER& header = descriptor->StreamHeader;
  NTSTATUS status = STATUS_SUCCESS;
  // Without a camera, the header reports no streams and no device properties.
  if (camera == nullptr) {
    header.NumberOfStreams = 0;
    header.NumDevPropArrayEntries = 0;
  } else {
    {
      CameraPart<IEventNotifier> notifier(camera, IID_IEventNotifier);
      if (notifier) notifier->FillEventInfo(request);
    }
    CameraPart<ICaptureControl> control(camera, IID_ICaptureControl);
    status = control.status();
    if (control) {
      HW_STREAM_INFORMATION* table = nullptr;
      ULONG count = control->GetStreamInformation(&table);
      header.NumberOfStreams = count;
      header.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
      // The camera's table is copied into the request's stream array, count entries long.
      if (count != 0) memcpy(descriptor->StreamInfo, table, count * sizeof(HW_STREAM_INFORMATION));
      KSPROPERTY_SET* sets = nullptr;
      header.NumDevPropArrayEntries = control->GetDeviceProperties(&sets);
      // The property sets are handed over by pointer, not copied.
      header.DevicePropertiesArray = sets;
    }
  }
  // Forwarded on every path; ReceivePacket ignores the returned status.
  ForwardToFramework(request);
  return status;
}

// Only the last-frame header and data controls are handled here; any other request returns
// STATUS_NOT_IMPLEMENTED, which ReceivePacket passes on to the framework.
NTSTATUS CameraDevice::DeviceControl(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return STATUS_NOT_IMPLEMENTED;
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  if (code != kIoctlLastFrameHeader && code != kIoctlLastFrameData) return STATUS_NOT_IMPLEMENTED;
  PVOID buffer = irp->AssociatedIrp.SystemBuffer;
  ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  CameraPart<IImageProcessor> processor(camera, IID_IImageProcessor);
  if (code == kIoctlLastFrameHeader) {
    if (!processor) return STATUS_NOT_IMPLEMENTED;
    // The header is written whole, so the caller's buffer must hold it.
    if (buffer == nullptr || outputLength < kBitmapInfoHeaderSize) {
      irp->IoStatus.Information = 0;
      return STATUS_BUFFER_TOO_SMALL;
    }
    NTSTATUS status = processor->GetLastFrameHeader(buffer);
    // The header size is reported even when GetLastFrameHeader fails.
    irp->IoStatus.Information = kBitmapInfoHeaderSize;
    return status;
  }
  // The data control succeeds even without a processor or buffer. In that case Information is left
  // as it was; otherwise it holds the byte count the processor returns.
  if (processor && buffer != nullptr) {
    irp->IoStatus.Information = processor->GetLastFrameData(buffer, outputLength);
  }
  return STATUS_SUCCESS;
}

void CameraDevice::WriteCameraStatus(ULONG value) {
  CameraPart<ICaptureControl> control(camera, IID_ICaptureControl);
  // Skipped silently when there is no camera or no capture control.
  if (control) control->WriteStatus(kCameraStatusName, value);
}

// The Release pairs with the AddRef of a successful SRB_OPEN_STREAM. Both happen only while a
// camera exists.
void CameraDevice::CloseStream(PHW_STREAM_REQUEST_BLOCK request) {
  if (camera != nullptr) {
    // The still stream's capture is the driver's own: stop it before the framework closes it.
    if (request->StreamObject != nullptr && request->StreamObject->StreamNumber == 1) {
      CameraPart<ICaptureControl> control(camera, IID_ICaptureControl);
      if (control) {
        // Capture stops before the bandwidth of stream 1 is freed.
        control->StopCapture(interfaceDevice, context, 1);
        control->FreeBandwidth(interfaceDevice, context, 1);
      }
    }
    // The open stream's reference; the adapter routine still holds its own for this call.
    static_cast<UnknownBase*>(this)->Release();
  }
  ForwardToFramework(request);
}

// Leaving D0 for D3 forwards first, then saves the camera state. Returning from D3 to D0 restores
// the state before forwarding, then re-arms the event wait. Example: D0 to D2, then D2 to D3,
// forwards both without saving, because the recorded state is D2 when D3 arrives.
void CameraDevice::ChangePowerState(PHW_STREAM_REQUEST_BLOCK request) {
  DEVICE_POWER_STATE newState = request->CommandData.DeviceState;
  if (newState == powerState) {
    ForwardToFramework(request);
  } else if (powerState == PowerDeviceD0 && newState == PowerDeviceD3) {
    ForwardToFramework(request);
    deviceData->CamSaveState(busDevice, context);
  } else if (powerState == PowerDeviceD3 && newState == PowerDeviceD0) {
    deviceData->CamRestoreState(busDevice, context);
    ForwardToFramework(request);
    ArmDeviceEventWait();
  } else {
    ForwardToFramework(request);
  }
  powerState = newState;
}

void CameraDevice::ReceivePacket(PHW_STREAM_REQUEST_BLOCK request) {
  switch (request->Command) {
    case SRB_GET_STREAM_INFO:
      GetStreamInfo(request);
      return;
    case SRB_OPEN_STREAM: {
      // An open is refused without a camera, or when the camera rejects the format for that stream
      // number.
      if (camera == nullptr) {
        request->Status = STATUS_INVALID_PARAMETER;
        CompleteDeviceRequest(request);
        return;
      }
      NTSTATUS status;
      {
        CameraPart<ICaptureControl> control(camera, IID_ICaptureControl);
        status = control ? control->MatchStreamFormat(request->CommandData.OpenFormat,
                                                      request->StreamObject->StreamNumber)
                         : control.status();
      }
      if (!NT_SUCCESS(status)) {
        request->Status = STATUS_INVALID_PARAMETER;
        CompleteDeviceRequest(request);
        return;
      }
      static_cast<UnknownBase*>(this)
          ->AddRef();  // the open stream's reference, dropped at its close
      ForwardToFramework(request);
      return;
    }
    case SRB_CLOSE_STREAM:
      CloseStream(request);
      return;
    case SRB_GET_DEVICE_PROPERTY:
    case SRB_SET_DEVICE_PROPERTY: {
      BOOLEAN set = request->Command == SRB_SET_DEVICE_PROPERTY ? TRUE : FALSE;
      CameraPart<ICaptureControl> control(camera, IID_ICaptureControl);
      // Without a camera the answer is STATUS_NO_SUCH_DEVICE; with a camera lacking the interface,
      // the query's status.
      request->Status = control             ? control->DevicePropertyRequest(set, request)
                        : camera == nullptr ? STATUS_NO_SUCH_DEVICE
                                            : control.status();
      CompleteDeviceRequest(request);
      return;
    }
    case SRB_INITIALIZE_DEVICE:
      ForwardToFramework(request);
      WriteCameraStatus(kCameraStatusStarted);
      return;
    case SRB_CHANGE_POWER_STATE:
      ChangePowerState(request);
      return;
    case SRB_UNKNOWN_DEVICE_COMMAND: {
      NTSTATUS status = DeviceControl(request->Irp);
      // Too small a buffer completes the request with that status. Other failures, including
      // unhandled controls, go to the framework. Success completes the request here.
      if (status == STATUS_BUFFER_TOO_SMALL) {
        request->Irp->IoStatus.Status = status;
        request->Status = status;
        CompleteDeviceRequest(request);
      } else if (!NT_SUCCESS(status)) {
        ForwardToFramework(request);
      } else {
        request->Irp->IoStatus.Status = STATUS_SUCCESS;
        request->Status = STATUS_SUCCESS;
        CompleteDeviceRequest(request);
      }
      return;
    }
    case SRB_GET_DATA_INTERSECTION: {
      CameraPart<ICaptureControl> control(camera, IID_ICaptureControl);
      // Without a camera the answer is STATUS_NO_MATCH.
      request->Status = control             ? control->DataIntersection(request)
                        : camera == nullptr ? STATUS_NO_MATCH
                                            : control.status();
      CompleteDeviceRequest(request);
      return;
    }
    case SRB_INITIALIZATION_COMPLETE:
      request->Status = InitializationComplete(request);
      CompleteDeviceRequest(request);
      return;
    case SRB_SURPRISE_REMOVAL:
      // The interface is switched off and the removed status written before the framework sees the
      // removal.
      RegisterDeviceInterface(nullptr, FALSE, nullptr);
      WriteCameraStatus(kCameraStatusRemoved);
      ForwardToFramework(request);
      return;
    default:
      ForwardToFramework(request);
      return;
  }
}

// Takes no action and leaves the completed flag untouched.
void CameraDevice::ReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK, DeviceContext*, PBOOLEAN) {}

// Requests are completed here unless a case clears completed. Setting the stream state and
// indicating the master clock are left to the framework, as is any unlisted command. Status starts
// from request->Status.
void CameraDevice::ReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK request,
                                        DeviceContext* deviceContext, PBOOLEAN completed) {
  *completed = TRUE;
  NTSTATUS status = request->Status;
  // Requests without a stream object are treated as stream 0.
  ULONG streamNumber = request->StreamObject != nullptr ? request->StreamObject->StreamNumber : 0;
  CameraPart<ICaptureControl> control(camera, IID_ICaptureControl);
  switch (request->Command) {
    case SRB_SET_STREAM_STATE: {
      CameraPart<IImageProcessor> processor(camera, IID_IImageProcessor);
      // The processor's per-stream state is reset before the framework applies the new stream
      // state.
      if (processor) processor->Reset(streamNumber);
      *completed = FALSE;
      break;
    }
    case SRB_INDICATE_MASTER_CLOCK:
      deviceContext->masterClock = request->CommandData.MasterClockHandle;
      *completed = FALSE;
      break;
    case SRB_PROPOSE_DATA_FORMAT:
      status = control ? control->MatchStreamFormat(request->CommandData.OpenFormat, streamNumber)
                       : control.status();
      break;
    case SRB_SET_DATA_FORMAT:
      status = control ? control->MatchStreamFormat(request->CommandData.OpenFormat, streamNumber)
                       : control.status();
      // An accepted format is also passed to the framework, when its table is present.
      if (NT_SUCCESS(status) && frameworkInterface.Interface.Version != 0) {
        status = frameworkInterface.USBCAMD_SetVideoFormat(deviceContext, request);
      }
      break;
    case SRB_GET_DATA_FORMAT:
      status = STATUS_NOT_IMPLEMENTED;
      break;
    default:
      *completed = FALSE;
      break;
  }
  request->Status = status;
  // Only requests answered here are completed; the others remain with the framework.
  if (*completed)
    StreamClassStreamNotification(StreamRequestComplete, request->StreamObject, request);
}
