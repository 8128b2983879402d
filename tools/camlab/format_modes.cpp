/*
 * Reads a camera model's video formats and their transfer modes from the registry under the
 * session's model key, and relates them to the driver's pins. A stream key holds format subkeys
 * (Width, Height, BitCount, FourCC, Tag, frame-rate bounds), and each format holds mode subkeys
 * (FrameRate, AlternateSetting, QualityLevel, CPU speeds). PinModes picks the stream key whose
 * formats match the pin's data ranges and gives each range its modes, fastest first, and
 * ChosenMode then picks from such a list. DroppedFormats applies the checks of format_bounds to
 * every format key to say why one is left out, and ModeText and ModeJson print a mode.
 */
#include "format_modes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel_registry.h"
#include "registry_control.h"
#include "stream/format_bounds.h"

namespace camlab {
namespace {

// The driver's defaults for values a mode key leaves out.
constexpr uint32_t kDefaultAlternateSetting = 7;
// Used by PinModes when the device's CameraSetting key gives no default quality level.
constexpr uint32_t kDefaultQualityLevel = 2;

// A missing value, a value of another type, or a DWORD that is not four bytes all read as absent.
std::optional<uint32_t> Number(const std::u16string& key, std::u16string_view name) {
  std::optional<host::RegistryValue> value = host::ReadRegistryValue(key, name);
  if (!value || value->type != REG_DWORD || value->data.size() != sizeof(uint32_t))
    return std::nullopt;
  uint32_t number = 0;
  memcpy(&number, value->data.data(), sizeof number);
  return number;
}

struct FormatKey {
  uint32_t width = 0, height = 0, bitCount = 0, fourcc = 0;
  std::vector<ModeInfo> modes;

