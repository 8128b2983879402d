/*
 * Implements the host's device objects, IRPs and device interfaces. Each device object carries a
 * DeviceRecord through HostData that holds its extension bytes, its USB device, the device below
 * it and its hub port. An IRP is built with one stack location per device in the target's stack
 * and its current location one past the end; IoCallDriver steps down one location and calls that
 * driver's dispatch routine, and IoCompleteRequest copies the status and buffered output back,
 * signals the event and frees the IRP. Interface records and used ports share one lock, and links
 * are built from the instance path, so a device plugged in again at the same port finds its
 * earlier interfaces.
 */
#include "io_manager.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "host_control.h"
#include "object_handles.h"
#include "registry_control.h"

namespace host {
namespace {

// What the host keeps beside each device object.
struct DeviceRecord {
  // DeviceExtension points into this vector's storage, so it is sized once at creation and must
  // not be resized afterwards.
  std::vector<uint8_t> extension;
  // Set only for physical devices. The shared ownership keeps the USB device alive until
  // DeleteDeviceObject deletes the record.
  std::shared_ptr<UsbDevice> usbDevice;
  // Set by AttachDevice to the device this one sits on top of.
  DEVICE_OBJECT* lower = nullptr;
  // Zero means there is no port to give back when the object is deleted.
  unsigned port = 0;  // physical devices: the hub port it is plugged into, from 1
};

// The driver object of every physical device. It is zero-initialised, so its MajorFunction entries
// start null, and IoCallDriver completes IRPs sent to a physical device with STATUS_NOT_SUPPORTED
// unless something fills them in.
DRIVER_OBJECT g_busDriver = {};

std::mutex g_interfacesLock;
std::vector<DeviceInterfaceRecord> g_interfaces;  // guarded by g_interfacesLock
// A port stays in the set until DeleteDeviceObject of its physical device erases it.
std::set<unsigned> g_usedPorts;                   // guarded by g_interfacesLock

// Every link-name buffer from IoRegisterDeviceInterface and IoGetDeviceInterfaces is allocated
// with this tag, so pool reports group those buffers under it.
constexpr ULONG kInterfaceNameTag = TagFromMemoryOrder("IoDi");

// Valid only for objects made by CreateDeviceObject, which sets HostData to the record.
DeviceRecord* RecordOf(DEVICE_OBJECT* device) {
  return static_cast<DeviceRecord*>(device->HostData);
}

// The braced, upper-case registry form of a GUID: 32 hex digits, 4 dashes and 2 braces make 38
// characters, which fit in 40 with the terminator.
std::u16string FormatGuid(const GUID& guid) {
  char text[40];
  snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
           guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
           guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  // The text is ASCII, so each char widens to one UTF-16 unit.
  return std::u16string(text, text + strlen(text));
}

}  // namespace

// StackSize 1 means that an IRP aimed at a device with nothing attached gets one stack location;
// AttachDevice raises the size of the upper device. With an extensionSize of 0, DeviceExtension is
// null instead of pointing at an empty vector.
DEVICE_OBJECT* CreateDeviceObject(DRIVER_OBJECT* driver, size_t extensionSize) {
  auto* device = new DEVICE_OBJECT{};
  auto* record = new DeviceRecord;
  record->extension.assign(extensionSize, 0);
  device->Type = 3;
  device->Size = sizeof(DEVICE_OBJECT);
  device->DriverObject = driver;
  // Replaces every flag. CreatePhysicalDevice clears this flag at once; other devices keep it
  // until their driver clears it.
  device->Flags = DO_DEVICE_INITIALIZING;
  device->DeviceExtension = extensionSize != 0 ? record->extension.data() : nullptr;
  device->StackSize = 1;
  device->HostData = record;
  return device;
}

// A null device is ignored. The interfaces are unbound and the port is released under the same
// lock that CreatePhysicalDevice takes, so a new device cannot claim the port while this object
// still holds it.
void DeleteDeviceObject(DEVICE_OBJECT* device) {
  if (device == nullptr) return;
  {
    // Its interfaces stay registered, inactive, as the system keeps them for a device that comes
    // back; they no longer belong to this object.
    std::lock_guard<std::mutex> lock(g_interfacesLock);
    for (DeviceInterfaceRecord& record : g_interfaces) {
      if (record.device == device) {
        record.device = nullptr;
        record.enabled = false;
      }
    }
    // Freeing the port lets the next physical device take it and so get the same instance path and
    // the same interface links.
    if (RecordOf(device)->port != 0) g_usedPorts.erase(RecordOf(device)->port);
  }
  // The record goes first because RecordOf reads it through device->HostData.
  delete RecordOf(device);
  delete device;
}

// Each IRP aimed at the upper device needs one location for itself plus all of the lower stack's
// locations. For example, a lower device with StackSize 1 makes the upper device's StackSize 2.
// The link is overwritten without a lock or a check.
void AttachDevice(DEVICE_OBJECT* upper, DEVICE_OBJECT* lower) {
  lower->AttachedDevice = upper;
  RecordOf(upper)->lower = lower;
  upper->StackSize = static_cast<CHAR>(lower->StackSize + 1);
}

DEVICE_OBJECT* CreatePhysicalDevice(std::shared_ptr<UsbDevice> usbDevice) {
  DEVICE_OBJECT* device = CreateDeviceObject(&g_busDriver, 0);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  RecordOf(device)->usbDevice = std::move(usbDevice);
  // The lowest free port: a device plugged in again where it was gets the same instance path.
  std::lock_guard<std::mutex> lock(g_interfacesLock);
  unsigned port = 1;
  while (g_usedPorts.count(port) != 0) ++port;
  g_usedPorts.insert(port);
  RecordOf(device)->port = port;
  return device;
}

// A null device gives null.
UsbDevice* UsbDeviceOf(DEVICE_OBJECT* physicalDevice) {
  return physicalDevice != nullptr ? RecordOf(physicalDevice)->usbDevice.get() : nullptr;
}

// In the USB device descriptor, idVendor sits at bytes 8 and 9 and idProduct at bytes 10 and 11,
// both little-endian. For example, bytes 0x34 0x12 0x78 0x56 at port 1 give
// "USB#VID_1234&PID_5678#5&0&1". With no USB device, or a descriptor shorter than 12 bytes, both
// IDs are 0000.
std::u16string DeviceInstancePath(DEVICE_OBJECT* physicalDevice) {
  unsigned vendor = 0, product = 0;
  if (UsbDevice* usb = UsbDeviceOf(physicalDevice)) {
    std::vector<uint8_t> descriptor = usb->DeviceDescriptor();
    if (descriptor.size() >= 12) {
      vendor = descriptor[8] | descriptor[9] << 8;
      product = descriptor[10] | descriptor[11] << 8;
    }
  }
  // The fixed text and the two IDs take 26 characters, and a port of up to 10 digits plus the
  // terminator still fits in 48.
  char text[48];
  snprintf(text, sizeof(text), "USB#VID_%04X&PID_%04X#5&0&%u", vendor, product,
           RecordOf(physicalDevice)->port);
  return std::u16string(text, text + strlen(text));
}

// Below the class's key, the link with its backslashes as '#' ("##?#USB#...") up to the reference
// string, then
// '#' and the reference string, then "Device Parameters": the key an interface's settings live in.
std::u16string DeviceInterfaceKeyPath(const DeviceInterfaceRecord& record) {
  std::u16string link = record.symbolicLink;
  std::u16string reference;
  size_t classEnd = link.find(u'}');
  if (classEnd != std::u16string::npos && classEnd + 1 < link.size()) {
    reference = link.substr(classEnd + 2);
    link.resize(classEnd + 1);
  }
  for (char16_t& unit : link) {
    if (unit == u'\\') unit = u'#';
  }
  if (link.rfind(u"#??#", 0) == 0) link[1] = u'#';  // "\??\" is written "##?#"

  // For example: "...\DeviceClasses\{class}\##?#USB#VID_1234&PID_5678#5&0&1#{class}\#cam\Device
  // Parameters".
  return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" +
         FormatGuid(record.interfaceClass) + u"\\" + link + u"\\#" + reference +
         u"\\Device Parameters";
}

// Returns a copy made under the lock, so the caller can walk it without the lock, but later
// registrations or state changes do not show in it.
std::vector<DeviceInterfaceRecord> DeviceInterfaces() {
  std::lock_guard<std::mutex> lock(g_interfacesLock);
  return g_interfaces;
}

}  // namespace host

