// camlab formats: the video and still pins' formats in table order.
#include <cstdio>
#include <string>

#include "format_modes.h"
#include "json_output.h"
#include "session.h"

namespace camlab {
namespace {

// Removes only trailing spaces. A row whose last padded column is empty (the still pin's heading,
// or a format with no modes) then ends without the blanks the width left. If the text is all
// spaces, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole string is erased.
std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

int RunFormats(const Options& options) {
  int exit = kExitOk;
  std::unique_ptr<Session> session = Session::OpenOrReport(options, &exit);
  if (!session) return exit;
  const char* pinNames[] = {"video", "still"};
  Json pins = Json::array();
  // Pin 0 is the video pin and pin 1 the still pin, in the order of pinNames.
  for (ULONG pin = 0; pin < 2; ++pin) {
    std::vector<KS_DATARANGE_VIDEO> ranges = VideoRanges(session->device(), pin);
    // Still pictures are copies of single frames: only the video pin has modes.
    std::vector<std::vector<ModeInfo>> modes =
        pin == 0 ? PinModes(*session, ranges) : std::vector<std::vector<ModeInfo>>(ranges.size());
    // formats is filled only for JSON output; in text mode each pin is still pushed, with an empty
    // list.
    Json formats = Json::array();
    if (!options.json) {
      printf("%s pin:\n", pinNames[pin]);
      char heading[160];
      snprintf(heading, sizeof heading, "  %-3s %-17s %-15s %s", "#", "format", "frame rate",
               pin == 0 ? "modes (fps @ alternate setting, quality level)" : "");
      // The heading is printed only when the pin has at least one range, so an empty pin shows
      // just its name line.
      if (!ranges.empty()) printf("%s\n", Trimmed(heading).c_str());
    }
    for (size_t index = 0; index < ranges.size(); ++index) {
      const KS_BITMAPINFOHEADER& bitmap = ranges[index].VideoInfoHeader.bmiHeader;
      const auto& caps = ranges[index].ConfigCaps;
      std::string kind = FormatKind(bitmap);
      // Frame intervals are in 100 ns units, so the shortest interval gives the highest rate:
      // 333333 gives 1e7 / 333333 ≈ 30.0 fps. An interval of zero yields 0 instead of a division
      // by zero.
      double maxFps =
          caps.MinFrameInterval > 0 ? 1e7 / static_cast<double>(caps.MinFrameInterval) : 0;
      double minFps =
          caps.MaxFrameInterval > 0 ? 1e7 / static_cast<double>(caps.MaxFrameInterval) : 0;
      if (options.json) {
        Json modeList = Json::array();
        // modes has an entry for every range, because the still pin's list is sized to
        // ranges.size() with empty inner lists.
        for (const ModeInfo& mode : modes[index]) modeList.push_back(ModeJson(mode));
        formats.push_back(Json{{"index", index},
                               {"width", bitmap.biWidth},
                               {"height", bitmap.biHeight},
                               {"format", kind},
                               {"minFps", Rounded(minFps, 3)},
                               {"maxFps", Rounded(maxFps, 3)},
                               {"modes", modeList}});
        // JSON output skips the text row, since everything is printed as one object after both
        // pins.
        continue;
      }
      std::string modeList;
      for (const ModeInfo& mode : modes[index]) {
        if (!modeList.empty()) modeList += "; ";
        modeList += ModeText(mode);
      }
      char size[48], rates[48];
      snprintf(size, sizeof size, "%d x %d %s", bitmap.biWidth, bitmap.biHeight, kind.c_str());
      // %.3g keeps three significant digits and drops trailing zeros, so 29.97 prints as "30" and
      // 7.5 as "7.5".
      snprintf(rates, sizeof rates, "%.3g to %.3g fps", minFps, maxFps);
      char line[512];
      // A value wider than its column pushes the rest of the row right rather than being cut;
      // snprintf truncates only a row past 511 characters.
      snprintf(line, sizeof line, "  %-3zu %-17s %-15s %s", index, size, rates, modeList.c_str());
      printf("%s\n", Trimmed(line).c_str());
    }
    pins.push_back(Json{{"pin", pinNames[pin]}, {"formats", formats}});
  }
  // Formats of the model that the driver left out, and why, so that a model file's mistake shows.
  const std::vector<DroppedFormat> dropped = DroppedFormats(*session);
  if (options.json) {
    Json droppedList = Json::array();
    for (const DroppedFormat& format : dropped) {
      droppedList.push_back(Json{{"key", format.key}, {"reason", format.reason}});
    }
    // JSON output is a single object printed at the end, holding the model name, both pins and the
    // dropped list.
    printf("%s\n",
           JsonText({{"model", session->model().name}, {"pins", pins}, {"dropped", droppedList}})
               .c_str());
    return kExitOk;
  }
  if (!dropped.empty()) printf("dropped by the driver:\n");
  for (const DroppedFormat& format : dropped) {
    printf("  %s: %s\n", format.key.c_str(), format.reason.c_str());
  }
  return kExitOk;
}

}  // namespace

void RegisterFormatsCommand(CommandLine& line) {
  line.AddCommand("formats", "list the video and still formats of a model", RunFormats);
  line.AddCommandFlag("--list-formats-ext,--list-formats", "formats");
}

}  // namespace camlab
