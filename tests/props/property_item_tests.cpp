// Property items made straight from small registry keys, on the camera of the emulated device:
// what a key describes (range, automatic mode, value table, change rules, last value) and the
// register writes that a value turns into.
#include <algorithm>
#include <memory>

#include "camera_fixture.h"
#include "property_model.h"
#include "props/change_notice.h"
#include "props/property_item_variants.h"
#include "support/camera_install.h"

namespace {

struct ItemRelease {
  void operator()(PropertyItem* item) const { static_cast<UnknownBase*>(item)->Release(); }
};
using HeldItem = std::unique_ptr<PropertyItem, ItemRelease>;

class PropertyItems : public CameraTest {
 protected:
  // An item of kind Item on the key "DeviceProperties\Items\<name>"; *status: its Initialize.
  template <class Item = VideoProcAmpItem>
  HeldItem Make(const std::u16string& name, NTSTATUS* status, ULONG propertyId = 0) {
    const std::u16string path = PropertyKeyPath(u"Items\\" + name);
    Item* item = ConstructWithRetry<Item>(path.c_str(), control_, propertyId);
    static_cast<UnknownBase*>(item)->AddRef();
    *status = item->Initialize();
    TakeWrites();
    return HeldItem(item);
  }
  UCHAR Sensor(UCHAR reg) const { return emulator_->PeekSensorRegister(reg); }
  // The register writes, without the sensor-register write that ends a lynxcam sensor read.
  std::vector<std::string> Writes() {
    std::vector<std::string> writes = TakeWrites();
    writes.erase(std::remove(writes.begin(), writes.end(), "S FF"), writes.end());
    return writes;
  }
  ULONG LastValue(const std::u16string& name) {
    std::vector<uint8_t> data = Value(PropertyKeyPath(u"Items\\" + name), u"LastValue");
    ULONG value = 0;
    memcpy(&value, data.data(), std::min<size_t>(data.size(), sizeof value));
    return data.empty() ? 0xDEADBEEF : value;
  }
};

// What a key without most values means: the range 0 to 100 in steps of 1, no automatic mode, the
// value written to sensor register 0; "SupportAuto" gives an automatic mode only as 1; a key
// without "DefaultValue" is no item.
TEST_F(PropertyItems, AKeyDescribesRangeDefaultAndAutomaticMode) {
  struct Case {
    const char16_t* name;
    const char* values;
    NTSTATUS status;
    LONG minimum, maximum;
    ULONG step;
    LONG defaultValue;
    UCHAR supportAuto;
  };
  const Case cases[] = {
      {u"OnlyDefault", "\"DefaultValue\"=dword:7\n", STATUS_SUCCESS, 0, 100, 1, 7, 0},
      {u"Range",
       "\"DefaultValue\"=dword:80\n\"MinValue\"=dword:ffffff80\n\"MaxValue\"=dword:f0\n"
       "\"Step\"=dword:4\n",
       STATUS_SUCCESS, -128, 240, 4, 128, 0},
      {u"Auto1", "\"DefaultValue\"=dword:1\n\"SupportAuto\"=dword:1\n", STATUS_SUCCESS, 0, 100, 1,
       1, 1},
      {u"Auto2", "\"DefaultValue\"=dword:1\n\"SupportAuto\"=dword:2\n", STATUS_SUCCESS, 0, 100, 1,
       1, 0},
      {u"NoDefault", "\"MaxValue\"=dword:10\n", STATUS_OBJECT_NAME_NOT_FOUND, 0, 16, 1, 50, 0},
  };
  std::string keys;
  for (const Case& c : cases)
    keys += "[PROPS\\Items\\" + camera_install::Narrow(c.name) + "]\n" + c.values;
  ASSERT_EQ(Start(PropertyModel(keys)), STATUS_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(camera_install::Narrow(c.name));
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    HeldItem item = Make(c.name, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(item->SignedMinimum(), c.minimum);
    EXPECT_EQ(item->SignedMaximum(), c.maximum);
    EXPECT_EQ(item->stepping.SteppingDelta, c.step);
    EXPECT_EQ(item->defaultValue, c.defaultValue);
    EXPECT_EQ(item->supportAuto, c.supportAuto);
    EXPECT_EQ(item->Capabilities(), c.supportAuto ? 3u : 2u);
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(item->lastValue, c.defaultValue);
    }
  }
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  HeldItem plain = Make(u"OnlyDefault", &status);
  EXPECT_EQ(plain->SetControlValue(33, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL), STATUS_SUCCESS);
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{"S 00"});
  EXPECT_EQ(Sensor(0x00), 33);
}