namespace {

// CurrentLocation and CurrentStackLocation start one past the last entry, so the caller fills
// IoGetNextIrpStackLocation (the last entry) and each IoCallDriver steps down one. For example,
// StackSize 2 gives Stack[0..1], CurrentLocation 3 and the pointer at Stack+2; the first
// IoCallDriver moves them to 2 and Stack+1. The status is preset to STATUS_NOT_SUPPORTED.
PIRP AllocateIrp(PDEVICE_OBJECT target) {
  auto* irp = new IRP{};
  irp->Type = 6;
  irp->Size = sizeof(IRP);
  irp->StackCount = target->StackSize;
  irp->Stack = new IO_STACK_LOCATION[static_cast<size_t>(irp->StackCount)]{};
  irp->CurrentLocation = static_cast<CHAR>(irp->StackCount + 1);
  irp->Tail.Overlay.CurrentStackLocation = irp->Stack + irp->StackCount;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  return irp;
}

// Any SystemBuffer is freed separately, by IoCompleteRequest, before this runs.
void FreeIrp(PIRP irp) {
  delete[] irp->Stack;
  delete irp;
}

}  // namespace

extern "C" {

// The length and starting offset are ignored, and the buffer is passed as UserBuffer only, with no
// system buffer. The IRP is freed at completion, so the caller waits on the event and then reads
// ioStatusBlock, never the IRP.
PIRP NTAPI IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT deviceObject,
                                        PVOID buffer, ULONG, PLARGE_INTEGER, PKEVENT event,
                                        PIO_STATUS_BLOCK ioStatusBlock) {
  PIRP irp = AllocateIrp(deviceObject);
  irp->UserEvent = event;
  irp->UserIosb = ioStatusBlock;
  irp->UserBuffer = buffer;
  IoGetNextIrpStackLocation(irp)->MajorFunction = static_cast<UCHAR>(majorFunction);
  return irp;
}

