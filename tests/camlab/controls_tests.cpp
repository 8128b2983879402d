// camlab's controls without a camera: the name table, the -c and -C lists, and basic-support
// answers read safely whatever lengths they claim.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cli_options.h"
#include "device_controls.h"
#include "ks.h"

namespace camlab {
namespace {

// Checks every table entry. Each name is unique, -c and -C parse it back unchanged, and
// FindControl returns the entry itself both for the plain name and for the name with kAutoSuffix.
TEST(ControlTable, NamesAreUniqueLowerCaseWordsAndFindTheirAutomaticMode) {
  std::set<std::string> names;
  for (const ControlDefinition& control : ControlTable()) {
    const std::string name = control.name;
    EXPECT_TRUE(names.insert(name).second) << name;
    // What -c and -C accept is what the table holds.
    EXPECT_EQ(ParseControlNames(name), std::vector<std::string>{name});
    // The flag starts true, so the next check proves FindControl writes false rather than leaving
    // it as it was.
    bool automatic = true;
    EXPECT_EQ(FindControl(name, &automatic), &control);
    EXPECT_FALSE(automatic);
    EXPECT_EQ(FindControl(name + kAutoSuffix, &automatic), &control);
    EXPECT_TRUE(automatic);
    // Mode bits are the video control set's; the other sets carry whole values.
    EXPECT_EQ(control.modeBit != 0, LayoutOf(control.set) == ControlLayout::ModeBit) << name;
  }
  // Neither "_auto" nor an unknown word finds a control; both give nullptr.
  bool automatic = false;
  EXPECT_EQ(FindControl("_auto", &automatic), nullptr);
  EXPECT_EQ(FindControl("loudness", &automatic), nullptr);
}

TEST(ControlLists, SetAndGetListsKeepTheirOrderAndNameTheirMistakes) {
  Options options;
  std::string error;
  // -c and --set-ctrl both append, comma lists are split, and "-cgain=+7" shows a value attached
  // to the flag with a leading plus.
  ASSERT_TRUE(ParseCommandLine(
      {"capture", "-c", "brightness=60,contrast=-3", "--set-ctrl", "exposure_auto=0", "-cgain=+7"},
      &options, &error))
      << error;
  // The four settings keep the order they were written in.
  ASSERT_EQ(options.setControls.size(), 4u);
  const std::pair<const char*, int32_t> expected[] = {
      {"brightness", 60}, {"contrast", -3}, {"exposure_auto", 0}, {"gain", 7}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(options.setControls[i].name, expected[i].first);
    EXPECT_EQ(options.setControls[i].value, expected[i].second);
  }
  // On failure the ternary yields the error text, so a mismatch prints why parsing failed. A lone
  // -l means the controls command.
  EXPECT_EQ(ParseCommandLine({"-l", "--json"}, &options, &error) ? options.command : error,
            "controls");
  EXPECT_EQ(
      ParseCommandLine({"controls", "-c", "gain=1"}, &options, &error) ? options.command : error,
      "controls");
  const struct {
    std::vector<std::string> arguments;
    const char* mentions;
  } cases[] = {
      {{"capture", "-c", "brightness"}, "needs name=value"},
      {{"capture", "-c", "brightness=bright"}, "'brightness' needs a whole number"},
      {{"capture", "-c", "brightness=4294967296"}, "needs a whole number"},
      {{"capture", "-c", "brightness="}, "needs a whole number"},
      {{"capture", "-c", "=5"}, "lower-case words"},
      {{"capture", "-c", "Brightness=5"}, "not 'Brightness'"},
      {{"capture", "-c", "brightness=1,,gain=2"}, "needs name=value"},
      {{"get", "-C", "white balance"}, "not 'white balance'"},
      {{"get", "-C", "gain,"}, "lower-case words"},
      {{"models", "-l"}, "cannot be combined"},
      {{"-c", "gain=1"}, "belongs to 'camlab capture', 'camlab controls'"},
  };
  // Options is reused across the cases, so only the error text is checked.
  for (const auto& test : cases) {
    EXPECT_FALSE(ParseCommandLine(test.arguments, &options, &error)) << test.mentions;
    EXPECT_NE(error.find(test.mentions), std::string::npos) << error;
  }
}

// A basic-support answer: access flags, description, a stepped range and a default value.
std::vector<uint8_t> SupportAnswer(ULONG access, LONG min, LONG max, ULONG step,
                                   LONG defaultValue) {
  // Lays out the bytes back to back. A 40-byte description comes first, then a stepped-range
  // header (16 bytes, one member), a 16-byte stepping of delta, reserved and bounds, a values
  // header flagged as default, and a 4-byte default. That totals 92 bytes, as DescriptionSize
  // records.
  KSPROPERTY_DESCRIPTION description = {};
  description.AccessFlags = access;
  description.MembersListCount = 2;
  // The header fields in order are MembersFlags, MembersSize, MembersCount and Flags, so
  // MembersCount sits 8 bytes into the header.
  const KSPROPERTY_MEMBERSHEADER rangeHeader = {KSPROPERTY_MEMBER_STEPPEDRANGES, 16, 1, 0};
  const KSPROPERTY_STEPPING_LONG stepping = {step, 0, {min, max}};
  const KSPROPERTY_MEMBERSHEADER valueHeader = {KSPROPERTY_MEMBER_VALUES, 4, 1,
                                                KSPROPERTY_MEMBER_FLAG_DEFAULT};
  description.DescriptionSize = sizeof description + 16 + 16 + 16 + 4;
  std::vector<uint8_t> bytes(description.DescriptionSize);
  uint8_t* at = bytes.data();
  for (auto [data, size] :
       std::initializer_list<std::pair<const void*, size_t>>{{&description, sizeof description},
                                                             {&rangeHeader, 16},
                                                             {&stepping, 16},
                                                             {&valueHeader, 16},
                                                             {&defaultValue, 4}}) {
    memcpy(at, data, size);
    at += size;
  }
  return bytes;
}

TEST(BasicSupport, RangeDefaultAndAccessComeFromTheAnswerAndNothingBeyondIt) {
  // BASICSUPPORT is set along with GET and SET; the get and set results reflect the last two bits.
  const ULONG getSet = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
  const std::vector<uint8_t> full = SupportAnswer(getSet, -10, 90, 5, 40);
  ControlSupport support;
  ASSERT_TRUE(ParseBasicSupport(full.data(), full.size(), &support));
  EXPECT_TRUE(support.get && support.set);
  EXPECT_EQ(support.min, -10);
  EXPECT_EQ(support.max, 90);
  EXPECT_EQ(support.step, 5u);
  EXPECT_EQ(support.defaultValue, 40);

  // Cut short anywhere, the answer gives what it holds: the access flags, then the range.
  for (size_t bytes = 0; bytes < full.size(); ++bytes) {
    ControlSupport cut;
    EXPECT_EQ(ParseBasicSupport(full.data(), bytes, &cut), bytes >= 4) << bytes;
    EXPECT_EQ(cut.min.has_value(), bytes >= 40 + 32) << bytes;
    EXPECT_FALSE(cut.defaultValue.has_value()) << bytes;
  }

  // Lengths that claim more than was sent: a description size past the answer, a members list
  // whose count times size overflows 32 bits, a step of 0, a read-only control.
  std::vector<uint8_t> claims = SupportAnswer(KSPROPERTY_TYPE_GET, 0, 1, 0, 1);
  ControlSupport readOnly;
  ASSERT_TRUE(ParseBasicSupport(claims.data(), claims.size(), &readOnly));
  EXPECT_TRUE(readOnly.get && !readOnly.set);
  // A step of 0 in the answer is reported as 1.
  EXPECT_EQ(readOnly.step, 1u);
  // This claims a description far past the 92 bytes sent. Parsing must still succeed on the access
  // flags alone.
  const ULONG hugeSize = 0xFFFFFFF0;
  memcpy(claims.data() + 4, &hugeSize, 4);  // DescriptionSize
  // Multiplied by the header's MembersSize of 16, this count gives 0x100000010. In 32 bits that
  // wraps to 16, which would look like one member that fits, yet no range may be taken.
  const ULONG hugeCount = 0x10000001;
  memcpy(claims.data() + 40 + 8, &hugeCount, 4);  // the range list's MembersCount
  ControlSupport overflow;
  ASSERT_TRUE(ParseBasicSupport(claims.data(), claims.size(), &overflow));
  EXPECT_FALSE(overflow.min.has_value());
  EXPECT_FALSE(overflow.defaultValue.has_value());
}

}  // namespace
}  // namespace camlab
