// Everything the camera does to the hardware around capture: named register lists run at fixed
// moments (power up and down, bandwidth, capture start and stop, low power), the alternate
// setting of the interface, and the snapshot-button poll of cameras without an interrupt pipe.
#include "camera/camera.h"
#include "camera/camera_values.h"
#include "core/camera_device.h"
#include "core/event_notifier_interface.h"
#include "core/image_processor_interface.h"
#include "usbcamd.h"

using camera_values::Wait;

// ---- List runners
// ---------------------------------------------------------------------------------
#define CAMERA_BRIDGE_LIST_RUNNER(runner, list) \
  NTSTATUS Camera::runner() { return registers::RunBridgeList(this, list.entries, list.count); }
// Each invocation defines one runner that passes the member list's entries and count to
// registers::RunBridgeList and answers that call's status.
CAMERA_BRIDGE_LIST_RUNNER(RunClearSnapButton, clearSnapButton)
CAMERA_BRIDGE_LIST_RUNNER(RunEnableSsuspend, enableSsuspend)
CAMERA_BRIDGE_LIST_RUNNER(RunDisableSsuspend, disableSsuspend)
CAMERA_BRIDGE_LIST_RUNNER(RunTurnOnLed, turnOnLed)
CAMERA_BRIDGE_LIST_RUNNER(RunTurnOffLed, turnOffLed)
CAMERA_BRIDGE_LIST_RUNNER(RunEnableSystem, enableSystem)
CAMERA_BRIDGE_LIST_RUNNER(RunDisableSystem, disableSystem)
CAMERA_BRIDGE_LIST_RUNNER(RunPowerOnCamera, powerOnCamera)
CAMERA_BRIDGE_LIST_RUNNER(RunPowerDownCamera, powerDownCamera)
CAMERA_BRIDGE_LIST_RUNNER(RunSetUsbWork, setUsbWork)
CAMERA_BRIDGE_LIST_RUNNER(RunSetUsbInit, setUsbInit)
CAMERA_BRIDGE_LIST_RUNNER(RunBlockStream, blockStream)
CAMERA_BRIDGE_LIST_RUNNER(RunStartStream, startStream)
#undef CAMERA_BRIDGE_LIST_RUNNER

// The reset list goes to the sensor as plain writes: its mask bytes are not used.
NTSTATUS Camera::RunResetCamera() {
  // Every entry is written even after a failed write; the status returned is the last write's, or
  // STATUS_SUCCESS when the list is empty.
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG index = 0; index < resetCamera.count; ++index) {
    status =
        WriteSensor(resetCamera.entries[index].registerIndex, resetCamera.entries[index].value);
  }
  return status;
}

// Resetting the bridge's USB side loses the sensor selection and the camera's programming.
NTSTATUS Camera::RunResetUsb() {
  // With poweredUp cleared, the next AllocateBandwidth in power-control mode runs PowerUp again
  // before opening a stream.
  registerState.sensorIdProgrammed = 0;
  poweredUp = 0;
  return registers::RunBridgeList(this, resetUsb.entries, resetUsb.count);
}

NTSTATUS Camera::RunEnableAutoLaunch(DeviceContext* context) {
  // With a null context only the list runs and polling is not started; PollSnapButton relies on
  // this to re-arm the button without restarting its own polling.
  if (context != nullptr && eventNotifier != nullptr) eventNotifier->StartButtonPolling(context);
  return registers::RunBridgeList(this, enableAutoLaunch.entries, enableAutoLaunch.count);
}

NTSTATUS Camera::RunDisableAutoLaunch(DeviceContext* context) {
  // As with enabling, a null context skips the notifier and runs only the list.
  if (context != nullptr && eventNotifier != nullptr) eventNotifier->StopButtonPolling(context);
  return registers::RunBridgeList(this, disableAutoLaunch.entries, disableAutoLaunch.count);
}