// A value table: a row with "Value" covers that value, one with "MinValue" and "MaxValue" the
// half-open range; sensor lists go before bridge lists; "FullSpeed" is never a row (and costs no
// row); rows no subkey filled match 0 and write nothing; a value outside every row is refused.
TEST_F(PropertyItems, ValueTableRowsMatchExactValuesAndHalfOpenRanges) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\Items\Table]
"DefaultValue"=dword:0
"MapMethod"=dword:1
"NumberOfValues"=dword:3
[PROPS\Items\Table\FullSpeed]
"CamRegisters"=hex:22,01,ff
[PROPS\Items\Table\RowA]
"Value"=dword:5
"CamRegisters"=hex:20,05,ff
"UsbRegisters"=hex:31,05,ff
[PROPS\Items\Table\RowB]
"MinValue"=dword:0
"MaxValue"=dword:a
"CamRegisters"=hex:21,01,ff
[PROPS\Items\Table\RowC]
"MinValue"=dword:ffffffec
"MaxValue"=dword:0
"UsbRegisters"=hex:32,02,ff
[PROPS\Items\Sparse]
"DefaultValue"=dword:0
"MapMethod"=dword:1
"NumberOfValues"=dword:3
[PROPS\Items\Sparse\Only]
"Value"=dword:5
"CamRegisters"=hex:20,05,ff
)")),
            STATUS_SUCCESS);
  struct Case {
    const char16_t* item;
    LONG value;
    NTSTATUS status;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {u"Table", 5, STATUS_SUCCESS, {"S 20", "B 31"}},
      {u"Table", 0, STATUS_SUCCESS, {"S 21"}},
      {u"Table", 9, STATUS_SUCCESS, {"S 21"}},
      {u"Table", 10, STATUS_INVALID_PARAMETER, {}},
      {u"Table", -20, STATUS_SUCCESS, {"B 32"}},
      {u"Table", -21, STATUS_INVALID_PARAMETER, {}},
      {u"Sparse", 0, STATUS_SUCCESS, {}},
      {u"Sparse", 5, STATUS_SUCCESS, {"S 20"}},
      {u"Sparse", 7, STATUS_INVALID_PARAMETER, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(camera_install::Narrow(c.item) + " " + std::to_string(c.value));
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    HeldItem item = Make(c.item, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(item->valueCount, 3u);
    EXPECT_EQ(item->ApplyValue(c.value), c.status);
    EXPECT_EQ(TakeWrites(), c.writes);
  }
}

// The automatic mode: switched on by its enable lists (or, with "EnableSwControl", by switching the
// hardware's off); the very first set switches it on even when its value cannot be written; and
// with "AutoControlMode" 1 the way back to manual keeps what the hardware arrived at, read from the
// related register, not the value of the request.
TEST_F(PropertyItems, AutomaticModeListsAndTheRelatedRegister) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\Items\Exposure]
"DefaultValue"=dword:40
"MaxValue"=dword:ff
"SupportAuto"=dword:1
"AutoControlMode"=dword:1
"CamRegEnableAuto"=hex:13,01,01
"CamRegDisableAuto"=hex:13,00,01
"RelatedRegister"=hex:10
[PROPS\Items\Software]
"DefaultValue"=dword:40
"SupportAuto"=dword:1
"EnableSwControl"=dword:1
"CamRegEnableAuto"=hex:13,01,01
"CamRegDisableAuto"=hex:13,00,01
"RelatedRegister"=hex:10
[PROPS\Items\Tabled]
"DefaultValue"=dword:1
"SupportAuto"=dword:1
"UsbRegEnableAuto"=hex:33,01,ff
"MapMethod"=dword:1
"NumberOfValues"=dword:1
[PROPS\Items\Tabled\One]
"Value"=dword:1
"CamRegisters"=hex:20,01,ff
)")),
            STATUS_SUCCESS);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  HeldItem exposure = Make(u"Exposure", &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(exposure->SetControlValue(0x40, KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO), STATUS_SUCCESS);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"S 10", "S 13"}));
  EXPECT_EQ(Sensor(0x13) & 1, 1);
  EXPECT_EQ(exposure->hwAutoOff, 0);
  // The hardware's automatic settles somewhere; manual with another value keeps that.
  ASSERT_EQ(camera_->WriteSensor(0x10, 0x55), STATUS_SUCCESS);
  TakeWrites();
  EXPECT_EQ(exposure->SetControlValue(20, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL), STATUS_SUCCESS);
  EXPECT_EQ(exposure->currentValue, 0x55);
  EXPECT_EQ(Sensor(0x10), 0x55);
  EXPECT_EQ(Sensor(0x13) & 1, 0);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"S 13", "S 13"}));

  HeldItem software = Make(u"Software", &status);
  EXPECT_EQ(software->SetControlValue(0x30, KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO), STATUS_SUCCESS);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"S 10", "S 13"}));
  EXPECT_EQ(Sensor(0x13) & 1, 0);
  EXPECT_EQ(software->hwAutoOff, 1);

  HeldItem tabled = Make(u"Tabled", &status);
  EXPECT_EQ(tabled->SetControlValue(7, KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO), STATUS_SUCCESS);
  EXPECT_EQ(Writes(), std::vector<std::string>{"B 33"});
  EXPECT_EQ(tabled->SetControlValue(7, KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Writes(), std::vector<std::string>{});
}