PIRP NTAPI IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject,
                                         PVOID inputBuffer, ULONG inputBufferLength,
                                         PVOID outputBuffer, ULONG outputBufferLength,
                                         BOOLEAN internalDeviceIoControl, PKEVENT event,
                                         PIO_STATUS_BLOCK ioStatusBlock) {
  PIRP irp = AllocateIrp(deviceObject);
  irp->UserEvent = event;
  irp->UserIosb = ioStatusBlock;
  irp->UserBuffer = outputBuffer;
  // The system buffer holds the larger of the two, the input copied in.
  size_t size = inputBufferLength > outputBufferLength ? inputBufferLength : outputBufferLength;
  if (size != 0) {
    // When both lengths are 0, SystemBuffer keeps the null from AllocateIrp, and completion skips
    // both the copy back and the free.
    irp->AssociatedIrp.SystemBuffer = new uint8_t[size]{};
    if (inputBuffer != nullptr)
      memcpy(irp->AssociatedIrp.SystemBuffer, inputBuffer, inputBufferLength);
  }
  // Flags is reused to carry the output length to IoCompleteRequest, which is where it is read
  // back.
  irp->Flags = static_cast<ULONG>(outputBufferLength);  // remembered for the copy back
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction =
      internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
  return irp;
}

