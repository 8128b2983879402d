// The camera's interfaces, in the Camera's fixed base order: ICamera (the registry, unlocked
// registers, setting files and making the children), IRegisterAccess (every locked register access
// of the other objects), ICameraInfo (what the model is), ICaptureControl (capture, power and the
// requests the device object routes to the camera) and IFileReader. The streams, the image
// processor, the property sets and the device object reach the camera only through these, so they
// include this header and not the Camera class.
#pragma once

#include "core/component.h"
#include "core/device_context.h"

struct CommandBlock;
class ICameraDevice;
class ICaptureStream;

class ICamera : public IUnknown {
 public:
  // The registry operations that every object reads and writes the registry through.
  virtual NTSTATUS QueryValue(HANDLE key, PCWSTR name, ULONG nameLength, PVOID data,
                              PULONG dataLength) = 0;
  virtual NTSTATUS SetValue(HANDLE key, PCWSTR name, ULONG type, PVOID data, ULONG size) = 0;
  virtual NTSTATUS EnumerateValueName(HANDLE key, ULONG index, PWSTR name, ULONG size) = 0;
  virtual NTSTATUS EnumerateSubkeyName(HANDLE key, ULONG index, PWSTR name, ULONG size) = 0;
  virtual NTSTATUS OpenKey(HANDLE parent, ACCESS_MASK access, PCWSTR path, PHANDLE key) = 0;
  virtual NTSTATUS CreateKeyPath(HANDLE parent, ACCESS_MASK access, PCWSTR path, PHANDLE key) = 0;
  virtual NTSTATUS OpenDeviceKey(PHANDLE key) = 0;
  virtual NTSTATUS DeleteKey(HANDLE key) = 0;
  virtual NTSTATUS CloseKey(HANDLE handle) = 0;
  // Registers without the lock: used inside the locked operations and during detection.
  virtual NTSTATUS SelectSensor() = 0;
  virtual NTSTATUS ReadRegister(USHORT registerIndex, PUCHAR buffer, PULONG count) = 0;
  virtual NTSTATUS WriteRegister(USHORT registerIndex, UCHAR value) = 0;
  virtual NTSTATUS WriteRegisterBlock(USHORT registerIndex, PUCHAR buffer, PULONG count) = 0;
  virtual NTSTATUS ReadSensorRegister(UCHAR sensorRegister, PUCHAR value) = 0;
  virtual NTSTATUS WriteSensorRegister(UCHAR sensorRegister, UCHAR value) = 0;
  // Streams, capture lists and children, made while the camera is prepared.
  virtual NTSTATUS CreateStreams() = 0;
  virtual NTSTATUS LoadUsbCaptureLists() = 0;
  virtual NTSTATUS LoadSensorCaptureLists() = 0;
  virtual NTSTATUS CreatePropertySetList() = 0;
  virtual NTSTATUS CreateEventNotifier() = 0;
  virtual NTSTATUS CreateLowLightControl() = 0;
  virtual NTSTATUS CreateKey(HANDLE parent, ACCESS_MASK access, PCWSTR path, PHANDLE key) = 0;
  virtual NTSTATUS LoadConfiguration() = 0;
  // Writes "CreateFileName" and the capture interface's "FriendlyName" for user mode.
  virtual NTSTATUS PublishInterfaceNames() = 0;
  // Setting files, applied at detection; the parser's steps over the file's text.
  virtual NTSTATUS LoadSettingFiles() = 0;
  virtual NTSTATUS ParseSettingFile(const char* text, ULONG length) = 0;
  virtual const char* ReadLine(const char* position, const char* end, char* line, PULONG size) = 0;
  virtual const char* SkipToLineEnd(const char* position, const char* end) = 0;
  virtual const char* SkipBlanks(const char* position, const char* end) = 0;
  virtual ULONG ReadSectionList(const char* position, const char* end, UCHAR** list,
                                PULONG listBytes) = 0;
  virtual const char* ReadToken(const char* position, const char* end, char* field, PULONG size,
                                char delimiter) = 0;
  virtual NTSTATUS ApplyAddRegLine(const char* line, ULONG length) = 0;
  virtual NTSTATUS LoadStrings(const char* position, const char* end) = 0;
  virtual void FreeStrings() = 0;
  virtual NTSTATUS ExpandToUnicode(char* field, PULONG length) = 0;
  virtual void ParseNumber(const char* text, ULONG base, PULONG value) = 0;
  // Custom request 2: the device's property-set table as one relocated copy in the data buffer.
  virtual NTSTATUS ExportPropertyTable(PVOID request, PVOID data, ULONG inputSize, ULONG outputSize,
                                       PULONG returned) = 0;
  // Removes the uninstall entry that a setup run left for removal.
  virtual NTSTATUS CleanUninstallEntry() = 0;

