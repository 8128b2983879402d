// camlab firmware FILE: sends a firmware file to the camera as a companion program does: the file
// goes where the driver looks for it (vvtlnx.frw in C:\vmr), the camera's firmware request starts
// the download, and camlab reports what the device received. Drive C: is a folder of the state
// folder for the download, so that nothing is written beside the models and two runs with their
// own state never share the file.
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "companion.h"
#include "json_output.h"
#include "registry_control.h"
#include "session.h"

namespace camlab {
namespace {

namespace fs = std::filesystem;

std::string g_firmwareFile;

// The largest image the bridge's loader takes, as the driver refuses anything larger.
constexpr uintmax_t kLargestImage = 8192;
// The request id that starts the download: ibexcam has it among its camera-served registers.
uint16_t FirmwareRequestId(const std::string& variant) {
  return variant == "ibexcam" ? 0x6F : 0xFF;
}

int Fail(int status, const std::string& message) {
  fprintf(stderr, "camlab: %s\n", message.c_str());
  return status;
}

// The file where the driver reads it, for the time of the download.
class PlacedFile {
 public:
  bool Place(const fs::path& drive, const std::vector<uint8_t>& bytes, std::string* error) {
    drive_ = drive;
    path_ = drive / "vmr" / "vvtlnx.frw";
    std::error_code code;
    fs::create_directories(path_.parent_path(), code);
    host::SetFileRoot(drive);
    std::ofstream stream(path_, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    if (!stream) {
      *error = "cannot place the firmware where the driver reads it: " + path_.string();
      return false;
    }
    return true;
  }
  ~PlacedFile() {
    std::error_code code;
    if (!drive_.empty()) fs::remove_all(drive_, code);
  }

 private:
  fs::path drive_, path_;
};

int RunFirmware(const Options& options) {
  std::error_code code;
  if (!fs::is_regular_file(g_firmwareFile, code)) {
    return Fail(kExitNotFound, "no firmware file '" + g_firmwareFile + "'");
  }
  const uintmax_t size = fs::file_size(g_firmwareFile, code);
  if (code || size == 0 || size > kLargestImage) {
    return Fail(kExitUsage, "firmware file '" + g_firmwareFile + "' has " + std::to_string(size) +
                                " bytes; the camera takes 1 to " + std::to_string(kLargestImage));
  }
  std::ifstream stream(g_firmwareFile, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(stream)),
                             std::istreambuf_iterator<char>());
  if (image.size() != size) return Fail(kExitNotFound, "cannot read '" + g_firmwareFile + "'");

  std::string error;
  int exit = kExitOk;
  std::unique_ptr<Session> session = Session::Open(options, &error, &exit);
  if (!session) return Fail(exit, error);
  // The setting files were read when the camera started; from here on drive C: is the state's.
  PlacedFile placed;
  const fs::path state =
      options.stateDir.empty() ? fs::path(".camlab") : fs::path(options.stateDir);
  if (!placed.Place(state / "drive", image, &error)) return Fail(kExitOutput, error);
  CustomReply reply =
      CameraRequest(session->device(), FirmwareRequestId(session->model().variant), true, 0);
  const camemu::DeviceStatistics received = session->camera().Statistics();
  const uint32_t crc = static_cast<uint32_t>(crc32(0, image.data(), static_cast<uInt>(size)));
  const bool intact = received.firmwareBytes == size && received.firmwareCrc32 == crc;
  if (options.json) {
    printf("%s\n", JsonText({{"model", session->model().name},
                             {"file", g_firmwareFile},
                             {"bytes", size},
                             {"status", NT_SUCCESS(reply.status) ? "ok" : "failed"},
                             {"chunks", received.firmwareChunks},
                             {"bytesReceived", received.firmwareBytes},
                             {"crc32", received.firmwareCrc32},
                             {"intact", intact}})
                       .c_str());
  } else {
    printf(
        "sent %ju bytes of %s: the camera received %ju bytes in %ju chunks from 0xFC, CRC-32 "
        "%08X (%s)\n",
        size, g_firmwareFile.c_str(), static_cast<uintmax_t>(received.firmwareBytes),
        static_cast<uintmax_t>(received.firmwareChunks), received.firmwareCrc32,
        intact ? "as sent" : "differs from the file");
  }
  if (!NT_SUCCESS(reply.status)) {
    char text[96];
    snprintf(text, sizeof text, "the driver refused the download (status 0x%08X)",
             static_cast<unsigned>(reply.status));
    return Fail(kExitDevice, text);
  }
  return intact ? kExitOk : Fail(kExitDevice, "the camera did not receive the file as sent");
}

}  // namespace

void RegisterFirmwareCommand(CommandLine& line) {
  CLI::App* command = line.AddCommand(
      "firmware", "send a firmware file to the camera and report what it received", RunFirmware);
  command->add_option("file", g_firmwareFile, "the firmware file (1 to 8192 bytes)")->required();
}

}  // namespace camlab