// FormatChange rules: a width or height of 0 matches any; of two rules that match, the one
// enumerated last wins; the range and default become the rule's and the value its default, unless
// "Set2LastValue" keeps the value; a rule key with its own automatic mode replaces the item's
// until a rule without one is in force.
TEST_F(PropertyItems, FormatChangeRulesFollowTheFrameSize) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\Items\Sized]
"DefaultValue"=dword:20
"RelatedRegister"=hex:20
[PROPS\Items\Sized\FormatChange\Any]
"MinValue"=dword:0
"MaxValue"=dword:32
"DefaultValue"=dword:14
[PROPS\Items\Sized\FormatChange\Any2]
"MinValue"=dword:0
"MaxValue"=dword:28
"DefaultValue"=dword:18
[PROPS\Items\Sized\FormatChange\Small]
"Width"=dword:a0
"Height"=dword:78
"MinValue"=dword:0
"MaxValue"=dword:a
"DefaultValue"=dword:5
"SupportAuto"=dword:1
"CamRegEnableAuto"=hex:13,01,01
"RelatedRegister"=hex:20
[PROPS\Items\Sized\FormatChange\Wide]
"Width"=dword:280
"MinValue"=dword:1
"MaxValue"=dword:2
"DefaultValue"=dword:1
"Set2LastValue"=dword:1
)")),
            STATUS_SUCCESS);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  HeldItem item = Make(u"Sized", &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  ASSERT_EQ(item->SetControlValue(0x21, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL), STATUS_SUCCESS);
  struct Case {
    LONG width, height;
    LONG minimum, maximum, defaultValue, value;
    UCHAR alternate;
  };
  const Case cases[] = {
      {320, 240, 0, 40, 24, 24, 0},  // Any2, enumerated after Any
      {160, 120, 0, 10, 5, 5, 1},    // Small, with its automatic configuration
      {640, 480, 1, 2, 1, 5, 0},     // Wide keeps the value; back to the item's own automatic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    KS_DATARANGE_VIDEO range{};
    range.VideoInfoHeader.bmiHeader.biWidth = c.width;
    range.VideoInfoHeader.bmiHeader.biHeight = c.height;
    ChangeNotice notice = {kChangeNoticeSize, kChangeNoticeFormat, &range};
    EXPECT_EQ(item->OnChange(&notice), STATUS_SUCCESS);
    EXPECT_EQ(item->SignedMinimum(), c.minimum);
    EXPECT_EQ(item->SignedMaximum(), c.maximum);
    EXPECT_EQ(item->defaultValue, c.defaultValue);
    EXPECT_EQ(item->currentValue, c.value);
    EXPECT_EQ(Sensor(0x20), c.value);
    EXPECT_EQ(item->alternateLoaded, c.alternate);
  }
}

