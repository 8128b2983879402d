// What a driver's user-mode channel relies on in the stand-in: event objects of the program
// referenced by handle (stale, kernel and foreign handles refused as the object manager refuses
// them, the object kept alive by the driver's reference), and device interfaces listed with the
// inactive ones, with a registry key of their own and a name that a device plugged in again keeps.
#include <gtest/gtest.h>

#include <string>

#include "host_control.h"
#include "io_manager.h"
#include "kernel.h"
#include "kernel_objects.h"
#include "kernel_registry.h"
#include "ks.h"
#include "registry_control.h"
#include "user_events.h"

namespace {

// The handle value is widened through uintptr_t before it becomes a pointer-sized HANDLE.
HANDLE AsHandle(ULONG value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }

NTSTATUS ReferenceEvent(HANDLE handle, KPROCESSOR_MODE mode, POBJECT_TYPE type, PVOID* object) {
  // Asks for EVENT_MODIFY_STATE. The null last argument means no handle information is returned.
  return ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, type, mode, object, nullptr);
}

TEST(UserEventReference, OnlyOpenEventHandlesOfTheProgramAreReferenced) {
  host::ResetRegistry();
  host::UserEvent event;
  host::UserEvent closed;
  // The value is read before CloseHandle so the now-stale handle can be tried below.
  ULONG closedValue = closed.handle();
  closed.CloseHandle();
  // A kernel handle, so from UserMode it is refused as invalid, while from KernelMode it is found
  // but has the wrong object type.
  HANDLE key = host::OpenRegistryKeyHandle(u"\\Registry\\Machine\\Software", true);
  ASSERT_NE(key, nullptr);

  struct Case {
    const char* name;
    HANDLE handle;
    KPROCESSOR_MODE mode;
    POBJECT_TYPE type;
    NTSTATUS expected;
  };
  const Case cases[] = {
      {"event handle from user mode", AsHandle(event.handle()), UserMode, *ExEventObjectType,
       STATUS_SUCCESS},
      {"closed handle", AsHandle(closedValue), UserMode, *ExEventObjectType, STATUS_INVALID_HANDLE},
      {"never issued", AsHandle(0x7FF0), UserMode, *ExEventObjectType, STATUS_INVALID_HANDLE},
      {"zero", nullptr, UserMode, *ExEventObjectType, STATUS_INVALID_HANDLE},
      {"kernel handle from user mode", key, UserMode, *ExEventObjectType, STATUS_INVALID_HANDLE},
      {"key handle as an event", key, KernelMode, *ExEventObjectType, STATUS_OBJECT_TYPE_MISMATCH},
  };
  for (const Case& test : cases) {
    // The non-null starting value lets the failing cases prove that the object pointer is cleared,
    // not merely left untouched.
    PVOID object = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(ReferenceEvent(test.handle, test.mode, test.type, &object), test.expected)
        << test.name;
    if (NT_SUCCESS(test.expected)) {
      // Each successful reference adds one foreign reference. Dropping it before the next case is
      // what lets the count end at 0.
      EXPECT_EQ(event.ForeignReferences(), 1) << test.name;
      ObfDereferenceObject(object);
    } else {
      EXPECT_EQ(object, nullptr) << test.name << ": nothing handed out";
    }
  }
  EXPECT_EQ(event.ForeignReferences(), 0);
  ZwClose(key);
}

TEST(UserEventReference, TheDriversReferenceKeepsTheEventAfterTheProgramClosedItsHandle) {
  // A baseline, since the count is process-wide rather than per test.
  size_t live = host::LiveUserEventCount();
  PVOID object = nullptr;
  {
    host::UserEvent event;
    ASSERT_EQ(ReferenceEvent(AsHandle(event.handle()), UserMode, *ExEventObjectType, &object),
              STATUS_SUCCESS);
    KeSetEvent(static_cast<PKEVENT>(object), 0, FALSE);
    // The wait consumes the signal, so the event reads clear right after.
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.IsSet()) << "a synchronization event wakes one wait";
    event.CloseHandle();
    PVOID again = nullptr;
    // Once the program's handle is closed, its old value no longer resolves, even though the
    // object still lives.
    EXPECT_EQ(ReferenceEvent(AsHandle(event.handle()), UserMode, *ExEventObjectType, &again),
              STATUS_INVALID_HANDLE);
  }
  EXPECT_EQ(host::LiveUserEventCount(), live + 1) << "the driver still holds it";
  KeSetEvent(static_cast<PKEVENT>(object), 0, FALSE);  // still a valid event
  // The reference taken above plus this one gives 2. Two dereferences then drop it to zero and
  // free the event, so the live count returns to the baseline.
  EXPECT_EQ(ObfReferenceObject(object), 2);
  ObfDereferenceObject(object);
  ObfDereferenceObject(object);
  EXPECT_EQ(host::LiveUserEventCount(), live);
}

