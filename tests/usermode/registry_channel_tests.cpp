// The registry values user mode reads about the camera: "CreateFileName" and the capture
// interface's "FriendlyName" published at power-up, "CameraStatus" 3 and 8 under the status key,
// and the uninstall entry that a setup run leaves for removal.
#include <optional>
#include <ostream>
#include <string>

#include "camera_fixture.h"
#include "io_manager.h"
#include "one_format_model.h"
#include "support/camera_install.h"

namespace {

// SetUp deletes this tree before each test of the three suites, so device-class entries from an
// earlier start do not remain.
constexpr char16_t kDeviceClasses[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses";
// A relative path: the status tests put it under the machine key or under the device key.
constexpr char16_t kStatusPath[] = u"Software\\Vendor\\Cam";
constexpr char16_t kSetupKey[] = u"\\Registry\\Machine\\Software\\Velmora";
constexpr char16_t kUninstall[] =
    u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Decodes the value's bytes as little-endian UTF-16 up to the first zero unit; a trailing odd byte
// is ignored. Bytes 'A',0,0,0 give "A". An absent value gives nullopt, while a value whose first
// unit is zero gives an empty string.
std::optional<std::u16string> StringAt(const std::u16string& key, const std::u16string& name) {
  auto value = host::ReadRegistryValue(key, name);
  if (!value) return std::nullopt;
  std::u16string text;
  for (size_t at = 0; at + 1 < value->data.size(); at += 2) {
    char16_t unit = static_cast<char16_t>(value->data[at] | (value->data[at + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

// Only a four-byte value counts. Bytes 03 00 00 00 give 3. The top byte is widened to ULONG before
// the shift by 24, so a byte of 0x80 or more does not shift into an int's sign bit.
std::optional<ULONG> DwordAt(const std::u16string& key, const std::u16string& name) {
  auto value = host::ReadRegistryValue(key, name);
  if (!value || value->data.size() != 4) return std::nullopt;
  return value->data[0] | value->data[1] << 8 | value->data[2] << 16 | ULONG{value->data[3]} << 24;
}

// The published capture interface of the running device.
const host::DeviceInterfaceRecord* CaptureInterface(
    const std::vector<host::DeviceInterfaceRecord>& records) {
  // The first enabled record of the capture category. The pointer goes into records, so the caller
  // keeps that vector alive while using it.
  for (const host::DeviceInterfaceRecord& record : records) {
    if (IsEqualGuid(record.interfaceClass, KSCATEGORY_CAPTURE) && record.enabled) return &record;
  }
  return nullptr;
}

class RegistryChannel : public CameraTest {
 protected:
  void SetUp() override { host::DeleteRegistryTree(kDeviceClasses); }
  // The device key that the installation under driverKeyName_ created.
  std::u16string DeviceKey() const { return camera_install::DriverKeyPath(driverKeyName_); }
};

struct NameCase {
  const char* name;
  std::string settings;          // "CameraSetting" values
  std::string deviceKey;         // values of the device key itself
  // True: CreateFileName must be the one built from the symbolic link; false: the installed
  // "\\.\Old" must remain.
  bool builtCreateName;          // else the one installed is kept
  const char16_t* friendlyName;  // on the interface key, or null for none
};
// gtest prints only the case name for a parameter.
void PrintTo(const NameCase& value, std::ostream* os) { *os << value.name; }

const NameCase kNameCases[] = {
    {"AbsentNameIsBuiltFromTheLink", "", "\"FriendlyName\"=\"Cam A\"\n", true, nullptr},
    {"InstalledNameIsKept", "", "\"CreateFileName\"=\"\\\\\\\\.\\\\Old\"\n", false, nullptr},
    {"SerialNumberCopiesFriendlyNameAndKeepsTheName", "\"AddSerialNumber\"=dword:1\n",
     "\"CreateFileName\"=\"\\\\\\\\.\\\\Old\"\n\"FriendlyName\"=\"Cam "
     "A\"\n\"DriverDesc\"=\"Drv\"\n",
     false, u"Cam A"},
    {"CameraIdCopiesDriverDesc", "\"ShowCameraId\"=dword:1\n",
     "\"FriendlyName\"=\"Cam A\"\n\"DriverDesc\"=\"Drv\"\n", true, u"Drv"},
    {"CameraIdWithAKeptNameWritesNothing", "\"ShowCameraId\"=dword:1\n",
     "\"CreateFileName\"=\"\\\\\\\\.\\\\Old\"\n\"DriverDesc\"=\"Drv\"\n", false, nullptr},
    {"SerialNumberWithoutFriendlyNameWritesNothing", "\"AddSerialNumber\"=dword:1\n",
     "\"DriverDesc\"=\"Drv\"\n", true, nullptr},
};

class InterfaceNames : public RegistryChannel, public testing::WithParamInterface<NameCase> {};

TEST_P(InterfaceNames, PowerUpPublishesTheNamesUserModeOpensAndShows) {
  const NameCase& test = GetParam();
  // The model text holds the camera settings, then a "[KEY]" section with the device key's own
  // values.
  ASSERT_EQ(Start(OneFormatModel(false, test.settings) + "[KEY]\n" + test.deviceKey),
            STATUS_SUCCESS);
  std::vector<host::DeviceInterfaceRecord> records = host::DeviceInterfaces();
  const host::DeviceInterfaceRecord* capture = CaptureInterface(records);
  ASSERT_NE(capture, nullptr);
  // "\??\USB#...\global" opens as "\\.\USB#...\global".
  ASSERT_EQ(capture->symbolicLink.rfind(u"\\??\\", 0), 0u);
  std::u16string built = u"\\\\." + capture->symbolicLink.substr(3);
  EXPECT_EQ(StringAt(DeviceKey(), u"CreateFileName"),
            test.builtCreateName ? built : std::u16string(u"\\\\.\\Old"));
  std::optional<std::u16string> shown =
      StringAt(host::DeviceInterfaceKeyPath(*capture), u"FriendlyName");
  // A null friendlyName means no FriendlyName value at all on the interface key.
  if (test.friendlyName == nullptr) {
    EXPECT_EQ(shown, std::nullopt);
  } else {
    EXPECT_EQ(shown, std::u16string(test.friendlyName));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, InterfaceNames, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* name;
  std::string settings;
  bool underDeviceKey;  // else under the machine key; no status path at all when settings is ""
};
void PrintTo(const StatusCase& value, std::ostream* os) { *os << value.name; }

// "Software\\\\Vendor\\\\Cam" reaches the model as Software\\Vendor\\Cam, which reads back as
// kStatusPath.
const StatusCase kStatusCases[] = {
    {"NoStatusPathWritesNothing", "", false},
    {"MachineKey", "\"CameraStatusPath\"=\"Software\\\\Vendor\\\\Cam\"\n", false},
    {"DeviceKey", "\"CameraStatusPath\"=\"Software\\\\Vendor\\\\Cam\"\n\"Status2HKR\"=dword:1\n",
     true},
};

class CameraStatus : public RegistryChannel, public testing::WithParamInterface<StatusCase> {};

TEST_P(CameraStatus, InitialisationWritesThreeAndSurpriseRemovalEight) {
  const StatusCase& test = GetParam();
  const std::u16string machineKey = std::u16string(u"\\Registry\\Machine\\") + kStatusPath;
  // Clears any CameraStatus left by an earlier case, so only this start can make it appear.
  host::DeleteRegistryTree(machineKey);
  ASSERT_EQ(Start(OneFormatModel(false, test.settings)), STATUS_SUCCESS);
  const std::u16string statusKey =
      test.underDeviceKey ? DeviceKey() + u"\\" + kStatusPath : machineKey;
  // Without a status path, nothing is written anywhere.
  const bool written = !test.settings.empty();
  EXPECT_EQ(DwordAt(statusKey, u"CameraStatus"), written ? std::optional<ULONG>(3) : std::nullopt);
  device_->SurpriseRemove();
  EXPECT_EQ(DwordAt(statusKey, u"CameraStatus"), written ? std::optional<ULONG>(8) : std::nullopt);
  if (!written) {
    // A write without a status path still reports success and creates no machine key.
    EXPECT_EQ(camera_->WriteStatus(u"CameraStatus", 5), STATUS_SUCCESS);
    EXPECT_FALSE(host::RegistryKeyExists(machineKey));
  }
  // Any name may be written beside it.
  if (written) {
    EXPECT_EQ(camera_->WriteStatus(u"Other", 9), STATUS_SUCCESS);
    EXPECT_EQ(DwordAt(statusKey, u"Other"), std::optional<ULONG>(9));
  }
}

INSTANTIATE_TEST_SUITE_P(Status, CameraStatus, testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UninstallCase {
  const char* name;
  // nullopt: no Setup value is written before the start.
  std::optional<ULONG> setup;
  std::string uninstallPath;  // "" for none
  bool entryDeleted;
  std::optional<ULONG> setupAfter;
};
void PrintTo(const UninstallCase& value, std::ostream* os) { *os << value.name; }

// "CamSetup\\\\Inner" becomes the path CamSetup\Inner, which must be refused, leaving both the
// entry and its Inner subkey. Setup returns to 0 after any run where it was 1, even without a
// usable entry name.
const UninstallCase kUninstallCases[] = {
    {"SetupRunRemovesTheEntry", 1, "CamSetup", true, 0},
    {"NoSetupRunDeletesNothing", 0, "CamSetup", false, 0},
    {"NoSetupValueDeletesNothing", std::nullopt, "CamSetup", false, std::nullopt},
    {"SetupRunWithoutEntryNameOnlyResetsSetup", 1, "", false, 0},
    {"EntryNameThatIsAPathIsRefused", 1, "CamSetup\\\\Inner", false, 0},
};

class UninstallEntry : public RegistryChannel, public testing::WithParamInterface<UninstallCase> {};

TEST_P(UninstallEntry, TheEntryASetupRunLeftGoesAtInitialisation) {
  const UninstallCase& test = GetParam();
  const std::u16string entry = std::u16string(kUninstall) + u"\\CamSetup";
  host::DeleteRegistryTree(kSetupKey);
  host::DeleteRegistryTree(entry);
  host::CreateRegistryKey(kSetupKey);
  // Each case starts from a fresh setup key and an entry with a DisplayName and an Inner subkey.
  if (test.setup) host::WriteRegistryDword(kSetupKey, u"Setup", *test.setup);
  host::WriteRegistryString(entry, u"DisplayName", u"Cam");
  host::CreateRegistryKey(entry + u"\\Inner");
  std::string deviceKey =
      test.uninstallPath.empty() ? "" : "[KEY]\n\"UninstallPath\"=\"" + test.uninstallPath + "\"\n";
  // The entry has a subkey only where the refused path would have reached it.
  if (test.uninstallPath.find('\\') == std::string::npos)
    host::DeleteRegistryTree(entry + u"\\Inner");
  ASSERT_EQ(Start(OneFormatModel(false) + deviceKey), STATUS_SUCCESS);
  EXPECT_EQ(!host::RegistryKeyExists(entry), test.entryDeleted);
  // Only the refused path could have reached Inner, so it must still exist.
  if (test.uninstallPath.find('\\') != std::string::npos) {
    EXPECT_TRUE(host::RegistryKeyExists(entry + u"\\Inner"));
  }
  EXPECT_EQ(DwordAt(kSetupKey, u"Setup"), test.setupAfter);
}

INSTANTIATE_TEST_SUITE_P(Uninstall, UninstallEntry, testing::ValuesIn(kUninstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