// PropertyChange rules: only a change of the named control of the proc-amp or camera-control set,
// with its new value in [MinValueChange, MaxValueChange), moves the range.
TEST_F(PropertyItems, PropertyChangeRulesMatchHalfOpenValueRanges) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\Items\Follower]
"DefaultValue"=dword:a
"RelatedRegister"=hex:21
[PROPS\Items\Follower\PropertyChange\R]
"SetId"=dword:0
"PropertyId"=dword:0
"MinValueChange"=dword:a
"MaxValueChange"=dword:14
"MinValue"=dword:0
"MaxValue"=dword:1e
"DefaultValue"=dword:f
)")),
            STATUS_SUCCESS);
  struct Case {
    const GUID* set;
    ULONG id;
    LONG value;
    bool moves;
  };
  const Case cases[] = {
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, 0, 9, false},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, 0, 10, true},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, 0, 19, true},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, 0, 20, false},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, 1, 15, false},
      {&PROPSETID_VIDCAP_CAMERACONTROL, 0, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " = " + std::to_string(c.value));
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    HeldItem item = Make(u"Follower", &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(item->SetControlValue(40, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL), STATUS_SUCCESS);
    KSPROPERTY_VIDEOPROCAMP_S changed{};
    changed.Property = {*c.set, c.id, KSPROPERTY_TYPE_SET};
    changed.Value = c.value;
    ChangeNotice notice = {kChangeNoticeSize, kChangeNoticeProperty, &changed};
    EXPECT_EQ(item->OnChange(&notice), STATUS_SUCCESS);
    EXPECT_EQ(item->SignedMaximum(), c.moves ? 30 : 100);
    EXPECT_EQ(item->currentValue, c.moves ? 15 : 40);
    EXPECT_EQ(Sensor(0x21), c.moves ? 15 : 40);
  }
}

// "LastValue" is applied when the item is restored, and from then on every change is written back
// at once. A last value outside every row of the table is refused and changes nothing; the user's
// next value is applied and kept, replacing it.
TEST_F(PropertyItems, TheLastValueIsRestoredAndEveryChangeKept) {
  ASSERT_EQ(Start(PropertyModel(R"([PROPS\Items\Kept]
"DefaultValue"=dword:10
"LastValue"=dword:21
"RelatedRegister"=hex:22
[PROPS\Items\Stale]
"DefaultValue"=dword:5
"LastValue"=dword:7
"MapMethod"=dword:1
"NumberOfValues"=dword:1
[PROPS\Items\Stale\Five]
"Value"=dword:5
"CamRegisters"=hex:20,05,ff
)")),
            STATUS_SUCCESS);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  HeldItem kept = Make(u"Kept", &status);
  EXPECT_EQ(kept->SetControlValue(3, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL), STATUS_SUCCESS);
  EXPECT_EQ(LastValue(u"Kept"), 0x21u) << "changes before the restore are not kept";
  EXPECT_EQ(kept->RestoreLastValue(), STATUS_SUCCESS);
  EXPECT_EQ(Sensor(0x22), 0x21);
  EXPECT_EQ(kept->SetControlValue(44, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL), STATUS_SUCCESS);
  EXPECT_EQ(LastValue(u"Kept"), 44u);

  HeldItem stale = Make(u"Stale", &status);
  EXPECT_EQ(stale->RestoreLastValue(), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{});
  EXPECT_EQ(LastValue(u"Stale"), 7u);
  EXPECT_EQ(stale->SetControlValue(5, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL), STATUS_SUCCESS);
  EXPECT_EQ(LastValue(u"Stale"), 5u);
}

}  // namespace
