// camlab capture: streams frames from the video pin into files and sums the run up.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "device_controls.h"
#include "format_modes.h"
#include "host_control.h"
#include "json_output.h"
#include "output_pattern.h"
#include "png_writer.h"
#include "session.h"
#include "stream/format_bounds.h"

namespace camlab {

namespace {

// Used when --output is absent or empty; the trailing '/' makes it a folder, as the option's help
// text describes.
const char* kDefaultOutput = "captures/";

// The output folder is made before the camera starts, so that an unwritable place fails at once;
// a folder made here that is still empty when the command ends goes again.
class OutputFolder {
 public:
  // Only a folder that Make created is a candidate, and only while nothing was written into it.
  // The error_code overloads keep a failed check or removal from throwing out of the destructor.
  ~OutputFolder() {
    std::error_code code;
    if (!made_.empty() && std::filesystem::is_empty(made_, code))
      std::filesystem::remove(made_, code);
  }
  bool Make(const std::string& text, std::string* error);

 private:
  // Empty unless Make created the folder. An existing folder the user named is never stored here,
  // so it is never removed.
  std::string made_;
};

// The pattern is parsed with the rgb flag set to true, so a .png pattern passes here before the
// opened format is known. An existing folder must be writable, and its stale partial files are
// cleared. Otherwise the pattern's folder is created along with its parents. The method returns
// false only when the folder cannot be used.
bool OutputFolder::Make(const std::string& text, std::string* error) {
  OutputPattern pattern;
  // A bad pattern is named once the format is known.
  if (!ParseOutputPattern(text, true, &pattern, error)) return true;
  // An empty folder part means the current directory, which always exists, so the creation branch
  // below never sees an empty path.
  const std::string folder = pattern.folder.empty() ? "." : pattern.folder;
  std::error_code code;
  // With the error_code overload, a failed check returns false and falls through to creation,
  // which reports its own error.
  if (std::filesystem::is_directory(folder, code)) {
    if (access(folder.c_str(), W_OK) == 0) {
      RemoveStalePartialFiles(folder);
      return true;
    }
    *error = "cannot write into the output folder '" + folder + "'";
    return false;
  }
  // create_directories makes any missing parents too, so "a/b/c/" works from nothing.
  std::filesystem::create_directories(pattern.folder, code);
  // The directory test catches a path that gave no error code yet is still not a directory; the
  // message's fallback text names that case.
  if (!code && std::filesystem::is_directory(pattern.folder)) {
    made_ = pattern.folder;
    return true;
  }
  *error = "cannot create the output folder '" + pattern.folder +
           "': " + (code ? code.message() : "a file of that name is in the way");
  return false;
}

// The read buffers' size for the opened format, bounded by the format itself: a picture of 1 to
// 16384 pixels a side whose image size holds its pixels (24-bit RGB: 3 bytes each, the PNG
// writer reads them all) and is at most 64 MB. Nothing when the driver's sizes do not hold
// together.
std::optional<ULONG> FrameBufferSize(const KS_BITMAPINFOHEADER& bitmap, bool rgb) {
  using namespace format_bounds;
  // The sign tests come before the ULONG casts, so a negative width never turns into a huge value.
  // A negative (top-down) height is refused too. The dimension bound also keeps the 64-bit pixel
  // product far from overflow.
  if (bitmap.biWidth <= 0 || bitmap.biHeight <= 0 ||
      static_cast<ULONG>(bitmap.biWidth) > kMaxDimension ||
      static_cast<ULONG>(bitmap.biHeight) > kMaxDimension || bitmap.biBitCount == 0 ||
      bitmap.biBitCount > 32) {
    return std::nullopt;
  }
  const uint64_t pixels = static_cast<uint64_t>(bitmap.biWidth) * bitmap.biHeight;
  // Rounds bits up to whole bytes. For 640 x 480 at 16 bits: (307200 * 16 + 7) / 8 = 614400. For
  // RGB the same picture needs 3 * 307200 = 921600.
  const uint64_t needed = rgb ? 3 * pixels : (pixels * bitmap.biBitCount + 7) / 8;
  // A biSizeImage of 0 means the driver left the size unset, so the computed need is used. A
  // nonzero value smaller than the need is refused on the next line.
  const uint64_t size = bitmap.biSizeImage != 0 ? bitmap.biSizeImage : needed;
  if (size < needed || size > kMaxFrameBytes) return std::nullopt;
  return static_cast<ULONG>(size);
}

// The rate (thousandths of a frame per second) the driver takes for a frame interval: clamped to
// the format's range.
uint32_t ClampedRate(LONGLONG interval, const KS_DATARANGE_VIDEO& range) {
  // Intervals are in 100 ns units, so 1e10 / interval is the rate in thousandths of a frame per
  // second, rounded. For example, 333333 gives 30000.03, which rounds to 30000. A zero or negative
  // interval maps to 0.
  auto rate = [](LONGLONG time) {
    return time > 0 ? static_cast<uint32_t>(1e10 / static_cast<double>(time) + 0.5) : 0u;
  };
  // The shortest interval gives the highest rate, so the Min/Max names swap here.
  const uint32_t highest = rate(range.ConfigCaps.MinFrameInterval);
  const uint32_t lowest = rate(range.ConfigCaps.MaxFrameInterval);
  // std::min keeps clamp's lower bound at or below its upper bound even when MinFrameInterval is 0
  // (highest is 0). For a range of 333333 to 666667, asking 60 fps (60000) gives 30000.
  return std::clamp(rate(interval), std::min(lowest, highest), highest);
}

int RunCapture(const Options& options) {
  std::string error;
  int exit = kExitOk;
  const std::string output = options.output.empty() ? kDefaultOutput : options.output;
  // Declared before the session, so at every return below it is destroyed after the session. Only
  // then is the folder checked for emptiness.
  OutputFolder folder;
  if (!folder.Make(output, &error)) {
    fprintf(stderr, "camlab: %s\n", error.c_str());
    return kExitOutput;
  }
  // Make returns true on a pattern that does not parse, leaving that parse's message here.
  // Clearing it keeps that text out of later errors.
  error.clear();
  // Set before the session is opened.
  if (options.realtime) host::SetClockMode(host::ClockMode::Real);
  std::unique_ptr<Session> session = Session::Open(options, &error, &exit);
  if (!session) {
    fprintf(stderr, "camlab: %s\n", error.c_str());
    return exit;
  }
  host::ClientDevice& device = session->device();
  // Controls first, so that the first frame shows them; a refused list changes nothing.
  exit = ApplyControls(device, options.setControls, session->model().name, &error);
  if (exit != kExitOk) {
    fprintf(stderr, "camlab: %s\n", error.c_str());
    return exit;
  }
  // Pin 0 is the video pin throughout. Its ranges are the table that --format indexes, and its
  // dataRanges are passed to the driver by the same index.
  std::vector<host::PinDescription> pins = device.Pins();
  std::vector<KS_DATARANGE_VIDEO> ranges = VideoRanges(device, 0);
  if (pins.empty() || ranges.empty()) {
    fprintf(stderr, "camlab: model %s offers no video format\n", session->model().name.c_str());
    return kExitDevice;
  }
  // Without --format, the first range is used.
  size_t chosen = 0;
  if (options.format) {
    const FormatRequest& request = *options.format;
    bool found = false;
    // The loop stops at the first match. A request carries either an index or a size with an
    // optional FourCC compared against FormatKind. With "640x480" and two 640 x 480 ranges, the
    // earlier range is chosen.
    for (size_t i = 0; i < ranges.size() && !found; ++i) {
      const KS_BITMAPINFOHEADER& b = ranges[i].VideoInfoHeader.bmiHeader;
      found = request.index ? *request.index == i
                            : (static_cast<uint32_t>(b.biWidth) == request.width &&
                               static_cast<uint32_t>(b.biHeight) == request.height &&
                               (request.fourcc.empty() || request.fourcc == FormatKind(b)));
      if (found) chosen = i;
    }
    if (!found && request.index) {
      fprintf(stderr, "camlab: format out of range: model %s has %zu video formats (0 to %zu)\n",
              session->model().name.c_str(), ranges.size(), ranges.size() - 1);
      return kExitNotFound;
    }
    if (!found) {
      fprintf(stderr,
              "camlab: model %s has no video format %u x %u%s%s (camlab formats lists them)\n",
              session->model().name.c_str(), request.width, request.height,
              request.fourcc.empty() ? "" : " ", request.fourcc.c_str());
      return kExitNotFound;
    }
  }
  KS_DATARANGE_VIDEO range = ranges[chosen];
  if (options.fps)
    range.VideoInfoHeader.AvgTimePerFrame = static_cast<LONGLONG>(1e7 / *options.fps);
  std::vector<uint8_t> rangeBytes(reinterpret_cast<uint8_t*>(&range),
                                  reinterpret_cast<uint8_t*>(&range) + sizeof(range));
  std::vector<uint8_t> format;
  ULONG transferred = 0;
  // The driver picks a concrete format inside the chosen range, within at most 4096 bytes. The
  // result must hold a whole KS_DATAFORMAT_VIDEOINFOHEADER before the memcpy below reads it.
  NTSTATUS status =
      device.DataIntersection(0, pins[0].dataRanges[chosen], 4096, &format, &transferred);
  if (!NT_SUCCESS(status) || format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
    fprintf(stderr, "camlab: the driver offered no format for video format %zu (status 0x%08X)\n",
            chosen, static_cast<unsigned>(status));
    return kExitDevice;
  }
  KS_DATAFORMAT_VIDEOINFOHEADER opened;
  memcpy(&opened, format.data(), sizeof(opened));
  // The asked interval is written into both the local copy and the bytes given to OpenPin, so the
  // driver receives it. For example, 30 fps becomes 333333 and 15 fps becomes 666666; both are
  // truncated.
  if (options.fps) {
    opened.VideoInfoHeader.AvgTimePerFrame = static_cast<LONGLONG>(1e7 / *options.fps);
    memcpy(format.data(), &opened, sizeof(opened));
  }
  const KS_BITMAPINFOHEADER& bitmap = opened.VideoInfoHeader.bmiHeader;
  // Only uncompressed (biCompression 0) 24-bit formats are RGB. They alone get a PNG, and for them
  // every frame must carry a whole picture.
  const bool rgb = bitmap.biCompression == 0 && bitmap.biBitCount == 24;
  OutputPattern pattern;
  // Parsed again with the opened format's rgb flag, before the pin opens. Whatever the first parse
  // let pass fails here as a usage error.
  if (!ParseOutputPattern(output, rgb, &pattern, &error)) {
    fprintf(stderr, "camlab: %s\n", error.c_str());
    return kExitUsage;
  }
  host::ClientPin* pin = nullptr;
  status = device.OpenPin(0, format, &pin);
  if (!NT_SUCCESS(status)) {
    fprintf(stderr, "camlab: the video pin did not open (status 0x%08X)\n",
            static_cast<unsigned>(status));
    return kExitDevice;
  }
  status = pin->SetState(KSSTATE_RUN);
  if (!NT_SUCCESS(status)) {
    // Every mode's alternate setting refused: say so rather than leave a bare status.
    const bool noBandwidth = session->camera().Statistics().altSettingsRefused != 0;
    fprintf(stderr, "camlab: the video pin did not run%s (status 0x%08X)\n",
            noBandwidth ? ": the bus gave none of the format's modes its bandwidth" : "",
            static_cast<unsigned>(status));
    return kExitDevice;
  }
  // The mode the driver chose: the alternate setting it holds now, and the clamped frame rate.
  const UCHAR alternateSetting = device.Framework().alternateSetting;
  // ChosenMode may find nothing; the summary then falls back to the asked rate.
  const std::optional<ModeInfo> mode =
      ChosenMode(PinModes(*session, ranges)[chosen], alternateSetting,
                 ClampedRate(opened.VideoInfoHeader.AvgTimePerFrame, ranges[chosen]));
  const std::optional<ULONG> bounded = FrameBufferSize(bitmap, rgb);
  if (!bounded) {
    fprintf(stderr,
            "camlab: the driver opened format %zu with sizes that do not hold together "
            "(%d x %d, %u bits, image size %u bytes)\n",
            chosen, bitmap.biWidth, bitmap.biHeight, bitmap.biBitCount, bitmap.biSizeImage);
    // The pin is open but not yet reading, so it is closed before returning.
    device.ClosePin(pin);
    return kExitDevice;
  }
  const ULONG size = *bounded;
  // For RGB this is the full picture, 640 x 480 giving 921600 bytes. For other formats it is 1, so
  // any nonzero frame counts as a picture.
  const ULONG pictureBytes = rgb ? 3 * static_cast<ULONG>(bitmap.biWidth) * bitmap.biHeight : 1;
  // Three reads are queued up front. Each buffer is queued again after its frame is handled, so
  // reads stay pending while one frame is being written.
  std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(size));
  for (auto& buffer : buffers) pin->QueueRead(buffer.data(), size);
  // The progress line shows on a terminal once a capture has taken longer than a moment.
  const bool terminal = options.progress && isatty(STDERR_FILENO);
  const auto started = std::chrono::steady_clock::now();
  bool progressShown = false;
  // Skipped frames count only toward options.skip. The loop ends when written plus empty reaches
  // options.frames, so with --frames 0 no frame is read.
  uint64_t written = 0, empty = 0, bytes = 0, skipped = 0;
  // A value of -1 means no frame has been taken yet.
  int64_t firstSequence = -1, lastSequence = -1;
  LONGLONG firstTime = 0, lastTime = 0, previousTime = 0;
  Json frameRecords = Json::array();  // the per-frame lines, with --json
  int result = kExitOk;
  while (written + empty < options.frames) {
    host::FrameRead frame;
    status = pin->ReadFrame(&frame);
    if (!NT_SUCCESS(status)) {
      // When the progress line was shown, a newline first ends its "\r" line so the error starts
      // on a line of its own.
      fprintf(stderr, "%scamlab: no frame came from the camera (status 0x%08X)\n",
              progressShown ? "\n" : "", static_cast<unsigned>(status));
      result = kExitDevice;
      break;
    }
    // Skipped frames are read and their buffers queued again, but they are not written, counted in
    // the summary or timed.
    if (skipped < options.skip) {
      ++skipped;
    } else {
      // A frame without the bytes of a picture (the driver could not build or decode it) is no
      // file; it is counted as empty. Files are named by the frame's sequence number, so that
      // frames lost or empty show as gaps.
      const bool isEmpty = frame.bytes == 0 || frame.bytes < pictureBytes;
      std::string path = pattern.PathFor(static_cast<uint64_t>(frame.sequence));
      // && binds tighter than ?:, so PNG is written only when the pattern asks for it and the
      // format is RGB; every other case writes raw bytes. An empty frame short-circuits, and no
      // file is written.
      bool ok = isEmpty || (pattern.format == FileFormat::Png && rgb
                                ? WriteBottomUpBgrAsPng(path, frame.buffer, bitmap.biWidth,
                                                        bitmap.biHeight, &error)
                                : WriteRawFile(path, frame.buffer, frame.bytes, &error));
      if (!ok) {
        fprintf(stderr, "%scamlab: %s\n", progressShown ? "\n" : "", error.c_str());
        result = kExitOutput;
        break;
      }
      // Only frames written count, so that a failed write is not taken for a dropped frame.
      if (firstSequence < 0) {
        firstSequence = frame.sequence;
        firstTime = frame.presentationTime;
      }
      // Updated for empty frames too, so the sequence span and time span below cover every frame
      // taken.
      lastSequence = frame.sequence;
      lastTime = frame.presentationTime;
      if (isEmpty) {
        ++empty;
      } else {
        ++written;
        bytes += frame.bytes;
      }
      const uint64_t taken = written + empty;
      if (options.perFrameLines) {
        // The rate since the frame before, as the presentation times show it.
        const double seconds = frame.presentationTime / 1e7;
        // The first taken frame has no predecessor, and a time that did not advance gives no rate;
        // both show 0. Previous 1000000 and current 1333333 give 1e7 / 333333, which is 30.0 fps.
        const double fps = taken > 1 && frame.presentationTime > previousTime
                               ? 1e7 / static_cast<double>(frame.presentationTime - previousTime)
                               : 0;
        if (options.json) {
          Json record = {{"time", Rounded(seconds, 4)},
                         {"fps", Rounded(fps, 3)},
                         {"sequence", frame.sequence},
                         {"bytes", frame.bytes}};
          if (isEmpty) record["empty"] = true;
          frameRecords.push_back(record);
        } else {
          printf("%10.3f s %7.2f fps seq %lld %u bytes%s\n", seconds, fps,
                 static_cast<long long>(frame.sequence), frame.bytes, isEmpty ? " empty" : "");
        }
      } else if (terminal && (progressShown || std::chrono::steady_clock::now() - started >
                                                   std::chrono::milliseconds(500))) {
        progressShown = true;
        fprintf(stderr, "\rframe %llu of %u", static_cast<unsigned long long>(taken),
                options.frames);
      }
      // Updated only for taken frames, so a skipped frame never serves as the "frame before".
      previousTime = frame.presentationTime;
    }
    // Requeued with the same bounded size, whether the frame was taken or skipped.
    pin->QueueRead(frame.buffer, size);
  }
  if (progressShown) fprintf(stderr, "\n");
  // Read before ClosePin, while the pin still exists.
  host::StreamCounts counts = pin->Counts();
  device.ClosePin(pin);
  const uint64_t taken = written + empty;
  // Sequence numbers spanned minus frames taken. First 10, last 19 and 8 taken give 10 - 8 = 2.
  // With nothing taken the result is 0.
  const int64_t dropped = lastSequence >= firstSequence && firstSequence >= 0
                              ? (lastSequence - firstSequence + 1) - static_cast<int64_t>(taken)
                              : 0;
  // Averaged over the whole run: taken - 1 intervals across the time span. For example, 31 frames
  // over 1e7 (one second) give 30 fps.
  const double fps =
      taken > 1 && lastTime > firstTime ? (taken - 1) * 1e7 / (lastTime - firstTime) : 0;
  std::string kind = FormatKind(bitmap);
  const double askedFps = opened.VideoInfoHeader.AvgTimePerFrame > 0
                              ? 1e7 / static_cast<double>(opened.VideoInfoHeader.AvgTimePerFrame)
                              : 0;
  // A model whose mode keys cannot be read still names the setting and the rate asked for.
  const ModeInfo shown =
      mode.value_or(ModeInfo{static_cast<uint32_t>(askedFps * 1000 + 0.5), alternateSetting, 0});
  if (options.json) {
    Json summary = {{"model", session->model().name},
                    {"format",
                     {{"index", chosen},
                      {"width", bitmap.biWidth},
                      {"height", bitmap.biHeight},
                      {"format", kind}}},
                    {"mode", ModeJson(shown)},
                    {"askedFps", Rounded(askedFps, 3)},
                    {"framesDelivered", written},
                    {"framesEmpty", empty},
                    {"framesDropped", dropped},
                    {"fps", Rounded(fps, 3)},
                    {"bytes", bytes},
                    {"output", pattern.PathFor(firstSequence > 0 ? firstSequence : 0)}};
    if (options.perFrameLines) summary["frames"] = frameRecords;
    printf("%s\n", JsonText(summary).c_str());
  } else {
    printf("model %s (%s), format %zu: %d x %d %s\n", session->model().name.c_str(),
           session->model().variant.c_str(), chosen, bitmap.biWidth, bitmap.biHeight, kind.c_str());
    if (mode) {
      printf("mode: %g fps, alternate setting %u, quality level %u (%.3g fps asked)\n",
             mode->frameRate / 1000.0, mode->alternateSetting, mode->qualityLevel, askedFps);
    } else {
      printf("mode: %.3g fps asked, alternate setting %u\n", askedFps, alternateSetting);
    }
    // "dropped" comes from sequence gaps seen here; the figure in parentheses is the pin's own
    // count.
    printf(
        "frames delivered %llu, empty %llu, dropped %lld (%lld lost below the driver), %.2f fps "
        "achieved of %.3g asked, %llu bytes\n",
        static_cast<unsigned long long>(written), static_cast<unsigned long long>(empty),
        static_cast<long long>(dropped), static_cast<long long>(counts.framesDropped), fps,
        askedFps, static_cast<unsigned long long>(bytes));
  }
  // The summary is printed first. A run with --frames 0 stays successful, because empty is 0.
  if (result == kExitOk && written == 0 && empty != 0) {
    fprintf(stderr, "camlab: no frame had a picture's bytes (%llu empty)\n",
            static_cast<unsigned long long>(empty));
    result = kExitDevice;
  }
  return result;
}

}  // namespace

