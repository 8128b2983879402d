// The property sets as a capture application meets them, through host::ClientDevice: which sets
// and controls the stream class sees, the sizes and ranges every request is held to, the video
// control's mode and frame rates, the compression set's key-frame rate, the private set's register
// and registry requests, change notices, and the values kept across a power cycle.
#include "camera_fixture.h"
#include "one_format_model.h"
#include "property_model.h"
#include "support/camera_install.h"

namespace {

using PropertySets = CameraTest;

// A control of the proc-amp set on sensor register 0x21 (0 to 100), as most tests use it.
constexpr char kBrightness[] = R"([PROPS\VideoProcAmp\Brightness]
"PropertyId"=dword:0
"DefaultValue"=dword:32
"RelatedRegister"=hex:21
)";

std::vector<std::string> VendorRequests(camemu::EmulatedCamera* emulator) {
  std::vector<std::string> requests;
  for (const camemu::RequestRecord& record : emulator->Requests())
    requests.push_back(std::to_string(record.setup.index));
  return requests;
}

// With all five set keys the stream class sees VideoControl, VideoProcAmp, CameraControl,
// VideoCompression and the private set last; a missing key is a missing set, and a set key whose
// items do not load is an empty set.
TEST_F(PropertySets, TheStreamClassSeesTheSetsInTheirOrder) {
  const std::string allFive = std::string(kBrightness) + R"([PROPS\CameraControl\Exposure]
"PropertyId"=dword:4
"DefaultValue"=dword:40
[PROPS\VideoControl\Caps]
"PropertyId"=dword:0
"DefaultValue"=dword:f
"MapMethod"=dword:2
[PROPS\VideoCompression\Quality]
"PropertyId"=dword:3
"DefaultValue"=dword:0
"MapMethod"=dword:2
[PROPS\CustomProperty\Register]
"PropertyId"=dword:0
"DefaultValue"=dword:0
)";
  struct Case {
    const char* name;
    std::string properties;
    std::vector<const GUID*> sets;
    std::vector<ULONG> counts;
  };
  const Case cases[] = {
      {"all five",
       allFive,
       {&PROPSETID_VIDCAP_VIDEOCONTROL, &PROPSETID_VIDCAP_VIDEOPROCAMP,
        &PROPSETID_VIDCAP_CAMERACONTROL, &PROPSETID_VIDCAP_VIDEOCOMPRESSION,
        &PROPSETID_CustomProperty},
       {1, 1, 1, 1, 1}},
      {"private set and proc-amp",
       std::string(kBrightness) + "[PROPS\\CustomProperty\\Empty]\n",
       {&PROPSETID_VIDCAP_VIDEOPROCAMP, &PROPSETID_CustomProperty},
       {1, 0}},
      {"none", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Start(PropertyModel(c.properties)), STATUS_SUCCESS);
    KSPROPERTY_SET* table = nullptr;
    ASSERT_EQ(camera_->GetDeviceProperties(&table), c.sets.size());
    for (size_t at = 0; at < c.sets.size(); ++at) {
      EXPECT_TRUE(IsEqualGuid(*table[at].Set, *c.sets[at])) << at;
      EXPECT_EQ(table[at].PropertiesCount, c.counts[at]) << at;
    }
    Stop();
  }
}

