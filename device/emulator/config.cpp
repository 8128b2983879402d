/*
 * Turns KEY=VALUE text into changes to an EmulatorConfig, using a table of knobs that is built
 * once on first use. Each knob pairs a key with a text of its accepted values, a help line, and a
 * setter lambda that parses the value and writes one field. ApplyKnob finds the knob by key, runs
 * the setter on a copy and copies it back only on success, so a rejected value leaves the config
 * as it was. KnobHelp renders the same table for help text, and FaultName reads the same names
 * that the fault knobs use as key stems.
 */
#include "config.h"

#include <charconv>
#include <functional>
#include <sstream>

namespace camemu {
namespace {

// Numbers are decimal or 0x-prefixed hexadecimal; nothing may follow the digits.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* out) {
  // Empty text fails here; from_chars skips no whitespace and accepts no sign for an unsigned
  // type, so " 5" and "-1" fail too.
  if (text.empty()) return false;
  int base = 10;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // The size check needs at least one digit after the prefix: "0x" alone stays decimal, from_chars
  // stops at 'x', and the ptr != end test rejects it. Example: "0x1F" parses in base 16 from "1F"
  // to 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    begin += 2;
  }
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value, base);
  // An overflow of uint64_t gives a non-zero ec, so it is rejected like any value above max.
  if (ec != std::errc() || ptr != end || value > max) return false;
  *out = value;
  return true;
}

// Matching is exact and case-sensitive, so "On" or "TRUE" fail; on failure *out is left untouched.
bool ParseBool(const std::string& text, bool* out) {
  if (text == "1" || text == "on" || text == "true" || text == "yes") {
    *out = true;
    return true;
  }
  if (text == "0" || text == "off" || text == "false" || text == "no") {
    *out = false;
    return true;
  }
  return false;
}

// Exactly N comma-separated numbers, each at most max; `out` changes only when all fit.
template <typename T, size_t N>
bool ParseNumberList(const std::string& text, uint64_t max, std::array<T, N>* out) {
  // Values are gathered in a zeroed local array, so a list that fails part way writes nothing.
  std::array<T, N> values{};
  std::istringstream in(text);
  std::string item;
  size_t count = 0;
  // An empty item, as in "1,,2", reaches ParseUnsigned as an empty string and fails; empty text
  // yields no item and fails the count check.
  while (std::getline(in, item, ',')) {
    uint64_t value;
    // The count == N test rejects an extra item before it is parsed, so "1,2,3,4" fails for N = 3.
    if (count == N || !ParseUnsigned(item, max, &value)) return false;
    // The cast keeps its value only while max fits in T; the callers pass 3072 for uint16_t and
    // 400 for uint32_t.
    values[count++] = static_cast<T>(value);
  }
  if (count != N) return false;
  *out = values;
  return true;
}

// A knob: its key, what its value looks like (for messages and help), what it does, and the
// setter, which returns false when the value does not fit.
struct Knob {
  // Keys are matched exactly, and when two entries share a key the first in the table wins.
  std::string key;
  // Shown to the user in the "takes ..." error of ApplyKnob and in KnobHelp.
  std::string values;
  std::string help;
  // Called on a candidate copy of the config; returning false makes ApplyKnob discard that copy.
  std::function<bool(EmulatorConfig&, const std::string&)> apply;
};

// The setter captures min, max and the member pointer by value; the range text "min..max" is built
// once, when the table is built.
template <typename T>
Knob NumberKnob(std::string key, uint64_t min, uint64_t max, std::string help,
                T EmulatorConfig::*field) {
  std::ostringstream range;
  range << min << ".." << max;
  return {std::move(key), range.str(), std::move(help),
          [=](EmulatorConfig& config, const std::string& text) {
            uint64_t value;
            // ParseUnsigned enforces the upper bound and the explicit test the lower one. Example:
            // packet_unit=8 parses to 8, which is below 16, so it is rejected.
            if (!ParseUnsigned(text, max, &value) || value < min) return false;
            // Each max in the table fits the field's type (0xFF for uint8_t fields, up to 2048 or
            // 0xFFFF for uint16_t), so the cast does not truncate.
            config.*field = static_cast<T>(value);
            return true;
          }};
}

// Accepts the words of ParseBool, and the setter writes straight into the field through the member
// pointer.
Knob BoolKnob(std::string key, std::string help, bool EmulatorConfig::*field) {
  return {std::move(key), "on|off", std::move(help),
          [=](EmulatorConfig& config, const std::string& text) {
            return ParseBool(text, &(config.*field));
          }};
}

// Both arrays are indexed by a Fault's numeric value, so their order must follow the Fault enum;
// FaultName and the fault knobs rely on it.
const char* const kFaultNames[kFaultCount] = {"refuse_alt",      "fail_request", "drop_packet",
                                              "short_packet",    "drop_frame",   "corrupt_frame",
                                              "corrupt_interval"};
const char* const kFaultHelp[kFaultCount] = {
    "alternate settings refused for lack of bandwidth",
    "vendor requests that stall",
    "isochronous data packets lost on the bus",
    "isochronous data packets cut short",
    "frames abandoned with a 12-byte packet",
    "compressed frames with damaged entropy-coded data",
    "compressed frames whose middle restart interval no decoder can decode",
};