// ---- Capture lists of the model
// ------------------------------------------------------------------- At full speed a model may
// carry its own start and stop lists in "FullSpeed"; when that key exists all four come from it,
// even those it lacks.
static void LoadCaptureLists(Camera* camera, PCWSTR whole, ULONG wholeBytes,
                             CameraRegisterList* list, PCWSTR start, ULONG startBytes,
                             CameraRegisterList* startList, PCWSTR stop, ULONG stopBytes,
                             CameraRegisterList* stopList) {
  // If the device key cannot be opened, none of the three lists is read and each keeps whatever it
  // held.
  HANDLE deviceKeyHandle = nullptr;
  if (!NT_SUCCESS(registry::OpenDeviceKey(&camera->deviceKey, camera->interfaceDevice,
                                          camera->physicalDevice, &deviceKeyHandle))) {
    return;
  }
  HANDLE model = nullptr;
  if (NT_SUCCESS(registry::OpenKey(deviceKeyHandle, KEY_READ, camera->cameraKeyPath, &model))) {
    IBufferPool* pool = camera->bufferPool;
    // The whole-capture list always comes from the model key itself, never from "FullSpeed".
    registers::ReadRegisterList(pool, model, whole, wholeBytes, &list->entries, &list->count);
    HANDLE fullSpeed = nullptr;
    HANDLE source = model;
    // highSpeed 0 means full speed; once "FullSpeed" opens, both start and stop are read only from
    // it, so a list it lacks is not taken from the model key.
    if (camera->highSpeed == 0 &&
        NT_SUCCESS(registry::OpenKey(model, KEY_READ, u"FullSpeed", &fullSpeed))) {
      source = fullSpeed;
    }
    registers::ReadRegisterList(pool, source, start, startBytes, &startList->entries,
                                &startList->count);
    registers::ReadRegisterList(pool, source, stop, stopBytes, &stopList->entries,
                                &stopList->count);
    // fullSpeed is non-null only if its OpenKey succeeded, so only an opened handle is closed.
    if (fullSpeed != nullptr) registry::CloseKey(&camera->deviceKey, fullSpeed);
    registry::CloseKey(&camera->deviceKey, model);
  }
  registry::CloseKey(&camera->deviceKey, deviceKeyHandle);
}

// Passes a literal and its byte size including the terminator: u"UsbSetting" is 10 units plus 1,
// so 22 bytes.
#define CAMERA_LIST_NAME(text) text, sizeof(text)
NTSTATUS Camera::LoadUsbCaptureLists() {
  LoadCaptureLists(this, CAMERA_LIST_NAME(u"UsbSetting"), &usbSetting,
                   CAMERA_LIST_NAME(u"StartVidCapUsbSetting"), &startVidCapUsbSetting,
                   CAMERA_LIST_NAME(u"StopVidCapUsbSetting"), &stopVidCapUsbSetting);
  // Success is answered even when the keys could not be opened or a list could not be read.
  return STATUS_SUCCESS;
}

NTSTATUS Camera::LoadSensorCaptureLists() {
  LoadCaptureLists(this, CAMERA_LIST_NAME(u"CameraSetting"), &cameraSetting,
                   CAMERA_LIST_NAME(u"StartVidCapCameraSetting"), &startVidCapCameraSetting,
                   CAMERA_LIST_NAME(u"StopVidCapCameraSetting"), &stopVidCapCameraSetting);
  return STATUS_SUCCESS;
}
#undef CAMERA_LIST_NAME

// ---- Alternate setting
// ----------------------------------------------------------------------------
NTSTATUS Camera::SelectAltSetting(UCHAR alternateSetting) {
  // A removed device, or a request for the setting already selected, succeeds without touching the
  // interface.
  if ((usbcamdContext != nullptr && DeviceRemoved(usbcamdContext)) ||
      alternateSetting == currentAltSetting) {
    return STATUS_SUCCESS;
  }
  if (device == nullptr) return STATUS_INVALID_PARAMETER;
  PUSBD_INTERFACE_INFORMATION information = device->GetInterfaceInformation();
  if (information == nullptr) return STATUS_INVALID_PARAMETER;
  // The device's interface information is changed in place before the select.
  information->AlternateSetting = alternateSetting;
  NTSTATUS status = USBCAMD_SelectAlternateInterface(usbcamdContext, information);
  // currentAltSetting moves only on success, so a failed select is tried again by the next call
  // with the same value.
  if (NT_SUCCESS(status)) currentAltSetting = alternateSetting;
  return status;
}

