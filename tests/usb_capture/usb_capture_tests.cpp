// A short stream recorded as a USB capture: the recorder's counts agree with what the emulated
// camera saw, and tshark reads the file back as USB with the same counts and nothing malformed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "integration_fixture.h"
#include "support/camera_install.h"
#include "usb_capture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 2;

class UsbCapture : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    path_ = (fs::temp_directory_path() /
             ("usb_capture_" + std::to_string(getpid()) + "_" +
              testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap"))
                .string();
  }
  void TearDown() override {
    fs::remove(path_);
    IntegrationTest::TearDown();
  }

  // Streams kFrames frames of the default model's first format with the recorder on the bus.
  void RecordShortStream() {
    camera_ = std::make_shared<camemu::EmulatedCamera>();
    std::string error;
    recorder_ = host::UsbCaptureRecorder::Create(camera_, path_, &error);
    ASSERT_NE(recorder_, nullptr) << error;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto device = host::ClientDevice::Open(*image_, recorder_, &status,
                                           camera_install::InstallDefaultCamera());
    ASSERT_EQ(status, STATUS_SUCCESS);
    std::vector<uint8_t> format = FormatFor(*device, 0, device->Pins()[0].dataRanges[0]);
    host::ClientPin* pin = nullptr;
    ASSERT_EQ(device->OpenPin(0, format, &pin), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(AsFormat(format).VideoInfoHeader.bmiHeader.biSizeImage);
    for (int frame = 0; frame < kFrames; ++frame) {
      ASSERT_EQ(pin->QueueRead(buffer.data(), static_cast<ULONG>(buffer.size())), STATUS_PENDING);
      host::FrameRead read;
      ASSERT_EQ(pin->ReadFrame(&read), STATUS_SUCCESS);
      EXPECT_EQ(read.bytes, buffer.size());
    }
    EXPECT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(device->ClosePin(pin), STATUS_SUCCESS);
    EXPECT_EQ(device->Uninitialize(), STATUS_SUCCESS);
    device.reset();
    EXPECT_TRUE(recorder_->Close(&error)) << error;
  }

  uint64_t VendorRequestsLogged() const {
    uint64_t count = 0;
    for (const camemu::RequestRecord& record : camera_->Requests()) {
      if (((record.setup.requestType >> 5) & 3) == 2) ++count;
    }
    return count;
  }

  std::string path_;
  std::shared_ptr<host::UsbCaptureRecorder> recorder_;
};

TEST_F(UsbCapture, TheRecorderCountsWhatTheCameraAnswered) {
  ASSERT_NO_FATAL_FAILURE(RecordShortStream());
  host::UsbCaptureCounts counts = recorder_->Counts();
  EXPECT_GT(counts.vendorRequests, 10u);
  EXPECT_EQ(counts.vendorRequests, VendorRequestsLogged());
  EXPECT_EQ(counts.isochronousPackets, camera_->Statistics().packets);
  EXPECT_GE(counts.isochronousPackets, 2u * 614400 / 1536);
  EXPECT_TRUE(recorder_->Healthy());
  // Two records per control transfer, one per isochronous packet or interrupt event, and the file
  // holds each one whole after the 24-byte file header.
  EXPECT_EQ(counts.records,
            2 * counts.controlTransfers + counts.isochronousPackets + counts.interruptTransfers);
}

// tshark's one-line-per-record output of the fields, for the records that pass the filter.
std::vector<std::string> Tshark(const std::string& path, const std::string& filter,
                                const std::string& field) {
  std::string command = std::string(TSHARK_PROGRAM) + " -r '" + path + "' -Y '" + filter +
                        "' -T fields -e " + field + " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines.push_back(text);
  }
  pclose(pipe);
  return lines;
}

TEST_F(UsbCapture, TsharkDecodesTheCaptureAsUsbWithTheCamerasCounts) {
  if (std::string(TSHARK_PROGRAM).empty() || !fs::exists(TSHARK_PROGRAM)) {
    GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
  }
  ASSERT_NO_FATAL_FAILURE(RecordShortStream());
  EXPECT_TRUE(
      Tshark(path_, "_ws.malformed || _ws.expert.severity >= \"error\"", "frame.number").empty());
  // Vendor requests, counted by their submissions (setup packets of type vendor).
  std::vector<std::string> vendor = Tshark(
      path_, "usb.bmRequestType.type == 2 && usb.irp_info.direction == 0", "usb.setup.bRequest");
  EXPECT_EQ(vendor.size(), VendorRequestsLogged());
  // Isochronous packets with their lengths: the lengths add up to what the camera sent.
  std::vector<std::string> lengths =
      Tshark(path_, "usb.transfer_type == 0", "usb.win32.iso_data_len");
  EXPECT_EQ(lengths.size(), camera_->Statistics().packets);
  uint64_t bytes = 0;
  for (const std::string& length : lengths)
    bytes += std::stoull(length.empty() ? "0" : length, nullptr, 0);
  EXPECT_GE(bytes, kFrames * 614400u);
  // The descriptors the framework read decode as the camera's.
  std::vector<std::string> vendorIds = Tshark(path_, "usb.idVendor", "usb.idVendor");
  ASSERT_FALSE(vendorIds.empty());
  for (const std::string& id : vendorIds) EXPECT_EQ(std::stoul(id, nullptr, 0), 0xF0CAu);
}

}  // namespace