// The order of the table is the order of the help lines.
std::vector<Knob> BuildKnobs() {
  using C = EmulatorConfig;
  std::vector<Knob> knobs = {
      NumberKnob("vendor_id", 0, 0xFFFF, "USB vendor id of the device descriptor", &C::vendorId),
      NumberKnob("product_id", 0, 0xFFFF, "USB product id", &C::productId),
      NumberKnob("device_release", 0, 0xFFFF, "bcdDevice of the device descriptor",
                 &C::deviceRelease),
      {"speed", "high|full", "bus speed: bit 4 of bridge register 0x0F and the default budget",
       [](C& config, const std::string& text) {
         // Only the exact lowercase words are accepted; any other text leaves highSpeed as it was.
         if (text != "high" && text != "full") return false;
         config.highSpeed = text == "high";
         return true;
       }},
      NumberKnob(
          "bandwidth", 0, 65535,
          "isochronous bytes per service interval the bus can give (0: 3072 high, 1023 full speed)",
          &C::bandwidthBudget),
      {"alt_sizes", "eight sizes a,b,...",
       "isochronous packet size of alternate settings 0 to 7 (bytes per service interval)",
       [](C& config, const std::string& text) {
         std::array<uint16_t, 8> sizes{};
         // Setting 0 must have size 0, and no size may exceed 3072. Assigning the array engages
         // the optional, so AltPacketSize uses these sizes from then on; no knob here empties it
         // again.
         if (!ParseNumberList(text, 3072, &sizes) || sizes[0] != 0) return false;
         config.altPacketSizes = sizes;
         return true;
       }},
      NumberKnob(
          "packet_unit", 16, 1024,
          "header packet size: data packets are 1, 2 or 3 units (the driver's HeaderPerSize)",
          &C::packetUnit),
      NumberKnob("pipes", 1, 3, "pipes: 1 data, 2 data + interrupt, 3 data + interrupt + sync",
                 &C::pipeCount),
      NumberKnob("sensor_id", 0, 0xFF, "serial-bus device id of the sensor", &C::sensorDeviceId),
      NumberKnob("sensor_version_reg", 0, 0xFF, "sensor register holding the version byte",
                 &C::sensorVersionRegister),
      NumberKnob("sensor_version", 0, 0xFF, "sensor version byte", &C::sensorVersion),
      NumberKnob("sensor_minor_reg", 0, 0xFF, "sensor register holding the minor version byte",
                 &C::sensorMinorRegister),
      NumberKnob("sensor_minor", 0, 0xFF, "sensor minor version byte", &C::sensorMinorVersion),
      NumberKnob("sensor_width", 2, 2048, "sensor width: reset value of the frame width (even)",
                 &C::sensorWidth),
      NumberKnob("sensor_height", 2, 2048, "sensor height: reset value of the frame height (even)",
                 &C::sensorHeight),
      NumberKnob("busy_reads", 0, 1000,
                 "status reads of bridge register 0xF6 that show a sensor-bus transfer busy",
                 &C::busyReads),
      NumberKnob("light", 0, 1000, "scene illumination in percent", &C::lightPercent),
      {"tint", "R,G,B (each 0..400)",
       "colour of the scene's light: red, green and blue in percent (100,100,100 is white)",
       [](C& config, const std::string& text) {
         // The tint is written in place only when all three values parse, because ParseNumberList
         // leaves its target alone otherwise.
         return ParseNumberList(text, 400, &config.tintPercent);
       }},
      {"pattern", "bars|gradient|checker|solid:RRGGBB|image:FILE",
       "the picture in front of the sensor (FILE: binary PPM, PGM or PNG)",
       [](C& config, const std::string& text) {
         // rfind(prefix, 0) == 0 is a starts-with test. Only the length of "solid:RRGGBB" (6 + 6 =
         // 12) is checked here, not its digits, and "image:" needs at least one character after
         // the colon.
         bool known = text == "bars" || text == "gradient" || text == "checker" ||
                      (text.rfind("solid:", 0) == 0 && text.size() == 12) ||
                      (text.rfind("image:", 0) == 0 && text.size() > 6);
         if (!known) return false;
         config.pattern = text;
         return true;
       }},
      BoolKnob("counter", "draw the frame counter at the top left", &C::frameCounter),
      BoolKnob("marker", "draw a marker that moves by one step per frame", &C::movingMarker),
      {"fail_register", "0..255|none", "vendor requests at this bridge register index stall",
       [](C& config, const std::string& text) {
         // -1 is the "none" value of FaultSettings, and no register index in 0..255 can equal it.
         if (text == "none") {
           config.faults.failRegister = -1;
           return true;
         }
         uint64_t value;
         if (!ParseUnsigned(text, 0xFF, &value)) return false;
         config.faults.failRegister = static_cast<int>(value);
         return true;
       }},
      {"slow_request_ms", "0..10000", "every vendor request takes this many milliseconds",
       [](C& config, const std::string& text) {
         uint64_t value;
         // Values above 10000 ms are rejected.
         if (!ParseUnsigned(text, 10000, &value)) return false;
         config.faults.slowRequestMs = static_cast<uint32_t>(value);
         return true;
       }},
      {"stuck_busy", "on|off", "the sensor-bus busy bit stays set and transfers never happen",
       [](C& config, const std::string& text) {
         return ParseBool(text, &config.faults.stuckBusy);
       }},
      {"button", "none|press|hold:MS",
       "press the snapshot button a second after plug-in: briefly, or held for MS ms",
       [](C& config, const std::string& text) {
         // "none" stores 0 (no press) and "press" stores kShortPressMs; both need no number.
         if (text == "none" || text == "press") {
           config.scriptedPressMs = text == "press" ? EmulatorConfig::kShortPressMs : 0;
           return true;
         }
         uint64_t value;
         // The number after "hold:" must be 1 to 600000. 0 is refused because it would mean no
         // press. Example: "hold:2500" stores 2500.
         if (text.rfind("hold:", 0) != 0 || !ParseUnsigned(text.substr(5), 600000, &value) ||
             value == 0) {
           return false;
         }
         config.scriptedPressMs = static_cast<uint32_t>(value);
         return true;
       }},
      {"remove_after", "packets|never", "surprise removal after this many isochronous packets",
       [](C& config, const std::string& text) {
         // -1 means never; any other stored value counts packets before the device drops off the
         // bus.
         if (text == "never") {
           config.faults.removeAfterPackets = -1;
           return true;
         }
         uint64_t value;
         // The limit UINT32_MAX fits into int64_t, so the cast keeps the value and never yields
         // the -1 of "never".
         if (!ParseUnsigned(text, UINT32_MAX, &value)) return false;
         config.faults.removeAfterPackets = static_cast<int64_t>(value);
         return true;
       }},
      {"seed", "0..4294967295", "seed of the random source behind the fault rates",
       [](C& config, const std::string& text) {
         uint64_t value;
         if (!ParseUnsigned(text, UINT32_MAX, &value)) return false;
         config.faults.seed = static_cast<uint32_t>(value);
         return true;
       }},
  };
  // Each fault gets two knobs: its bare name sets the one-shot count, and name + "_rate" sets the
  // percentage. Example: drop_packet=5 and drop_packet_rate=20.
  for (size_t i = 0; i < kFaultCount; ++i) {
    knobs.push_back({kFaultNames[i], "count", std::string("the next N ") + kFaultHelp[i],
                     [i](C& config, const std::string& text) {
                       uint64_t value;
                       if (!ParseUnsigned(text, UINT32_MAX, &value)) return false;
                       config.faults.oneShot[i] = static_cast<uint32_t>(value);
                       return true;
                     }});
    knobs.push_back({std::string(kFaultNames[i]) + "_rate", "0..100",
                     std::string("percentage of ") + kFaultHelp[i],
                     [i](C& config, const std::string& text) {
                       uint64_t value;
                       // Rates above 100 are rejected.
                       if (!ParseUnsigned(text, 100, &value)) return false;
                       config.faults.ratePercent[i] = static_cast<uint32_t>(value);
                       return true;
                     }});
  }
  return knobs;
}