// Basic support and default values come from the item's table: the registry's range, step and
// default. Of two items with one id, the one enumerated last serves it.
TEST_F(PropertySets, RangesComeFromTheRegistryAndTheLastOfTwoIdsServes) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\VideoProcAmp\A]
"PropertyId"=dword:1
"DefaultValue"=dword:32
"RelatedRegister"=hex:20
[PROPS\VideoProcAmp\B]
"PropertyId"=dword:1
"DefaultValue"=dword:10
"MinValue"=dword:fffffff0
"MaxValue"=dword:40
"Step"=dword:2
"RelatedRegister"=hex:21
)")),
            STATUS_SUCCESS);
  ControlRange range = RangeOf(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 1);
  ASSERT_EQ(range.status, STATUS_SUCCESS);
  EXPECT_EQ(range.stepping.Bounds.SignedMinimum, -16);
  EXPECT_EQ(range.stepping.Bounds.SignedMaximum, 64);
  EXPECT_EQ(range.stepping.SteppingDelta, 2u);
  EXPECT_EQ(range.defaultValue, 16);
  std::vector<uint8_t> value(4);
  ULONG returned = 0;
  EXPECT_EQ(device_->Property(PROPSETID_VIDCAP_VIDEOPROCAMP, 1, KSPROPERTY_TYPE_DEFAULTVALUES,
                              &value, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(ReplyAs<LONG>(value), 16);
  TakeWrites();
  EXPECT_EQ(SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 1, 7), STATUS_SUCCESS);
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{"S 21"});
}

// On a full-speed bus an item with a "FullSpeed" subkey is described by it alone; an item
// without one keeps its own key.
TEST_F(PropertySets, FullSpeedSubkeysDescribeTheItemOnAFullSpeedBus) {
  const std::string properties = R"([PROPS\VideoProcAmp\Gain]
"PropertyId"=dword:9
"DefaultValue"=dword:32
"RelatedRegister"=hex:21
[PROPS\VideoProcAmp\Gain\FullSpeed]
"PropertyId"=dword:9
"DefaultValue"=dword:5
"MaxValue"=dword:a
"RelatedRegister"=hex:22
[PROPS\VideoProcAmp\Hue]
"PropertyId"=dword:2
"DefaultValue"=dword:0
"RelatedRegister"=hex:23
)";
  struct Case {
    const char* speed;
    LONG gainMaximum;
    std::string gainRegister;
  };
  const Case cases[] = {{"speed=high", 100, "S 21"}, {"speed=full", 10, "S 22"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    ASSERT_EQ(Start(PropertyModel(properties), {c.speed}), STATUS_SUCCESS);
    EXPECT_EQ(RangeOf(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 9).stepping.Bounds.SignedMaximum,
              c.gainMaximum);
    TakeWrites();
    EXPECT_EQ(SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 9, 8), STATUS_SUCCESS);
    EXPECT_EQ(SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 2, 8), STATUS_SUCCESS);
    EXPECT_EQ(TakeWrites(), (std::vector<std::string>{c.gainRegister, "S 23"}));
    Stop();
  }
}