NTSTATUS NTAPI IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
  // Locations count from 1, so a value of 1 or less means every location is in use. For example,
  // an IRP with StackCount 1 starts at 2, and the first call brings it to 1; a second IoCallDriver
  // on that IRP is refused here.
  if (irp->CurrentLocation <= 1) {
    host::VerifierFailure("IoCallDriver: the IRP has no stack location left");
    return STATUS_INVALID_PARAMETER;
  }
  --irp->CurrentLocation;
  --irp->Tail.Overlay.CurrentStackLocation;
  PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
  // Lets IoGetCurrentIrpStackLocation callers see which device the location belongs to.
  stack->DeviceObject = deviceObject;
  // The dispatch routine is chosen by the MajorFunction that the caller wrote into this location
  // as the next one.
  PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
  if (dispatch == nullptr) {
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // Read before completing, because IoCompleteRequest frees the IRP.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  return dispatch(deviceObject, irp);
}

// The priority boost is ignored and no completion routines run. The status block is copied first,
// then any buffered output, and only then is the event set, so a waiter sees both. The IRP is
// freed here, so neither the driver nor the caller may touch it afterwards.
VOID NTAPI IoCompleteRequest(PIRP irp, CHAR) {
  if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  bool deviceControl = stack->MajorFunction == IRP_MJ_DEVICE_CONTROL ||
                       stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL;
  if (deviceControl && irp->AssociatedIrp.SystemBuffer != nullptr) {
    // Buffered I/O: the bytes the driver reported go back to the caller, never more than it gave.
    ULONG outputLength = irp->Flags;
    // For example, a driver that reports Information 100 on a 64-byte output copies 64. A failure
    // status copies nothing, but the buffer is still freed.
    size_t count =
        irp->IoStatus.Information < outputLength ? irp->IoStatus.Information : outputLength;
    if (irp->UserBuffer != nullptr && NT_SUCCESS(irp->IoStatus.Status)) {
      memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, count);
    }
    delete[] static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  }
  if (irp->UserEvent != nullptr) KeSetEvent(irp->UserEvent, 0, FALSE);
  FreeIrp(irp);
}

// Walks AttachedDevice up to the top of the stack and counts a reference on it, which the caller
// balances with ObDereferenceObject. The walk takes no lock.
PDEVICE_OBJECT NTAPI IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject) {
  PDEVICE_OBJECT top = deviceObject;
  while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
  __atomic_add_fetch(&top->ReferenceCount, 1, __ATOMIC_SEQ_CST);
  return top;
}

// Any object passed in is treated as a device object. A count below zero is reported, and nothing
// is freed when the count reaches zero.
VOID NTAPI ObDereferenceObject(PVOID object) {
  auto* device = static_cast<PDEVICE_OBJECT>(object);
  if (__atomic_sub_fetch(&device->ReferenceCount, 1, __ATOMIC_SEQ_CST) < 0) {
    host::VerifierFailure("ObDereferenceObject: more dereferences than references");
  }
}