 protected:
  ~ICamera() = default;
};

// Every register access of the other objects: each operation holds registerLock for its duration.
class IRegisterAccess : public IUnknown {
 public:
  virtual NTSTATUS WriteSensorRange(USHORT first, USHORT last, PUCHAR values) = 0;
  virtual NTSTATUS ReadSensorRange(USHORT first, USHORT last, PUCHAR values) = 0;
  virtual NTSTATUS ReadBridgeRange(USHORT first, USHORT last, PUCHAR values) = 0;
  virtual NTSTATUS WriteBridgeRange(USHORT first, USHORT last, PUCHAR values) = 0;
  virtual NTSTATUS ReadBridge(USHORT registerIndex, PUCHAR buffer, PULONG count) = 0;
  virtual NTSTATUS WriteBridge(USHORT registerIndex, UCHAR value) = 0;
  virtual NTSTATUS WriteBridgeBlock(USHORT registerIndex, PUCHAR buffer, PULONG count) = 0;
  virtual NTSTATUS ReadSensorWithId(UCHAR deviceId, UCHAR sensorRegister, PUCHAR value) = 0;
  virtual NTSTATUS ReadSensor(UCHAR sensorRegister, PUCHAR value) = 0;
  virtual NTSTATUS WriteSensorWithId(UCHAR deviceId, UCHAR sensorRegister, UCHAR value) = 0;
  virtual NTSTATUS WriteSensor(UCHAR sensorRegister, UCHAR value) = 0;
  virtual NTSTATUS RunCommandBlock(const CommandBlock* block) = 0;

 protected:
  ~IRegisterAccess() = default;
};

class ICameraInfo : public IUnknown {
 public:
  virtual ULONG GetDefaultQualityLevel() = 0;
  virtual void GetDefaultQuantTables(UCHAR* yTable, UCHAR* uvTable) = 0;
  virtual void GetSensorSize(ULONG* width, ULONG* height) = 0;
  virtual ULONG GetBandwidthAllocateRule() = 0;
  virtual ICaptureStream* GetVideoStream() = 0;
  virtual ICaptureStream* GetStillStream() = 0;
  virtual PWSTR GetCameraKeyPath() = 0;
  virtual NTSTATUS Initialize(ICameraDevice* device, DeviceContext* context,
                              PDEVICE_OBJECT classDevice, PDEVICE_OBJECT interfaceDevice,
                              PDEVICE_OBJECT physicalDevice) = 0;
  virtual UCHAR GetIdleAltSetting() = 0;
  virtual ULONG GetStillSupportType() = 0;
  virtual UCHAR GetSupportStillPin() = 0;
  virtual NTSTATUS DetectCamera() = 0;
  virtual UCHAR GetSupportEvent() = 0;
  virtual UCHAR IsHighSpeed() = 0;
  virtual DeviceContext* GetUsbcamdContext() = 0;

 protected:
  ~ICameraInfo() = default;
};

