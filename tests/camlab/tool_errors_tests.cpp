// The camlab binary as a new user meets it: bad command lines, unknown models and formats, and an
// output that cannot be written each end with a message naming the problem, the exit status for
// it, and no files left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli_options.h"

namespace camlab {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit = -1;
  std::string output;  // standard output and error together
};

class ToolErrors : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("camlab-tool-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "models");
    // Two small model files, in the form the installer's setting files take.
    for (const char* variant : {"lynxcam", "ibexcam"}) {
      std::ofstream file(folder_ / "models" / (std::string(variant) + ".settings"));
      file << "[Model.AddReg]\nHKR, %Model%, VersionCheck, 1, 42, 29, FF, 03\n[Strings]\n"
           << "Model = \"CameraSetting\\SupportCamera\\Test_" << variant << "\"\n"
           << "Name = \"Test camera on " << variant << "\"\n";
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  Outcome Run(const std::string& arguments) const {
    std::string command = "cd '" + folder_.string() + "' && '" CAMLAB_BINARY "' --models models " +
                          arguments + " 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    std::array<char, 512> chunk;
    while (fgets(chunk.data(), chunk.size(), pipe) != nullptr) outcome.output += chunk.data();
    int status = pclose(pipe);
    outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }

  fs::path folder_;
};

TEST_F(ToolErrors, EachMistakeIsNamedWithItsExitStatus) {
  const struct {
    const char* arguments;
    int exit;
    const char* message;
  } cases[] = {
      {"--bogus", kExitUsage, "unknown option '--bogus'"},
      {"shoot", kExitUsage, "unknown command 'shoot'"},
      {"capture --frames lots", kExitUsage, "--frames"},
      {"capture --format 640by480", kExitUsage, "--format needs"},
      {"capture --device no_such_knob=1", kExitUsage, "unknown device knob 'no_such_knob'"},
      {"capture --model NoSuchCamera", kExitNotFound, "unknown model 'NoSuchCamera'"},
      {"formats --model NoSuchCamera", kExitNotFound, "unknown model 'NoSuchCamera'"},
      {"--models ./absent models", kExitNotFound, "cannot read the models folder './absent'"},
      {"capture --output /proc/camlab/", kExitOutput,
       "cannot create the output folder '/proc/camlab'"},
      {"capture -c brightness", kExitUsage, "--set-ctrl needs name=value"},
      {"get", kExitUsage, "get needs a control name"},
  };
  for (const auto& test : cases) {
    Outcome outcome = Run(test.arguments);
    EXPECT_EQ(outcome.exit, test.exit) << test.arguments << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(test.message), std::string::npos)
        << test.arguments << " said: " << outcome.output;
  }
  // Nothing was written where the commands ran, not even an empty output folder.
  EXPECT_FALSE(fs::exists(folder_ / "captures"));
}

// A model file camlab cannot take is named with its line and the reason, with the status of a
// model that cannot be found; it is never taken for a bad command line or silently left out.
TEST_F(ToolErrors, ModelFileMistakesNameTheFileAndLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[Model.AddReg]\nHKR, %Model%, VersionCheck, 1, 42, ZZ, FF, 03\n",
       "lynxcam.settings:2: 'ZZ' is not a hexadecimal byte"},
      {"[Model.AddReg]\n\nHKR, %Model%\\DataProcessing, HeaderPerSize, 0x10001, lots\n",
       "lynxcam.settings:3: 'lots' is not a packet unit"},
      {"[Device.AddReg]\nHKR, CameraSetting, StillSupportType, 0x10001, 2x\n",
       "lynxcam.settings:2: '2x' is not a 32-bit number"},
      {"[Device.AddReg]\nHKR, CameraSetting, PowerOnCamera, 1, 02, 1FF, 02\n",
       "lynxcam.settings:2: '1FF' is not a hexadecimal byte"},
  };
  for (const auto& test : cases) {
    std::ofstream(folder_ / "models" / "lynxcam.settings")
        << test.text << "[Strings]\nModel = \"CameraSetting\\SupportCamera\\Test_lynxcam\"\n";
    for (const char* command : {"capture --output out/", "models"}) {
      Outcome outcome = Run(command);
      EXPECT_EQ(outcome.exit, kExitNotFound) << command << "\n" << outcome.output;
      EXPECT_NE(outcome.output.find(test.message), std::string::npos) << outcome.output;
    }
  }
  std::ofstream(folder_ / "models" / "lynxcam.settings") << "[Strings]\nName = \"no model\"\n";
  Outcome outcome = Run("models");
  EXPECT_EQ(outcome.exit, kExitNotFound) << outcome.output;
  EXPECT_NE(outcome.output.find("lynxcam.settings: not a camera model"), std::string::npos)
      << outcome.output;
  EXPECT_FALSE(fs::exists(folder_ / "out"));
}

TEST_F(ToolErrors, HelpAndModelsAnswerWithoutACamera) {
  Outcome help = Run("--help");
  EXPECT_EQ(help.exit, kExitOk);
  EXPECT_NE(help.output.find("capture"), std::string::npos);
  Outcome models = Run("--json models");
  EXPECT_EQ(models.exit, kExitOk);
  EXPECT_NE(models.output.find("{\"name\": \"Test_lynxcam\", \"driver\": \"lynxcam\", "
                               "\"description\": \"Test camera on lynxcam\"}"),
            std::string::npos)
      << models.output;
  EXPECT_NE(models.output.find("\"name\": \"Test_ibexcam\""), std::string::npos) << models.output;
}

// Controls on a shipped model: a list is checked whole before the camera streams, so a mistake in
// it leaves no output and changes no control.
TEST_F(ToolErrors, ControlMistakesAreNamedBeforeAnythingIsWritten) {
  const struct {
    const char* arguments;
    int exit;
    const char* message;
  } cases[] = {
      {"capture -c loudness=5", kExitNotFound, "unknown control 'loudness'"},
      {"get -C brightness,loudness", kExitNotFound, "unknown control 'loudness'"},
  };
  for (const auto& test : cases) {
    Outcome outcome =
        Run("--models '" CAM_MODELS_DIR "' --state state " + std::string(test.arguments));
    EXPECT_EQ(outcome.exit, test.exit) << test.arguments << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(test.message), std::string::npos)
        << test.arguments << " said: " << outcome.output;
  }
  EXPECT_FALSE(fs::exists(folder_ / "captures"));
}

}  // namespace
}  // namespace camlab
