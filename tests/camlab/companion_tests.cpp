// camlab as a camera user's companion program, end to end on both drivers: the names and status it
// shows, the button presses it hears through its event objects, a still taken with the button
// while the video runs, and a firmware file sent and checked on the device.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/colour_bars.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs the camlab binary once per driver model, with a scratch folder of its own for each test.
class Companion : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Parameterised test names contain '/', as in "Name/Lynx640". Without the replacement below,
    // the folder would be nested one level deeper.
    folder_ =
        fs::temp_directory_path() / ("camlab-companion-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string name = folder_.filename().string();
    for (char& c : name) c = c == '/' ? '-' : c;
    folder_ = folder_.parent_path() / name;
    // Any leftover folder of the same name is cleared before a fresh one is made.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // --model always carries the test's parameter. The binary path is single-quoted so that a path
  // with spaces survives the shell.
  ToolRun Camlab(const std::string& arguments) const {
    return RunTool(folder_,
                   "'" CAMLAB_BINARY "' --model " + std::string(GetParam()) + " " + arguments);
  }

  // The last line of the output as a JSON document.
  static Json Document(const ToolRun& run) {
    // Trailing newlines are stripped first. If no newline is left, rfind gives npos, and npos + 1
    // wraps to 0, so the whole text is parsed. With allow_exceptions false, bad text yields a
    // discarded value instead of throwing.
    std::string text = run.output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    Json document = Json::parse(text.substr(text.rfind('\n') + 1), nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << run.output;
    return document;
  }

  fs::path folder_;
};

TEST_P(Companion, InfoShowsTheNamesTheStatusAndTheModel) {
  ToolRun run = Camlab("--json info");
  ASSERT_EQ(run.exit, 0) << run.output;
  Json info = Document(run);
  // rfind with a start of 0 checks for a prefix, matching the same vendor id checked below.
  EXPECT_EQ(info["createFileName"].get<std::string>().rfind("\\\\.\\USB#VID_F0CA&PID_0001#", 0), 0u)
      << run.output;
  EXPECT_FALSE(info["friendlyName"].get<std::string>().empty()) << run.output;
  EXPECT_EQ(info["cameraStatus"], 3) << run.output;
  EXPECT_FALSE(info["attachedCamera"].get<std::string>().empty()) << run.output;
  EXPECT_EQ(info["usbDevice"]["vendorId"], 0xF0CA);
  EXPECT_EQ(info["sensorWidth"], 640);
}

TEST_P(Companion, ButtonKnobsShowAsAPressAndALongPress) {
  struct Case {
    const char* knob;
    const char* kind;
  };
  // Each knob must produce exactly one event of its kind within the five seconds the command
  // listens.
  for (const Case& test : {Case{"button=press", "launch"}, Case{"button=hold:3000", "autoclose"}}) {
    ToolRun run = Camlab(std::string("--json --device ") + test.knob + " events --seconds 5");
    ASSERT_EQ(run.exit, 0) << run.output;
    Json events = Document(run)["events"];
    ASSERT_EQ(events.size(), 1u) << test.knob << ": " << run.output;
    EXPECT_EQ(events[0]["kind"], test.kind);
    EXPECT_GT(events[0]["time"].get<double>(), 0.0);
  }
}

TEST_P(Companion, AStillTakenWithTheButtonShowsTheBars) {
  ToolRun run = Camlab("still --press --output still.png");
  ASSERT_EQ(run.exit, 0) << run.output;
  // The simplified libpng read converts to 8-bit RGB because format is set between begin_read and
  // finish_read.
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (folder_ / "still.png").c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
  // One pixel is sampled at the centre of each of eight bars on the middle row: x = (2 * bar + 1)
  // * width / 16. For a width of 640 that gives 40 for bar 0 and 600 for bar 7. Each channel may
  // differ from the reference by 12.
  for (int bar = 0; bar < 8; ++bar) {
    const int x = (2 * bar + 1) * width / 16;
    const uint8_t* pixel = &rgb[(static_cast<size_t>(height / 2) * width + x) * 3];
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(pixel[channel], colour_bars::kBars[bar][channel], 12)
          << "bar " << bar << " channel " << channel;
    }
  }
  // Without a press no still comes, and nothing is written.
  run = Camlab("still --seconds 1 --output none.png");
  // The status expected when no still arrives is 4.
  EXPECT_EQ(run.exit, 4) << run.output;
  EXPECT_FALSE(fs::exists(folder_ / "none.png"));
}

TEST_P(Companion, FirmwareIsSentWholeOrNotAtAll) {
  // The 1000 bytes vary (at * 13, truncated to a char), so a reordered or dropped chunk cannot
  // pass the device's check.
  std::vector<char> bytes(1000);
  for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>(at * 13);
  std::ofstream(folder_ / "fw.bin", std::ios::binary).write(bytes.data(), bytes.size());
  ToolRun run = Camlab("--json firmware fw.bin");
  ASSERT_EQ(run.exit, 0) << run.output;
  Json sent = Document(run);
  EXPECT_EQ(sent["chunks"], 16) << run.output;  // 15 of 64 bytes and one of 40
  EXPECT_EQ(sent["bytesReceived"], 1000);
  EXPECT_EQ(sent["intact"], true);

  // One byte over 8192 is refused with status 2, and the message quotes the size.
  std::ofstream(folder_ / "big.bin", std::ios::binary).write(std::string(8193, 'x').data(), 8193);
  run = Camlab("firmware big.bin");
  EXPECT_EQ(run.exit, 2) << run.output;
  EXPECT_NE(run.output.find("8193 bytes"), std::string::npos) << run.output;
  // A missing file fails with status 3 and leaves nothing in the folder the driver reads.
  run = Camlab("firmware missing.bin");
  EXPECT_EQ(run.exit, 3) << run.output;
  EXPECT_FALSE(fs::exists(folder_ / ".camlab" / "drive")) << "nothing left where the driver reads";
}

// The parameter becomes the test-name suffix, which is where the '/' handled in SetUp comes from.
INSTANTIATE_TEST_SUITE_P(Drivers, Companion, testing::Values("Lynx640", "Ibex640"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