class ICaptureControl : public IUnknown {
 public:
  // A request of the private custom property set that the camera serves (mode bit 0x08): request
  // is the 40-byte CustomPropertyRequestData, reply the data buffer of replySize bytes. The bytes
  // answered go to *returned when it is given; callers that pass none answer the whole reply.
  virtual NTSTATUS CustomPropertyRequest(PVOID request, PVOID reply, ULONG replySize, BOOLEAN set,
                                         PULONG returned = nullptr) = 0;
  virtual NTSTATUS WriteSupportCameraValue(PCWSTR name, ULONG* value) = 0;
  // The context (or null) is the device whose button polling starts or stops with the list.
  virtual NTSTATUS RunEnableAutoLaunch(DeviceContext* context) = 0;
  virtual NTSTATUS RunDisableAutoLaunch(DeviceContext* context) = 0;
  virtual NTSTATUS RunClearSnapButton() = 0;
  virtual NTSTATUS RunResetCamera() = 0;
  virtual NTSTATUS RunEnableSsuspend() = 0;
  virtual NTSTATUS RunDisableSsuspend() = 0;
  virtual NTSTATUS RunTurnOnLed() = 0;
  virtual NTSTATUS RunTurnOffLed() = 0;
  virtual NTSTATUS RunEnableSystem() = 0;
  virtual NTSTATUS RunDisableSystem() = 0;
  virtual NTSTATUS RunPowerOnCamera() = 0;
  virtual NTSTATUS RunPowerDownCamera() = 0;
  virtual NTSTATUS RunSetUsbWork() = 0;
  virtual NTSTATUS RunSetUsbInit() = 0;
  virtual NTSTATUS RunBlockStream() = 0;
  virtual NTSTATUS RunStartStream() = 0;
  virtual NTSTATUS RunResetUsb() = 0;
  virtual NTSTATUS SelectAltSetting(UCHAR alternateSetting) = 0;
  virtual NTSTATUS Prepare() = 0;
  virtual NTSTATUS PowerUp() = 0;
  virtual NTSTATUS Shutdown() = 0;
  // The stream information records and their count.
  virtual ULONG GetStreamInformation(HW_STREAM_INFORMATION** table) = 0;
  // The device's property sets and their count; 0 and null without any.
  virtual ULONG GetDeviceProperties(KSPROPERTY_SET** table) = 0;
  virtual NTSTATUS MatchStreamFormat(PKSDATAFORMAT format, ULONG streamNumber) = 0;
  virtual NTSTATUS DataIntersection(PHW_STREAM_REQUEST_BLOCK request) = 0;
  virtual NTSTATUS PropertyRequest(BOOLEAN set, PKSPROPERTY property, ULONG inputSize,
                                   PVOID propertyInfo, ULONG outputSize, PULONG returned) = 0;
  virtual NTSTATUS DevicePropertyRequest(BOOLEAN set, PHW_STREAM_REQUEST_BLOCK request) = 0;
  virtual NTSTATUS SaveState(PDEVICE_OBJECT busDevice, DeviceContext* context) = 0;
  virtual NTSTATUS RestoreState(PDEVICE_OBJECT busDevice, DeviceContext* context) = 0;
  virtual NTSTATUS StartCapture(PDEVICE_OBJECT busDevice, DeviceContext* context,
                                ULONG streamNumber) = 0;
  virtual NTSTATUS AllocateBandwidth(PDEVICE_OBJECT busDevice, DeviceContext* context,
                                     PULONG rawFrameLength, PVOID format, ULONG streamNumber) = 0;
  virtual NTSTATUS FreeBandwidth(PDEVICE_OBJECT busDevice, DeviceContext* context,
                                 ULONG streamNumber) = 0;
  virtual NTSTATUS StopCapture(PDEVICE_OBJECT busDevice, DeviceContext* context,
                               ULONG streamNumber) = 0;
  // One poll of the snapshot button on behalf of the event notifier's polling of this device.
  virtual void PollSnapButton(DeviceContext* context) = 0;
  // Stores "UseGpio0" in *useGpio0 and answers "EnableAutoClose".
  virtual UCHAR GetAutoCloseSettings(UCHAR* useGpio0) = 0;
  virtual NTSTATUS WriteStatus(PCWSTR name, ULONG value) = 0;

 protected:
  ~ICaptureControl() = default;
};

class IFileReader : public IUnknown {
 public:
  virtual NTSTATUS OpenFile(PCWSTR directory, ACCESS_MASK access, ULONG shareAccess,
                            ULONG createOptions, PCWSTR fileName, PHANDLE handle) = 0;
  virtual NTSTATUS ReadFile(HANDLE handle, PVOID buffer, ULONG length, PULONG bytesRead,
                            PLARGE_INTEGER byteOffset) = 0;

 protected:
  ~IFileReader() = default;
};

// Makes the camera object, aggregated in OUTER, as the device object does at initialisation.
NTSTATUS CreateCamera(UnknownBase** result, REFGUID clsid, IUnknown* outer, POOL_TYPE poolType);