NTSTATUS NTAPI IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject,
                                         const GUID* interfaceClassGuid,
                                         PUNICODE_STRING referenceString,
                                         PUNICODE_STRING symbolicLinkName) {
  if (physicalDeviceObject == nullptr || interfaceClassGuid == nullptr ||
      symbolicLinkName == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  std::u16string reference;
  if (referenceString != nullptr && referenceString->Buffer != nullptr) {
    // Length is in bytes, so it is halved to get UTF-16 units.
    reference.assign(referenceString->Buffer, referenceString->Length / sizeof(char16_t));
  }
  std::u16string link = u"\\??\\" + host::DeviceInstancePath(physicalDeviceObject) + u"#" +
                        host::FormatGuid(*interfaceClassGuid);
  if (!reference.empty()) link += u"\\" + reference;
  size_t bytes = (link.size() + 1) * sizeof(char16_t);
  auto* buffer =
      static_cast<char16_t*>(ExAllocatePoolWithTag(NonPagedPool, bytes, host::kInterfaceNameTag));
  // On failure nothing is registered and symbolicLinkName is left untouched.
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The copy includes the terminator, which Length leaves out and MaximumLength counts.
  memcpy(buffer, link.c_str(), bytes);
  symbolicLinkName->Buffer = buffer;
  symbolicLinkName->Length = static_cast<USHORT>(link.size() * sizeof(char16_t));
  symbolicLinkName->MaximumLength = static_cast<USHORT>(bytes);
  std::lock_guard<std::mutex> lock(host::g_interfacesLock);
  for (host::DeviceInterfaceRecord& record : host::g_interfaces) {
    if (record.symbolicLink == link) {
      // Keeps the record's enabled flag as it was; only new records start disabled.
      record.device = physicalDeviceObject;  // the same device, back again
      return STATUS_SUCCESS;
    }
  }
  host::g_interfaces.push_back({link, *interfaceClassGuid, physicalDeviceObject, false});
  return STATUS_SUCCESS;
}

// The link must match exactly. This also works on records whose device has been deleted, because
// the device field is neither read nor changed.
NTSTATUS NTAPI IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable) {
  if (symbolicLinkName == nullptr || symbolicLinkName->Buffer == nullptr)
    return STATUS_INVALID_PARAMETER;
  std::u16string link(symbolicLinkName->Buffer, symbolicLinkName->Length / sizeof(char16_t));
  std::lock_guard<std::mutex> lock(host::g_interfacesLock);
  for (host::DeviceInterfaceRecord& record : host::g_interfaces) {
    if (record.symbolicLink == link) {
      record.enabled = enable != 0;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Builds a multi-string: each link ends in a null and the list ends in one more. For example,
// links A and B give "A\0B\0\0", and no match gives a single null (2 bytes). Records are filtered
// by class, by device when one is given, and to enabled ones unless
// DEVICE_INTERFACE_INCLUDE_NONACTIVE is set.
NTSTATUS NTAPI IoGetDeviceInterfaces(const GUID* interfaceClassGuid,
                                     PDEVICE_OBJECT physicalDeviceObject, ULONG flags,
                                     PWSTR* symbolicLinkList) {
  if (interfaceClassGuid == nullptr || symbolicLinkList == nullptr) return STATUS_INVALID_PARAMETER;
  std::u16string list;
  {
    std::lock_guard<std::mutex> lock(host::g_interfacesLock);
    for (const host::DeviceInterfaceRecord& record : host::g_interfaces) {
      if (memcmp(&record.interfaceClass, interfaceClassGuid, sizeof(GUID)) != 0) continue;
      if (physicalDeviceObject != nullptr && record.device != physicalDeviceObject) continue;
      if (!record.enabled && (flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE) == 0) continue;
      list += record.symbolicLink;
      list.push_back(u'\0');
    }
  }
  list.push_back(u'\0');
  size_t bytes = list.size() * sizeof(char16_t);
  auto* buffer =
      static_cast<char16_t*>(ExAllocatePoolWithTag(PagedPool, bytes, host::kInterfaceNameTag));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  memcpy(buffer, list.data(), bytes);
  *symbolicLinkList = buffer;
  return STATUS_SUCCESS;
}

NTSTATUS NTAPI IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING symbolicLinkName, ACCESS_MASK,
                                                PHANDLE deviceInterfaceKey) {
  // A wrong IRQL is reported, but the routine goes on.
  host::internal::RequirePassiveLevel("IoOpenDeviceInterfaceRegistryKey");
  if (symbolicLinkName == nullptr || symbolicLinkName->Buffer == nullptr ||
      deviceInterfaceKey == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  std::u16string link(symbolicLinkName->Buffer, symbolicLinkName->Length / sizeof(char16_t));
  std::u16string keyPath;
  {
    // The key path is built under the lock, and the key is opened after the lock is released.
    std::lock_guard<std::mutex> lock(host::g_interfacesLock);
    for (const host::DeviceInterfaceRecord& record : host::g_interfaces) {
      if (record.symbolicLink == link) keyPath = host::DeviceInterfaceKeyPath(record);
    }
  }
  if (keyPath.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  HANDLE key = host::OpenRegistryKeyHandle(keyPath, true);
  // A null handle from the registry is reported as a lack of resources.
  if (key == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  *deviceInterfaceKey = key;
  return STATUS_SUCCESS;
}

}  // extern "C"