// The size discipline of a value control: a 0-byte reply asks for the size (overflow, 40), a short
// one is too small (40), a request under 40 bytes is refused; and a value outside the range is
// refused before anything reaches the device.
TEST_F(PropertySets, ValueRequestsAreHeldToTheirSizesAndRanges) {
  ASSERT_EQ(Start(PropertyModel(kBrightness)), STATUS_SUCCESS);
  struct Case {
    ULONG flags;
    size_t requestSize;
    size_t replySize;
    LONG value;
    NTSTATUS status;
    ULONG bytes;
  };
  const Case cases[] = {
      {KSPROPERTY_TYPE_GET, 40, 0, 0, STATUS_BUFFER_OVERFLOW, 40},
      {KSPROPERTY_TYPE_GET, 40, 39, 0, STATUS_BUFFER_TOO_SMALL, 40},
      {KSPROPERTY_TYPE_GET, 40, 40, 0, STATUS_SUCCESS, 40},
      {KSPROPERTY_TYPE_SET, 39, 40, 20, STATUS_INVALID_PARAMETER, 0},
      {KSPROPERTY_TYPE_SET, 40, 40, 101, STATUS_INVALID_PARAMETER, 0},
      {KSPROPERTY_TYPE_SET, 40, 40, -1, STATUS_INVALID_PARAMETER, 0},
      {KSPROPERTY_TYPE_SET, 40, 40, 100, STATUS_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.requestSize) + "/" +
                 std::to_string(c.replySize) + " value " + std::to_string(c.value));
    KSPROPERTY_VIDEOPROCAMP_S structure{};
    structure.Value = c.value;
    structure.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    std::vector<uint8_t> request = RequestBytes(structure);
    request.resize(c.requestSize);
    std::vector<uint8_t> reply(c.replySize);
    ULONG returned = 0;
    emulator_->ClearRequests();
    EXPECT_EQ(
        device_->Property(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, c.flags, request, &reply, &returned),
        c.status);
    EXPECT_EQ(returned, c.bytes);
    if (c.flags == KSPROPERTY_TYPE_SET && c.status != STATUS_SUCCESS) {
      EXPECT_EQ(VendorRequests(emulator_), std::vector<std::string>{}) << "nothing written";
    }
  }
  KSPROPERTY_VIDEOPROCAMP_S reply{};
  ASSERT_EQ(GetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 0, &reply), STATUS_SUCCESS);
  EXPECT_EQ(reply.Value, 100);
  EXPECT_EQ(reply.Flags, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
  EXPECT_EQ(reply.Capabilities, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
}

// The video mode: each flip is switched through its rows of the mode's value table, exactly the
// flips that change; a trigger bit fires the trigger row and is not kept in the mode.
TEST_F(PropertySets, TheVideoModeSwitchesFlipsAndFiresTheTrigger) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\VideoControl\Mode]
"PropertyId"=dword:3
"DefaultValue"=dword:0
"MapMethod"=dword:1
"NumberOfValues"=dword:5
[PROPS\VideoControl\Mode\FlipHorizontalOn]
"Value"=dword:1
"CamRegisters"=hex:1e,01,01
[PROPS\VideoControl\Mode\FlipHorizontalOff]
"Value"=dword:80000001
"CamRegisters"=hex:1e,00,01
[PROPS\VideoControl\Mode\FlipVerticalOn]
"Value"=dword:2
"CamRegisters"=hex:1e,02,02
[PROPS\VideoControl\Mode\FlipVerticalOff]
"Value"=dword:80000002
"CamRegisters"=hex:1e,00,02
[PROPS\VideoControl\Mode\Trigger]
"Value"=dword:20
"UsbRegisters"=hex:31,01,ff
)")),
            STATUS_SUCCESS);
  struct Case {
    LONG mode;
    UCHAR flips;  // sensor register 0x1E after the set
    bool fired;
    LONG kept;
  };
  const Case cases[] = {{3, 3, false, 3},
                        {0, 0, false, 0},
                        {2, 2, false, 2},
                        {1, 1, false, 1},
                        {1 | 0x08, 1, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    KSPROPERTY_VIDEOCONTROL_MODE_S request{};
    request.Mode = c.mode;
    std::vector<uint8_t> bytes = RequestBytes(request);
    ULONG returned = 0;
    TakeWrites();
    EXPECT_EQ(device_->Property(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE,
                                KSPROPERTY_TYPE_SET, &bytes, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(emulator_->PeekSensorRegister(0x1E), c.flips);
    std::vector<std::string> writes = TakeWrites();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "B 31"), c.fired ? 1 : 0);
    std::vector<uint8_t> reply(sizeof request);
    EXPECT_EQ(device_->Property(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE,
                                KSPROPERTY_TYPE_GET, &reply, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(ReplyAs<KSPROPERTY_VIDEOCONTROL_MODE_S>(reply).Mode, c.kept);
  }
}

// FRAME_RATES: the intervals of every mode of the current format (range index 0xFFFFFFFF) or of
// the format that takes the size asked with a given range, longest first; sized like every list.
TEST_F(PropertySets, FrameRatesListTheModesOfAFormat) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\VideoControl\Rates]
"PropertyId"=dword:2
"DefaultValue"=dword:0
"MapMethod"=dword:2
)")),
            STATUS_SUCCESS);
  struct Case {
    ULONG rangeIndex;
    LONG width, height;
    size_t replySize;
    NTSTATUS status;
    ULONG bytes;
    std::vector<LONGLONG> intervals;
  };
  const std::vector<LONGLONG> threeModes = {2000000, 666666, 333333};
  // The format list runs newest first: 320 x 240, then 160 x 120; the current format is the
  // model's "CurrentFormat", 320 x 240.
  const Case cases[] = {
      {0xFFFFFFFF, 0, 0, 64, STATUS_SUCCESS, 32, threeModes},
      {0xFFFFFFFF, 0, 0, 0, STATUS_BUFFER_OVERFLOW, 32, {}},
      {0xFFFFFFFF, 0, 0, 31, STATUS_BUFFER_TOO_SMALL, 32, {}},
      {0, 160, 120, 64, STATUS_SUCCESS, 16, {333333}},
      {0, 320, 240, 64, STATUS_SUCCESS, 32, threeModes},
      {1, 160, 120, 64, STATUS_SUCCESS, 16, {333333}},
      {1, 320, 240, 64, STATUS_SUCCESS, 32, threeModes},
      {1, 200, 100, 64, STATUS_SUCCESS, 32, threeModes},  // no format takes it: the first
      // Sizes whose image no 32-bit count holds match no format either.
      {1, 0x7FFFFFFF, 0x7FFFFFFF, 64, STATUS_SUCCESS, 32, threeModes},
      {1, -0x7FFFFFFF, -0x7FFFFFFF, 64, STATUS_SUCCESS, 32, threeModes},
      {1, 0x10000, 0x10000, 64, STATUS_SUCCESS, 32, threeModes},
      {2, 160, 120, 64, STATUS_INVALID_PARAMETER, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rangeIndex) + " " + std::to_string(c.width) + " reply " +
                 std::to_string(c.replySize));
    KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S request{};
    request.RangeIndex = c.rangeIndex;
    request.Dimensions = {c.width, c.height};
    std::vector<uint8_t> reply(c.replySize);
    ULONG returned = 0;
    EXPECT_EQ(device_->Property(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_FRAME_RATES,
                                KSPROPERTY_TYPE_GET, RequestBytes(request), &reply, &returned),
              c.status);
    EXPECT_EQ(returned, c.bytes);
    if (c.status != STATUS_SUCCESS) continue;
    auto header = ReplyAs<KSMULTIPLE_ITEM>(reply);
    EXPECT_EQ(header.Count, c.intervals.size());
    EXPECT_EQ(header.Size, 8 * c.intervals.size());
    std::vector<LONGLONG> intervals(header.Count);
    memcpy(intervals.data(), reply.data() + sizeof header, 8 * intervals.size());
    EXPECT_EQ(intervals, c.intervals);
  }
}