// The links of the class on the device, as the list that IoGetDeviceInterfaces returns.
std::vector<std::u16string> Links(DEVICE_OBJECT* device, ULONG flags) {
  PWSTR list = nullptr;
  EXPECT_EQ(IoGetDeviceInterfaces(&KSCATEGORY_CAPTURE, device, flags, &list), STATUS_SUCCESS);
  std::vector<std::u16string> links;
  // The returned buffer is a run of null-terminated strings ended by an empty one. Each step skips
  // the link just added plus its terminator. A null list yields no links.
  for (PWSTR link = list; link != nullptr && *link != 0; link += links.back().size() + 1) {
    links.emplace_back(link);
  }
  // The caller owns the returned list and frees it.
  ExFreePool(list);
  return links;
}

TEST(DeviceInterfaces, InactiveInterfacesAreListedOnRequestAndKeepTheirKeyAndName) {
  host::ResetRegistry();
  DEVICE_OBJECT* device = host::CreatePhysicalDevice(nullptr);
  char16_t referenceText[] = u"global";
  // Lengths are in bytes: 12 covers the six characters of "global", and 14 adds the terminator.
  UNICODE_STRING reference = {12, 14, referenceText};
  UNICODE_STRING link = {};
  ASSERT_EQ(IoRegisterDeviceInterface(device, &KSCATEGORY_CAPTURE, &reference, &link),
            STATUS_SUCCESS);
  // Length is in bytes, so halving it gives the character count.
  std::u16string name(link.Buffer, link.Length / 2);
  EXPECT_EQ(name.rfind(u"\\??\\USB#", 0), 0u) << host::Utf8FromUtf16(name);
  EXPECT_NE(name.find(u"#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\global"), std::u16string::npos);

  EXPECT_TRUE(Links(device, 0).empty()) << "registered but not enabled";
  EXPECT_EQ(Links(device, DEVICE_INTERFACE_INCLUDE_NONACTIVE), std::vector<std::u16string>{name});
  ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Links(device, 0), std::vector<std::u16string>{name});

  HANDLE key = nullptr;
  ASSERT_EQ(IoOpenDeviceInterfaceRegistryKey(&link, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
  ZwClose(key);
  // The interface just registered is the last one listed, and its key must exist in the registry.
  std::u16string keyPath = host::DeviceInterfaceKeyPath(host::DeviceInterfaces().back());
  EXPECT_TRUE(host::RegistryKeyExists(keyPath)) << host::Utf8FromUtf16(keyPath);
  EXPECT_NE(keyPath.find(u"\\##?#USB#"), std::u16string::npos) << host::Utf8FromUtf16(keyPath);

  // Unplugged and plugged in again at the same port: the same link, found again.
  ExFreePool(link.Buffer);
  host::DeleteDeviceObject(device);
  device = host::CreatePhysicalDevice(nullptr);
  // The new device object starts with no interfaces until it registers again. Registering again
  // yields the very name seen before.
  EXPECT_EQ(Links(device, DEVICE_INTERFACE_INCLUDE_NONACTIVE).size(), 0u);
  ASSERT_EQ(IoRegisterDeviceInterface(device, &KSCATEGORY_CAPTURE, &reference, &link),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(link.Buffer, link.Length / 2), name);
  EXPECT_EQ(Links(device, DEVICE_INTERFACE_INCLUDE_NONACTIVE), std::vector<std::u16string>{name});
  ExFreePool(link.Buffer);
  host::DeleteDeviceObject(device);

  // A Length of 4 covers only the first two characters, which name no registered link.
  UNICODE_STRING unknown = {4, 4, referenceText};
  EXPECT_EQ(IoOpenDeviceInterfaceRegistryKey(&unknown, KEY_ALL_ACCESS, &key),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
