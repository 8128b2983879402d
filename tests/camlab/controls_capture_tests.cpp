// Controls end to end: camlab sets a control through the driver's property sets, the driver writes
// the emulated sensor's registers, and the pictures show it; a value set in one run is in force in
// the next through the kept registry state; a list with a mistake changes nothing.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// The mean level (red, green and blue together) of each of the eight bars of a 24-bit RGB picture,
// over the middle half of each bar so that the converter's edges do not count.
std::array<double, 8> BarLevels(const fs::path& path) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  std::array<double, 8> levels = {};
  if (!png_image_begin_read_from_file(&image, path.c_str())) return levels;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return levels;
  const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
  for (int bar = 0; bar < 8; ++bar) {
    const int left = bar * width / 8 + width / 32, right = (bar + 1) * width / 8 - width / 32;
    double sum = 0;
    int count = 0;
    for (int y = height / 4; y < height * 3 / 4; ++y) {
      for (int x = left; x < right; ++x) {
        const uint8_t* pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        sum += pixel[0] + pixel[1] + pixel[2];
        count += 3;
      }
    }
    levels[bar] = sum / count;
  }
  return levels;
}

double Mean(const std::array<double, 8>& levels) {
  double sum = 0;
  for (double level : levels) sum += level;
  return sum / levels.size();
}

// White bar against black bar: how far apart contrast puts them.
double Spread(const std::array<double, 8>& levels) { return levels[0] - levels[7]; }

struct Range {
  int min = 0, max = 0, defaultValue = 0, value = 0;
};

class ControlsCapture : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { folder_ = FreshTestFolder("camlab-controls"); }
  void TearDown() override { fs::remove_all(folder_); }

  // camlab on the model, keeping its registry in STATE (a folder below the test's).
  ToolRun Camlab(const std::string& state, const std::string& arguments) const {
    return RunTool(folder_, "'" CAMLAB_BINARY "' --model " + std::string(GetParam()) + " --state " +
                                state + " " + arguments);
  }

  Range ControlRange(const std::string& state, const std::string& name) const {
    ToolRun run = Camlab(state, "--json get -C " + name);
    EXPECT_EQ(run.exit, 0) << run.output;
    Range range;
    const nlohmann::json document = nlohmann::json::parse(run.output, nullptr, false);
    if (document.is_discarded() || document["controls"].size() != 1) {
      ADD_FAILURE() << run.output;
      return range;
    }
    const nlohmann::json& control = document["controls"][0];
    for (auto [key, field] :
         {std::pair{"min", &range.min}, std::pair{"max", &range.max},
          std::pair{"default", &range.defaultValue}, std::pair{"value", &range.value}}) {
      EXPECT_TRUE(control[key].is_number_integer()) << name << " " << key << ": " << run.output;
      *field = control[key].is_number_integer() ? control[key].get<int>() : 0;
    }
    return range;
  }

  // One 640 x 480 RGB picture with the controls given (none: "").
  std::array<double, 8> Picture(const std::string& state, const std::string& controls) const {
    const std::string file = state + ".png";
    ToolRun run = Camlab(state, "capture --frames 1 --format 640x480:RGB24 --output " + file +
                                    (controls.empty() ? "" : " -c " + controls));
    EXPECT_EQ(run.exit, 0) << controls << "\n" << run.output;
    return BarLevels(folder_ / file);
  }

  fs::path folder_;
};

TEST_P(ControlsCapture, BrightnessAndContrastMoveTheBarsAsTheySay) {
  const Range brightness = ControlRange("fresh", "brightness");
  const Range contrast = ControlRange("fresh", "contrast");
  ASSERT_LT(brightness.min, brightness.defaultValue);
  ASSERT_LT(brightness.defaultValue, brightness.max);
  ASSERT_LT(contrast.min, contrast.defaultValue);
  ASSERT_LT(contrast.defaultValue, contrast.max);
  // Each picture from a state of its own, so that no value is carried from one to the next.
  const auto plain = Picture("plain", "");
  const auto bright = Picture("bright", "brightness=" + std::to_string(brightness.max));
  const auto dark = Picture("dark", "brightness=" + std::to_string(brightness.min));
  EXPECT_GT(Mean(bright), Mean(plain) + 10);
  EXPECT_LT(Mean(dark), Mean(plain) - 10);
  const auto strong = Picture("strong", "contrast=" + std::to_string(contrast.max));
  const auto weak = Picture("weak", "contrast=" + std::to_string(contrast.min));
  EXPECT_GT(Spread(strong), Spread(plain) + 10);
  EXPECT_LT(Spread(weak), Spread(plain) - 10);
}

TEST_P(ControlsCapture, AValueSetInOneRunIsInForceInTheNext) {
  const Range brightness = ControlRange("kept", "brightness");
  const int chosen = brightness.max;
  ASSERT_NE(chosen, brightness.value);
  ToolRun set = Camlab("kept", "controls -c brightness=" + std::to_string(chosen));
  ASSERT_EQ(set.exit, 0) << set.output;
  ToolRun get = Camlab("kept", "get -C brightness");
  EXPECT_EQ(get.output, "brightness: " + std::to_string(chosen) + "\n");
  // The next capture, with no -c, shows the kept value.
  const auto plain = Picture("plain", "");
  const auto kept = Picture("kept", "");
  EXPECT_GT(Mean(kept), Mean(plain) + 10);
}

// The automatic mode is switched on and off by its own name; the control keeps its value (a set
// of the mode carries the control's value, which must be within the control's range).
TEST_P(ControlsCapture, AnAutomaticModeSwitchesOnAndOffByItsName) {
  for (const char* mode : {"1", "0"}) {
    ToolRun set = Camlab("kept", std::string("controls -c exposure_auto=") + mode);
    ASSERT_EQ(set.exit, 0) << set.output;
    ToolRun get = Camlab("kept", "get -C exposure_auto");
    EXPECT_EQ(get.output, std::string("exposure_auto: ") + mode + "\n");
  }
}

TEST_P(ControlsCapture, AListWithAMistakeWritesNothingAndChangesNothing) {
  const Range brightness = ControlRange("state", "brightness");
  const Range contrast = ControlRange("state", "contrast");
  const std::string changed = "brightness=" + std::to_string(brightness.max) + ",";
  const struct {
    std::string controls;
    int exit;
    std::string message;
  } cases[] = {
      {changed + "contrast=" + std::to_string(contrast.max + 1), 3, "out of range for 'contrast'"},
      {changed + "contrast=" + std::to_string(contrast.min - 1), 3, "out of range for 'contrast'"},
      {changed + "loudness=1", 3, "unknown control 'loudness'"},
      {changed + "contrast", 2, "needs name=value"},
  };
  for (const auto& test : cases) {
    ToolRun run = Camlab("state", "capture --frames 1 --output shots/ -c " + test.controls);
    EXPECT_EQ(run.exit, test.exit) << test.controls << "\n" << run.output;
    EXPECT_NE(run.output.find(test.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(folder_ / "shots")) << test.controls;
    EXPECT_EQ(ControlRange("state", "brightness").value, brightness.value) << test.controls;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, ControlsCapture, testing::Values("Lynx640", "Ibex640"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