// KEYFRAME_RATE is the running mode's frame rate: a set of 15000 selects the format again with a
// frame interval of 666,666, which brings up its 15 fps mode. Without an open pin there is no
// rate to set.
TEST_F(PropertySets, TheKeyFrameRateSelectsTheFrameInterval) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\VideoCompression\KeyFrameRate]
"PropertyId"=dword:1
"DefaultValue"=dword:0
"MapMethod"=dword:2
)")),
            STATUS_SUCCESS);
  auto keyFrameRate = [&](ULONG flags, LONG value, LONG* reply) {
    KSPROPERTY_VIDEOCOMPRESSION_S request{};
    request.Value = value;
    std::vector<uint8_t> bytes = RequestBytes(request);
    ULONG returned = 0;
    NTSTATUS status =
        device_->Property(PROPSETID_VIDCAP_VIDEOCOMPRESSION,
                          KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, flags, &bytes, &returned);
    if (reply != nullptr) *reply = ReplyAs<KSPROPERTY_VIDEOCOMPRESSION_S>(bytes).Value;
    return status;
  };
  EXPECT_EQ(keyFrameRate(KSPROPERTY_TYPE_SET, 15000, nullptr), STATUS_NOT_SUPPORTED);
  std::vector<host::PinDescription> pins = device_->Pins();
  ASSERT_EQ(pins[0].dataRanges.size(), 2u);
  host::ClientPin* pin = nullptr;
  // The pin's ranges come newest first: 320 x 240 leads. Bandwidth is claimed when it runs.
  ASSERT_EQ(device_->OpenPin(0, FormatOf(pins[0].dataRanges[0]), &pin), STATUS_SUCCESS);
  ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  LONG rate = 0;
  EXPECT_EQ(keyFrameRate(KSPROPERTY_TYPE_GET, 0, &rate), STATUS_SUCCESS);
  EXPECT_EQ(rate, 30000);
  EXPECT_EQ(keyFrameRate(KSPROPERTY_TYPE_SET, 15000, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(keyFrameRate(KSPROPERTY_TYPE_GET, 0, &rate), STATUS_SUCCESS);
  EXPECT_EQ(rate, 15000);
  EXPECT_EQ(emulator_->PeekRegister(0x18), 15) << "the mode's frame-rate register";
  EXPECT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(device_->ClosePin(pin), STATUS_SUCCESS);
}

// The private register request: mode 0x04 reads the current sensor, 0x40 the sensor named by the
// count, 0x80 several bytes of one bridge register (at most the 4 the data field holds), no mode
// one bridge register; mode 0x08 is the camera's own request. The form with a leading KSPROPERTY
// is taken too.
TEST_F(PropertySets, RegisterRequestsReachTheNamedRegisterWithinTheirBounds) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\CustomProperty\Register]
"PropertyId"=dword:0
"DefaultValue"=dword:0
)")),
            STATUS_SUCCESS);
  ASSERT_EQ(camera_->WriteSensor(0x12, 0x04), STATUS_SUCCESS);
  ASSERT_EQ(camera_->WriteBridge(0x31, 0x5A), STATUS_SUCCESS);
  struct Case {
    const char* name;
    ULONG flags;
    USHORT registerNumber;
    ULONG mode;
    ULONG count;
    ULONG data;
    bool shifted;
    NTSTATUS status;
    ULONG replyData;
  };
  const Case cases[] = {
      {"sensor read", KSPROPERTY_TYPE_GET, 0x12, 0x04, 0, 0, false, STATUS_SUCCESS, 0x04},
      {"sensor read, shifted", KSPROPERTY_TYPE_GET, 0x12, 0x04, 0, 0, true, STATUS_SUCCESS, 0x04},
      {"sensor by id", KSPROPERTY_TYPE_GET, 0x29, 0x40, 0x42, 0, false, STATUS_SUCCESS, 0x03},
      {"bridge read", KSPROPERTY_TYPE_GET, 0x31, 0, 0, 0, false, STATUS_SUCCESS, 0x5A},
      {"bridge bytes, 5 named", KSPROPERTY_TYPE_GET, 0x31, 0x80, 5, 0, false,
       STATUS_INVALID_PARAMETER, 0},
      {"bridge write", KSPROPERTY_TYPE_SET, 0x32, 0, 0, 0x66, false, STATUS_SUCCESS, 0},
      {"sensor write", KSPROPERTY_TYPE_SET, 0x24, 0x04, 0, 0x11, false, STATUS_SUCCESS, 0},
      {"sensor register past a byte", KSPROPERTY_TYPE_SET, 0x124, 0x04, 0, 0x11, false,
       STATUS_INVALID_PARAMETER, 0},
      {"the camera's own: a user slot", KSPROPERTY_TYPE_GET, 0xA00F, 0x08, 1, 0, false,
       STATUS_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CustomPropertyRequestData request{};
    request.registerNumber = c.registerNumber;
    request.mode = c.mode;
    request.count = c.count;
    request.data = c.data;
    std::vector<uint8_t> bytes = RequestBytes(request);
    if (c.shifted) bytes.insert(bytes.begin(), sizeof(KSPROPERTY), 0);
    std::vector<uint8_t> reply(sizeof request);
    ULONG returned = 0;
    EXPECT_EQ(device_->Property(PROPSETID_CustomProperty, KSPROPERTY_CUSTOM_REGISTER, c.flags,
                                bytes, &reply, &returned),
              c.status);
    if (c.status == STATUS_SUCCESS && c.flags == KSPROPERTY_TYPE_GET) {
      EXPECT_EQ(ReplyAs<CustomPropertyRequestData>(reply).data, c.replyData);
    }
  }
  EXPECT_EQ(emulator_->PeekRegister(0x32), 0x66);
  EXPECT_EQ(emulator_->PeekSensorRegister(0x24), 0x11);
}