const std::vector<Knob>& Knobs() {
  // A function-local static, built on the first call; its initialization runs once even when
  // several threads make that first call.
  static const std::vector<Knob> knobs = BuildKnobs();
  return knobs;
}

}  // namespace

// Maps a fault to its name by its numeric value, the same name that keys its count knob.
const char* FaultName(Fault fault) { return kFaultNames[static_cast<size_t>(fault)]; }

std::string ApplyKnob(EmulatorConfig& config, const std::string& knob) {
  // The split is at the first '=', so a value may itself contain '=', for example in an image
  // path; an empty value is passed on to the setter, which decides.
  size_t equals = knob.find('=');
  // A text with no '=' or with an empty key is malformed and changes nothing.
  if (equals == std::string::npos || equals == 0) {
    return "malformed device knob '" + knob + "': expected KEY=VALUE";
  }
  std::string key = knob.substr(0, equals);
  std::string value = knob.substr(equals + 1);
  for (const Knob& entry : Knobs()) {
    if (entry.key != key) continue;
    // The setter works on a copy, so a value that fails half way through cannot leave the config
    // partly changed.
    EmulatorConfig candidate = config;
    if (!entry.apply(candidate, value)) {
      // Example: "pipes=4" gives "device knob 'pipes' takes 1..3, not '4'".
      return "device knob '" + key + "' takes " + entry.values + ", not '" + value + "'";
    }
    config = std::move(candidate);
    // An empty string signals success to the callers.
    return {};
  }
  return "unknown device knob '" + key + "'";
}

// Each line is the key, '=', the accepted values, two spaces, then the help, in table order.
std::vector<std::string> KnobHelp() {
  std::vector<std::string> lines;
  for (const Knob& entry : Knobs())
    lines.push_back(entry.key + "=" + entry.values + "  " + entry.help);
  return lines;
}

}  // namespace camemu