// ---- Power
// ----------------------------------------------------------------------------------------
NTSTATUS Camera::PowerUp() {
  // Clearing pollingEnabled first makes PollSnapButton return at once while the lists below
  // reprogram the bridge.
  pollingEnabled = 0;
  NTSTATUS status = RunEnableSystem();
  Wait(10);
  // The USB reset runs only after the system list succeeded; it also clears poweredUp and the
  // sensor programming.
  if (NT_SUCCESS(status)) {
    status = RunResetUsb();
    Wait(10);
  }
  RunPowerOnCamera();
  Wait(50);
  // In power-control mode an idle camera stays powered but unprogrammed until the next allocation.
  if (powerControl != 0 && powerUpInAllocate == 0 && !IsVideoStreamOpen()) return status;
  if (NT_SUCCESS(status)) {
    status = RunSetUsbInit();
    if (NT_SUCCESS(status)) RunResetCamera();
  }
  Wait(10);
  pollingEnabled = 0;
  RunDisableAutoLaunch(usbcamdContext);
  // The bridge settings run before the sensor settings, and the video format is reapplied only
  // when both succeed. Property values are restored either way.
  if (NT_SUCCESS(status) &&
      NT_SUCCESS(registers::RunBridgeList(this, usbSetting.entries, usbSetting.count)) &&
      NT_SUCCESS(
          registers::RunRegisterList(this, cameraSetting.entries, cameraSetting.count, FALSE))) {
    ReapplyVideoFormat();
  }
  RestorePropertyValues();
  // Button polling and auto launch are turned back on only when stream 0 exists and is not open.
  if (HasStream(0) && !IsVideoStreamOpen()) {
    RunEnableAutoLaunch(usbcamdContext);
    pollingEnabled = 1;
  }
  PublishInterfaceNames();
  RunSetUsbWork();
  RunDisableSsuspend();
  // The status answered is the LED list's; earlier failures are not passed on, and poweredUp is
  // set regardless.
  status = RunTurnOffLed();
  poweredUp = 1;
  return status;
}

NTSTATUS Camera::Shutdown() {
  pollingEnabled = 0;
  RunDisableAutoLaunch(usbcamdContext);
  // Without stream 0 and without a property set list the answer stays STATUS_INVALID_PARAMETER;
  // with both, the property shutdown's status replaces the format save's.
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (HasStream(0)) status = SaveVideoFormat();
  if (propertySetList != nullptr) status = ShutdownProperties();
  if (imageProcessor != nullptr) imageProcessor->OnCameraStop();
  RunPowerDownCamera();
  return status;
}

NTSTATUS Camera::SaveState(PDEVICE_OBJECT, DeviceContext*) {
  // stateSaved pairs SaveState with RestoreState: a second save before a restore, or a restore
  // without a save, does nothing.
  if (stateSaved != 0) return STATUS_SUCCESS;
  stateSaved = 1;
  RunEnableSsuspend();
  NTSTATUS status = Shutdown();
  // The alternate setting in use is kept so that RestoreState can return to it after the idle
  // setting is selected.
  savedAltSetting = currentAltSetting;
  if (savedAltSetting != idleAltSetting) SelectAltSetting(idleAltSetting);
  return status;
}

NTSTATUS Camera::RestoreState(PDEVICE_OBJECT, DeviceContext*) {
  if (stateSaved == 0) return STATUS_SUCCESS;
  stateSaved = 0;
  // PowerUp's status is not used; the answer is that of the Ssuspend list.
  PowerUp();
  NTSTATUS status = RunDisableSsuspend();
  if (imageProcessor != nullptr) imageProcessor->RestartUvTest();
  if (savedAltSetting != currentAltSetting) SelectAltSetting(savedAltSetting);
  return status;
}

// ---- Bandwidth and capture
// ------------------------------------------------------------------------
NTSTATUS Camera::AllocateBandwidth(PDEVICE_OBJECT, DeviceContext* context, PULONG rawFrameLength,
                                   PVOID format, ULONG streamNumber) {
  // In power-control mode the camera is powered on demand. powerUpInAllocate is held at 1 for the
  // call so that PowerUp does not stop at its idle check.
  if (powerControl != 0 && poweredUp == 0) {
    powerUpInAllocate = 1;
    PowerUp();
    powerUpInAllocate = 0;
  }
  if (!HasStream(streamNumber)) return STATUS_INVALID_PARAMETER;
  // Stream 0 turns off button polling and auto launch for its capture, and both come back if
  // opening its format fails.
  if (streamNumber == 0) {
    pollingEnabled = 0;
    RunDisableAutoLaunch(context);
  }
  NTSTATUS status = OpenStreamFormat(streamNumber, format, rawFrameLength);
  if (!NT_SUCCESS(status)) {
    if (streamNumber == 0) {
      RunEnableAutoLaunch(context);
      pollingEnabled = 1;
    }
    return status;
  }
  // Only stream 0 switches the bridge to its working state and lights the LED.
  if (streamNumber != 0) return status;
  RunSetUsbWork();
  return RunTurnOnLed();
}

