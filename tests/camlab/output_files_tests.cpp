// Output patterns and the files camlab writes: names, formats, and no partial file on failure.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "output_pattern.h"
#include "png_writer.h"

namespace camlab {
namespace {

namespace fs = std::filesystem;

// A '#' run pads to its length, with one '#' giving six digits. A longer number is not truncated
// (1234 in "##"). A printf %d conversion also works. A folder alone gets "frame-" plus six digits,
// with .png for RGB input and .raw otherwise. The extension is matched without regard to case.
TEST(OutputPattern, SequenceNumbersFollowTheHashRunOrThePrintfConversion) {
  const struct {
    const char* text;
    bool rgb;
    uint64_t sequence;
    const char* path;
    FileFormat format;
  } cases[] = {
      {"frame-#.png", true, 7, "frame-000007.png", FileFormat::Png},
      {"shots/f###.raw", false, 12, "shots/f012.raw", FileFormat::Raw},
      {"f##.bin", true, 1234, "f1234.bin", FileFormat::Raw},
      {"out/%04d.png", true, 5, "out/0005.png", FileFormat::Png},
      {"out/img%d.yuv", false, 42, "out/img42.yuv", FileFormat::Raw},
      {"out/", true, 3, "out/frame-000003.png", FileFormat::Png},
      {"out/", false, 3, "out/frame-000003.raw", FileFormat::Raw},
      {"single.PNG", true, 9, "single.PNG", FileFormat::Png},
  };
  // Each case starts from a fresh pattern, and a parse failure ends the test.
  for (const auto& test : cases) {
    OutputPattern pattern;
    std::string error;
    ASSERT_TRUE(ParseOutputPattern(test.text, test.rgb, &pattern, &error)) << test.text << error;
    EXPECT_EQ(pattern.PathFor(test.sequence), test.path) << test.text;
    EXPECT_EQ(pattern.format, test.format) << test.text;
  }
}

// An empty pattern, a .png name for input that is not RGB, and a %s conversion are all rejected.
TEST(OutputPattern, RejectsWhatCannotBeWritten) {
  OutputPattern pattern;
  std::string error;
  EXPECT_FALSE(ParseOutputPattern("", true, &pattern, &error));
  EXPECT_FALSE(ParseOutputPattern("frames.png", false, &pattern, &error));
  EXPECT_NE(error.find("24-bit RGB"), std::string::npos);
  EXPECT_FALSE(ParseOutputPattern("f%s.raw", false, &pattern, &error));
}

// The EXPECT checks do not stop the helper, so a failed read still returns a buffer and whatever
// width and height libpng left.
std::vector<uint8_t> ReadPngRgb(const std::string& path, uint32_t* width, uint32_t* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  *width = image.width;
  *height = image.height;
  return pixels;
}

TEST(PngWriter, BottomUpBgrBecomesTopDownRgb) {
  std::string path = testing::TempDir() + "camlab_png_test.png";
  // 2 x 2: bottom row (first in memory) blue, green; top row red, white.
  const uint8_t frame[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  std::string error;
  ASSERT_TRUE(WriteBottomUpBgrAsPng(path, frame, 2, 2, &error)) << error;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb = ReadPngRgb(path, &width, &height);
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(height, 2u);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}));
  std::remove(path.c_str());
}

// The folder is removed first, so both writers must fail and must not create it.
TEST(PngWriter, UnwritableFolderFailsWithoutLeavingAFile) {
  std::string folder = testing::TempDir() + "camlab_missing_folder";
  std::filesystem::remove_all(folder);
  const uint8_t pixel[3] = {1, 2, 3};
  std::string error;
  EXPECT_FALSE(WriteBottomUpBgrAsPng(folder + "/x.png", pixel, 1, 1, &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  EXPECT_FALSE(WriteRawFile(folder + "/x.raw", pixel, 3, &error));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
// A run killed while writing leaves "NAME.partial-PID"; the next run removes those whose process
// is gone and leaves a running capture's own.
TEST(PngWriter, StalePartialFilesOfEndedRunsAreRemoved) {
  const fs::path folder = fs::path(testing::TempDir()) / "camlab-partial";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The child exits at once and is reaped, so its pid names a process that has ended.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string ended = "frame-000001.png.partial-" + std::to_string(child);
  const std::string running = "frame-000002.png.partial-" + std::to_string(getpid());
  // The files are the ended run's, this running process's, and one whose suffix is no pid at all.
  for (const std::string& name : {ended, running, std::string("notes.partial-x")}) {
    std::ofstream(folder / name) << "x";
  }
  RemoveStalePartialFiles(folder.string());
  // Only the ended run's file is removed.
  EXPECT_FALSE(fs::exists(folder / ended));
  EXPECT_TRUE(fs::exists(folder / running));
  EXPECT_TRUE(fs::exists(folder / "notes.partial-x"));
  fs::remove_all(folder);
}

}  // namespace camlab