// The private registry request works below the device key only: a created key is named by a slot
// number; absolute paths, "." and ".." steps, data longer than its field and unknown slots are
// refused, and nothing is made for them.
TEST_F(PropertySets, RegistryRequestsStayInsideTheDeviceKey) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\CustomProperty\Registry]
"PropertyId"=dword:3
"DefaultValue"=dword:0
)")),
            STATUS_SUCCESS);
  auto request = [&](ULONG operation, ULONG key, const std::u16string& name, ULONG dataLength,
                     KSPROPERTY_CUSTOM_REGISTRY_S* reply, ULONG flags = KSPROPERTY_TYPE_GET) {
    KSPROPERTY_CUSTOM_REGISTRY_S structure{};
    structure.Operation = operation;
    structure.KeyHandle = key;
    memcpy(structure.Name, name.data(), name.size() * sizeof(char16_t));
    structure.NameLength = static_cast<ULONG>((name.size() + 1) * sizeof(char16_t));
    structure.DataLength = dataLength;
    structure.ValueType = REG_DWORD;
    const ULONG five = 5;
    memcpy(structure.Data, &five, sizeof five);
    std::vector<uint8_t> bytes(sizeof structure);
    ULONG returned = 0;
    NTSTATUS status = device_->Property(PROPSETID_CustomProperty, KSPROPERTY_CUSTOM_REGISTRY, flags,
                                        RequestBytes(structure), &bytes, &returned);
    if (reply != nullptr) *reply = ReplyAs<KSPROPERTY_CUSTOM_REGISTRY_S>(bytes);
    return status;
  };
  KSPROPERTY_CUSTOM_REGISTRY_S reply{};
  ASSERT_EQ(request(KS_CUSTOM_REGISTRY_CREATE_KEY, 0, u"Tools\\Sub", 0, &reply), STATUS_SUCCESS);
  const ULONG slot = reply.ReturnedHandle;
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(
      request(KS_CUSTOM_REGISTRY_WRITE_VALUE, slot, u"Level", 4, nullptr, KSPROPERTY_TYPE_SET),
      STATUS_SUCCESS);
  EXPECT_EQ(Value(u"Tools\\Sub", u"Level"), (std::vector<uint8_t>{5, 0, 0, 0}));
  ASSERT_EQ(request(KS_CUSTOM_REGISTRY_READ_VALUE, slot, u"Level", 524, &reply), STATUS_SUCCESS);
  EXPECT_EQ(reply.DataLength, 4u);
  EXPECT_EQ(reply.Data[0], 5);
  EXPECT_EQ(request(KS_CUSTOM_REGISTRY_VALUE_NAME, slot, u"", 520, &reply), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(reply.Data)), u"Level");
  EXPECT_EQ(request(KS_CUSTOM_REGISTRY_WRITE_VALUE, slot, u"Long", 600, nullptr),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(request(KS_CUSTOM_REGISTRY_CLOSE_KEY, slot, u"", 0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(request(KS_CUSTOM_REGISTRY_WRITE_VALUE, slot, u"Level", 4, nullptr),
            STATUS_INVALID_HANDLE);
  EXPECT_EQ(request(KS_CUSTOM_REGISTRY_CLOSE_KEY, 0, u"", 0, nullptr), STATUS_INVALID_HANDLE);
  EXPECT_EQ(request(KS_CUSTOM_REGISTRY_DELETE_KEY, 0, u"", 0, nullptr), STATUS_ACCESS_DENIED);
  for (const char16_t* path : {u"\\Registry\\Machine\\Software\\Escape", u"..\\Escape",
                               u"Tools\\..\\..\\Escape", u"Tools\\.\\Escape", u"", u"Tools\\\\X"}) {
    SCOPED_TRACE(camera_install::Narrow(path));
    EXPECT_EQ(request(KS_CUSTOM_REGISTRY_CREATE_KEY, 0, path, 0, &reply), STATUS_ACCESS_DENIED);
  }
  EXPECT_FALSE(host::ReadRegistryValue(u"\\Registry\\Machine\\Software\\Escape", u"").has_value());
  // A request one byte short of its structure is refused.
  KSPROPERTY_CUSTOM_REGISTRY_S structure{};
  std::vector<uint8_t> shortRequest = RequestBytes(structure);
  shortRequest.pop_back();
  std::vector<uint8_t> bytes(sizeof structure);
  ULONG returned = 0;
  EXPECT_EQ(device_->Property(PROPSETID_CustomProperty, KSPROPERTY_CUSTOM_REGISTRY,
                              KSPROPERTY_TYPE_SET, shortRequest, &bytes, &returned),
            STATUS_INVALID_PARAMETER);
}

// After a set, a control whose range follows it moves (basic support shows the new range); a
// format change moves a range that follows the frame size.
TEST_F(PropertySets, RangesFollowOtherControlsAndTheFormat) {
  ASSERT_EQ(Start(PropertyModel(std::string(kBrightness) + R"([PROPS\VideoProcAmp\Contrast]
"PropertyId"=dword:1
"DefaultValue"=dword:20
"RelatedRegister"=hex:22
[PROPS\VideoProcAmp\Contrast\PropertyChange\Dark]
"SetId"=dword:0
"PropertyId"=dword:0
"MinValueChange"=dword:0
"MaxValueChange"=dword:a
"MinValue"=dword:0
"MaxValue"=dword:10
"DefaultValue"=dword:8
[PROPS\VideoProcAmp\Contrast\FormatChange\Small]
"Width"=dword:a0
"Height"=dword:78
"MinValue"=dword:0
"MaxValue"=dword:40
"DefaultValue"=dword:30
)")),
            STATUS_SUCCESS);
  EXPECT_EQ(RangeOf(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 1).stepping.Bounds.SignedMaximum, 100);
  EXPECT_EQ(SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 0, 5), STATUS_SUCCESS);
  ControlRange range = RangeOf(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 1);
  EXPECT_EQ(range.stepping.Bounds.SignedMaximum, 16);
  EXPECT_EQ(range.defaultValue, 8);
  EXPECT_EQ(emulator_->PeekSensorRegister(0x22), 8);
  EXPECT_EQ(SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 1, 17), STATUS_INVALID_PARAMETER);

  std::vector<host::PinDescription> pins = device_->Pins();
  host::ClientPin* pin = nullptr;
  // The 160 x 120 range (the ranges come newest first); the format is chosen when the pin runs.
  ASSERT_EQ(device_->OpenPin(0, FormatOf(pins[0].dataRanges[1]), &pin), STATUS_SUCCESS);
  ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  range = RangeOf(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 1);
  EXPECT_EQ(range.stepping.Bounds.SignedMaximum, 64);
  EXPECT_EQ(range.defaultValue, 48);
  EXPECT_EQ(emulator_->PeekSensorRegister(0x22), 48);
  EXPECT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(device_->ClosePin(pin), STATUS_SUCCESS);
}

// A value set is written to "LastValue" at once and comes back to the sensor after a power cycle.
TEST_F(PropertySets, ValuesAreKeptAcrossAPowerCycle) {
  ASSERT_EQ(Start(PropertyModel(kBrightness)), STATUS_SUCCESS);
  EXPECT_EQ(emulator_->PeekSensorRegister(0x21), 50) << "the default, restored at power-up";
  EXPECT_EQ(SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 0, 77), STATUS_SUCCESS);
  EXPECT_EQ(Value(PropertyKeyPath(u"VideoProcAmp\\Brightness"), u"LastValue"),
            (std::vector<uint8_t>{77, 0, 0, 0}));
  ASSERT_EQ(device_->SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_EQ(camera_->WriteSensor(0x12, 0x80), STATUS_SUCCESS);  // the sensor forgets
  EXPECT_EQ(emulator_->PeekSensorRegister(0x21), 0);
  ASSERT_EQ(device_->SetPowerState(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(emulator_->PeekSensorRegister(0x21), 77);
  KSPROPERTY_VIDEOPROCAMP_S reply{};
  EXPECT_EQ(GetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, 0, &reply), STATUS_SUCCESS);
  EXPECT_EQ(reply.Value, 77);
}

// What the video pin runs with: the private set's current data range and the video control's
// actual frame rate answer only while it runs; the last still answers its header's size to a
// buffer that cannot hold the header, and the header alone to one of 40 bytes.
TEST_F(PropertySets, RunningPinRequestsAndTheLastStillsSizes) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\CustomProperty\LastFrame]
"PropertyId"=dword:1
"DefaultValue"=dword:0
[PROPS\CustomProperty\DataRange]
"PropertyId"=dword:4
"DefaultValue"=dword:0
[PROPS\VideoControl\ActualFrameRate]
"PropertyId"=dword:1
"DefaultValue"=dword:0
"MapMethod"=dword:2
)")),
            STATUS_SUCCESS);
  auto get = [&](const GUID& set, ULONG id, size_t replySize, std::vector<uint8_t>* reply,
                 ULONG* returned) {
    KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S request{};
    reply->assign(replySize, 0);
    return device_->Property(set, id, KSPROPERTY_TYPE_GET, RequestBytes(request), reply, returned);
  };
  std::vector<uint8_t> reply;
  ULONG returned = 0;
  struct SizeCase {
    size_t replySize;
    NTSTATUS status;
    ULONG bytes;
  };
  for (const SizeCase& c :
       {SizeCase{0, STATUS_BUFFER_OVERFLOW, 40}, SizeCase{3, STATUS_BUFFER_TOO_SMALL, 40},
        SizeCase{20, STATUS_SUCCESS, 4}, SizeCase{40, STATUS_SUCCESS, 40}}) {
    SCOPED_TRACE(c.replySize);
    EXPECT_EQ(
        get(PROPSETID_CustomProperty, KSPROPERTY_CUSTOM_LAST_FRAME, c.replySize, &reply, &returned),
        c.status);
    EXPECT_EQ(returned, c.bytes);
    if (c.replySize == 20) {
      EXPECT_EQ(ReplyAs<ULONG>(reply), 40u);
    }
  }
  EXPECT_EQ(get(PROPSETID_CustomProperty, KSPROPERTY_CUSTOM_DATA_RANGE, 296, &reply, &returned),
            STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(get(PROPSETID_CustomProperty, KSPROPERTY_CUSTOM_DATA_RANGE, 295, &reply, &returned),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(returned, 296u);

  std::vector<host::PinDescription> pins = device_->Pins();
  host::ClientPin* pin = nullptr;
  ASSERT_EQ(device_->OpenPin(0, FormatOf(pins[0].dataRanges[1]), &pin), STATUS_SUCCESS);
  ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(get(PROPSETID_CustomProperty, KSPROPERTY_CUSTOM_DATA_RANGE, 296, &reply, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 296u);
  EXPECT_EQ(ReplyAs<KS_DATARANGE_VIDEO>(reply).VideoInfoHeader.bmiHeader.biWidth, 160);
  ASSERT_EQ(get(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, 56,
                &reply, &returned),
            STATUS_SUCCESS);
  auto rate = ReplyAs<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(reply);
  EXPECT_EQ(rate.CurrentActualFrameRate, 333333);
  EXPECT_EQ(rate.CurrentMaxAvailableFrameRate, 333333);
  EXPECT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(device_->ClosePin(pin), STATUS_SUCCESS);
}

}  // namespace