void RegisterCaptureCommand(CommandLine& line) {
  // The callbacks capture this reference and fill it during parsing; RunCapture reads it
  // afterwards.
  Options& options = line.options();
  CLI::App* capture =
      line.AddCommand("capture", "stream frames from the video pin to files", RunCapture);
  capture
      ->add_option_function<std::string>(
          "--format",
          [&options](const std::string& text) { options.format = ParseFormatRequest(text); },
          "the format, by table index or size and FourCC or RGB24 (default: the current format)")
      ->type_name("INDEX|WxH[:FOURCC]");
  capture
      ->add_option_function<std::string>(
          "--fps,-r,--frame-rate",
          [&options](const std::string& text) {
            char* end = nullptr;
            const double fps = strtod(text.c_str(), &end);
            // The empty test is needed because strtod on "" leaves end at a '\0'. The end test
            // refuses trailing text such as "30fps". The negated range test also refuses NaN,
            // since every comparison with NaN is false.
            if (text.empty() || *end != '\0' || !(fps > 0.0 && fps <= 1000.0)) {
              throw CLI::ValidationError(
                  "--fps needs a frame rate above 0 and at most 1000, not '" + text + "'");
            }
            options.fps = fps;
          },
          "the frame rate to ask for")
      ->type_name("F");
  AddCountOption(capture, "--frames,-C,--stream-count,--capture", &options.frames,
                 "frames to write");
  AddCountOption(capture, "--skip,--stream-skip", &options.skip, "frames to drop first");
  capture
      ->add_option_function<std::string>(
          "--output,-o,--stream-to,--file,-F",
          [&options](const std::string& text) {
            // Refusing an empty pattern keeps the default tied to the option being absent.
            if (text.empty()) throw CLI::ValidationError("--output needs a pattern");
            options.output = text;
          },
          "where to write: '#' runs or %d become the frame's sequence number (gaps show lost "
          "frames), a trailing '/' is a folder, .png writes PNG (24-bit RGB formats), anything "
          "else raw bytes (default: captures/)")
      ->type_name("PATTERN");
  capture->add_flag("--realtime", options.realtime,
                    "pace the camera in real time instead of virtual time");
  capture->add_flag("--frame-lines", options.perFrameLines,
                    "print one line per frame (time, frame rate, sequence, bytes)");
  // The "!" prefix makes this a negating flag: giving it sets options.progress to false.
  capture->add_flag("!--no-progress", options.progress, "no progress line on a terminal");
  AddSetControlsOption(capture, options);
}

}  // namespace camlab