  // Matches on size, bit count and compression. biHeight is signed and cast before comparing, so a
  // height of -480 (4294966816 after the cast) never matches a key with Height 480.
  bool Serves(const KS_DATARANGE_VIDEO& range) const {
    const KS_BITMAPINFOHEADER& bitmap = range.VideoInfoHeader.bmiHeader;
    return width == static_cast<uint32_t>(bitmap.biWidth) &&
           height == static_cast<uint32_t>(bitmap.biHeight) && bitCount == bitmap.biBitCount &&
           fourcc == bitmap.biCompression;
  }
};

// The formats of a stream key that have modes the driver offers (a mode needing a faster processor
// than the driver measured is not offered), each with its modes fastest first.
std::vector<FormatKey> StreamFormats(const std::u16string& streamKey, uint32_t defaultQuality) {
  std::vector<FormatKey> formats;
  for (const std::u16string& formatName : host::RegistrySubkeyNames(streamKey)) {
    const std::u16string formatKey = streamKey + u"\\" + formatName;
    auto width = Number(formatKey, u"Width"), height = Number(formatKey, u"Height");
    auto bitCount = Number(formatKey, u"BitCount"), fourcc = Number(formatKey, u"FourCC");
    // A format without all four values cannot be matched to a range, so it is skipped.
    if (!width || !height || !bitCount || !fourcc) continue;
    FormatKey format{*width, *height, *bitCount, *fourcc, {}};
    for (const std::u16string& modeName : host::RegistrySubkeyNames(formatKey)) {
      const std::u16string modeKey = formatKey + u"\\" + modeName;
      std::optional<uint32_t> measured = Number(modeKey, u"CpuSpeed");
      // A mode is skipped only when CpuSpeed is present and MinCpuSpeed exceeds it; a missing
      // MinCpuSpeed reads as 0 and skips nothing.
      if (measured && Number(modeKey, u"MinCpuSpeed").value_or(0) > *measured) continue;
      format.modes.push_back(
          {Number(modeKey, u"FrameRate").value_or(0),
           Number(modeKey, u"AlternateSetting").value_or(kDefaultAlternateSetting),
           Number(modeKey, u"QualityLevel").value_or(defaultQuality)});
    }
    // Sorted by descending frame rate. The sort is stable, so modes with equal rates keep the
    // registry's enumeration order, and ChosenMode depends on this order.
    std::stable_sort(
        format.modes.begin(), format.modes.end(),
        [](const ModeInfo& a, const ModeInfo& b) { return a.frameRate > b.frameRate; });
    // A format whose modes were all skipped is left out.
    if (!format.modes.empty()) formats.push_back(format);
  }
  return formats;
}

// Why the driver drops the format at formatKey, or nothing when it keeps it; tagsTaken holds the
// tags of the formats it kept before this one.
std::optional<std::string> DropReason(const std::u16string& formatKey,
                                      std::vector<uint32_t>* tagsTaken) {
  auto tag = Number(formatKey, u"Tag");
  auto width = Number(formatKey, u"Width"), height = Number(formatKey, u"Height");
  auto bitCount = Number(formatKey, u"BitCount"), fourcc = Number(formatKey, u"FourCC");
  // Unlike StreamFormats, a format here also needs Tag.
  if (!tag || !width || !height || !bitCount || !fourcc) {
    return "a required value (Tag, Width, Height, BitCount, FourCC) is missing";
  }
  // Frame-rate bounds that the key leaves out are passed as 1.
  if (const char* problem = format_bounds::FormatProblem(
          *width, *height, *bitCount, *fourcc, Number(formatKey, u"MaxFrameRate").value_or(1),
          Number(formatKey, u"MinFrameRate").value_or(1),
          Number(formatKey, u"TypFrameRate").value_or(1))) {
    return std::string(problem);
  }
  auto sourceWidth = Number(formatKey, u"SourceWidth");
  auto sourceHeight = Number(formatKey, u"SourceHeight");
  // The source size is checked only when both of its values are present.
  if (sourceWidth && sourceHeight) {
    if (const char* problem = format_bounds::SourceSizeProblem(*sourceWidth, *sourceHeight)) {
      return std::string(problem);
    }
  }
  // This text is kept when the format has no mode subkey; otherwise it ends up holding the reason
  // of the last unusable mode seen.
  std::string modeProblem = "it has no mode";
  bool usable = false;
  for (const std::u16string& modeName : host::RegistrySubkeyNames(formatKey)) {
    const std::u16string modeKey = formatKey + u"\\" + modeName;
    const char* problem = format_bounds::ModeProblem(
        Number(modeKey, u"FrameRate").value_or(0), Number(modeKey, u"RawFrameLength").value_or(0));
    std::optional<uint32_t> measured = Number(modeKey, u"CpuSpeed");
    if (problem == nullptr && measured && Number(modeKey, u"MinCpuSpeed").value_or(0) > *measured) {
      problem = "it needs a faster processor";
    }
    // The first usable mode settles the format, and later modes are not checked.
    if (problem == nullptr) {
      usable = true;
      break;
    }
    modeProblem = "no mode can be used: mode " + host::Utf8FromUtf16(modeName) + ": " + problem;
  }
  if (!usable) return modeProblem;
  // The tag is checked only after the format is otherwise usable, so a dropped format never claims
  // a tag. Of two keys with tag 3, the first usable one keeps it.
  if (std::find(tagsTaken->begin(), tagsTaken->end(), *tag) != tagsTaken->end()) {
    return "its tag " + std::to_string(*tag) + " is taken by a format before it";
  }
  tagsTaken->push_back(*tag);
  return std::nullopt;
}

}  // namespace

std::vector<DroppedFormat> DroppedFormats(const Session& session) {
  std::vector<DroppedFormat> dropped;
  // Each stream key has its own list of taken tags, so the same tag under both stream keys is not
  // a clash.
  for (const char16_t* stream : {u"VideoStream", u"VideoStreamFullSpeed"}) {
    const std::u16string streamKey = session.modelKey() + u"\\" + stream;
    std::vector<uint32_t> tagsTaken;
    for (const std::u16string& formatName : host::RegistrySubkeyNames(streamKey)) {
      if (std::optional<std::string> reason =
              DropReason(streamKey + u"\\" + formatName, &tagsTaken)) {
        dropped.push_back(
            {host::Utf8FromUtf16(std::u16string(stream) + u"\\" + formatName), *reason});
      }
    }
  }
  return dropped;
}

std::vector<std::vector<ModeInfo>> PinModes(const Session& session,
                                            const std::vector<KS_DATARANGE_VIDEO>& ranges) {
  const std::u16string& model = session.modelKey();
  // Fills QualityLevel for modes whose key lacks it.
  const uint32_t defaultQuality =
      Number(session.deviceKey() + u"\\CameraSetting", u"DefaultQualityLevel")
          .value_or(kDefaultQualityLevel);
  // The pin shows the formats of one stream key: the full-speed one on a full-speed bus.
  std::vector<FormatKey> formats;
  // The full-speed key is kept if it serves every range with exactly as many formats as there are
  // ranges. Otherwise VideoStream's formats are used, even if they fail the same test.
  for (const char16_t* stream : {u"\\VideoStreamFullSpeed", u"\\VideoStream"}) {
    formats = StreamFormats(model + stream, defaultQuality);
    const bool allServed = std::all_of(ranges.begin(), ranges.end(), [&](const auto& range) {
      return std::any_of(formats.begin(), formats.end(),
                         [&](const FormatKey& format) { return format.Serves(range); });
    });
    if (allServed && formats.size() == ranges.size()) break;
  }
  std::vector<std::vector<ModeInfo>> modes;
  for (const KS_DATARANGE_VIDEO& range : ranges) {
    // Each range takes the modes of the first format that serves it; a range that no format serves
    // gets an empty list.
    auto format = std::find_if(formats.begin(), formats.end(),
                               [&](const FormatKey& candidate) { return candidate.Serves(range); });
    modes.push_back(format != formats.end() ? format->modes : std::vector<ModeInfo>());
  }
  return modes;
}

std::optional<ModeInfo> ChosenMode(const std::vector<ModeInfo>& modes, uint32_t alternateSetting,
                                   uint32_t frameRate) {
  // With modes of 30000, 15000 and 7500 in setting 7, a rate of 20000 gives 15000 and a rate of
  // 5000 gives 7500, the last one seen. A setting with no modes gives null. This relies on the
  // fastest-first order that PinModes gives.
  std::optional<ModeInfo> slowest;
  for (const ModeInfo& mode : modes) {
    if (mode.alternateSetting != alternateSetting) continue;
    if (mode.frameRate <= frameRate) return mode;
    slowest = mode;
  }
  return slowest;
}

std::string ModeText(const ModeInfo& mode) {
  char text[64];
  // %g drops trailing zeros, so 29970 prints as "29.97 fps" and 30000 as "30 fps".
  snprintf(text, sizeof text, "%g fps @ %u q%u", mode.frameRate / 1000.0, mode.alternateSetting,
           mode.qualityLevel);
  return text;
}

Json ModeJson(const ModeInfo& mode) {
  // The rate is rounded to three decimals, and JsonText then prints 30.0 as 30.000.
  return {{"fps", Rounded(mode.frameRate / 1000.0, 3)},
          {"alternateSetting", mode.alternateSetting},
          {"qualityLevel", mode.qualityLevel}};
}

}  // namespace camlab