NTSTATUS Camera::FreeBandwidth(PDEVICE_OBJECT, DeviceContext* context, ULONG streamNumber) {
  if (!HasStream(streamNumber)) return STATUS_INVALID_PARAMETER;
  // Freeing stream 0 undoes what its allocation did: USB back to the init state, LED off, then
  // auto launch and polling re-armed.
  if (streamNumber == 0) {
    RunSetUsbInit();
    RunTurnOffLed();
  }
  NTSTATUS status = CloseStreamFormat(streamNumber);
  if (streamNumber == 0) {
    RunEnableAutoLaunch(context);
    pollingEnabled = 1;
    // In power-control mode the camera is shut down and USB reset, which clears poweredUp, so the
    // next allocation powers up again.
    if (powerControl != 0) {
      Shutdown();
      RunResetUsb();
    }
  }
  return status;
}

NTSTATUS Camera::StartCapture(PDEVICE_OBJECT, DeviceContext*, ULONG streamNumber) {
  NTSTATUS status = STATUS_SUCCESS;
  if (streamNumber == 0) {
    RunSetUsbWork();
    status = RunTurnOnLed();
  }
  // The start lists run for every stream number and their statuses are ignored.
  registers::RunBridgeList(this, startVidCapUsbSetting.entries, startVidCapUsbSetting.count);
  registers::RunRegisterList(this, startVidCapCameraSetting.entries, startVidCapCameraSetting.count,
                             FALSE);
  return status;
}

NTSTATUS Camera::StopCapture(PDEVICE_OBJECT, DeviceContext*, ULONG streamNumber) {
  registers::RunBridgeList(this, stopVidCapUsbSetting.entries, stopVidCapUsbSetting.count);
  registers::RunRegisterList(this, stopVidCapCameraSetting.entries, stopVidCapCameraSetting.count,
                             FALSE);
  // Only stream 0 also returns the bridge to init, turns the LED off and runs the camera timeout
  // list.
  if (streamNumber == 0) {
    RunSetUsbInit();
    RunTurnOffLed();
    registers::RunRegisterList(this, cameraTimeout.entries, cameraTimeout.count, FALSE);
  }
  return STATUS_SUCCESS;
}

// ---- Snapshot button
// ------------------------------------------------------------------------------ Without auto close
// a press signals launch once, at the press. With auto close a short press signals launch at its
// release, and a hold of longPressPolls polls signals auto close once.
void Camera::PollSnapButton(DeviceContext* context) {
  // Only the first entry of checkAutoLaunch is used, as the button test.
  if (pollingEnabled == 0 || checkAutoLaunch.count == 0) return;
  if (context != nullptr && context->eventBlock != nullptr &&
      (context->eventBlock->flags & kEventFlagPollingEnabled) == 0) {
    return;  // polling is being stopped
  }
  const RegisterListEntry& test = checkAutoLaunch.entries[0];
  UCHAR value = 0;
  if (!NT_SUCCESS(ReadBridge(test.registerIndex, &value, nullptr))) return;
  // A press is seen when the masked bits match. For example, with mask 0x01 and value 0x01, a read
  // of 0x03 counts as pressed and 0x02 does not.
  if ((value & test.mask) == (test.value & test.mask)) {
    RunClearSnapButton();
    // Clearing the button and re-running the enable list with a null context re-arms the bridge
    // without restarting polling.
    RunEnableAutoLaunch(nullptr);
    if (enableAutoClose == 0) {
      // buttonDown limits launch to one signal per press, at the first poll that sees it.
      if (buttonDown == 0 && eventNotifier != nullptr) eventNotifier->SignalLaunch(context);
    } else {
      // With longPressPolls 3, the third pressed poll signals auto close. A release after two
      // polls signals launch; a release after three or more does not.
      ++pressCount;
      if (pressCount == longPressPolls && eventNotifier != nullptr) {
        eventNotifier->SignalAutoClose(context);
      }
    }
    buttonDown = 1;
  } else {
    if (enableAutoClose != 0 && buttonDown != 0 && pressCount < longPressPolls &&
        eventNotifier != nullptr) {
      eventNotifier->SignalLaunch(context);
    }
    pressCount = 0;
    buttonDown = 0;
  }
}

// Writes through gpio0 without a check, so the caller must pass a valid pointer.
UCHAR Camera::GetAutoCloseSettings(UCHAR* gpio0) {
  *gpio0 = useGpio0;
  return enableAutoClose;
}
