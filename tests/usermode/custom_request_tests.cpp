// The camera's custom requests as the private property set hands them over (mode 0x08): the
// sixteen user slots, the ids the camera serves itself with their short buffers, the firmware
// download checked on the emulator's code memory, and the camera-served bridge registers.
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "camera_fixture.h"
#include "config/register_access.h"
#include "core/framework_callbacks.h"
#include "one_format_model.h"
#include "registry_control.h"

namespace {

namespace fs = std::filesystem;

// The mode every request below is sent in.
constexpr ULONG kModeCamera = 0x08;

// The model with the sensor size that detection reads.
std::string SizedModel() {
  // The appended section gives the sensor size in hex DWORDs, 0x280 by 0x1e0, which the size test
  // reads back as 640 by 480.
  std::string text = OneFormatModel(false);
  return text +
         "[KEY\\CameraSetting\\SupportCamera\\Model]\n\"SensorWidth\"=dword:280\n"
         "\"SensorHeight\"=dword:1e0\n";
}

// bytes holds the reply cut to the requested size; returned is the count the call reported.
struct Reply {
  NTSTATUS status;
  std::vector<uint8_t> bytes;
  ULONG returned;
  // Reads the data field at its offset in the reply, so the reply must be large enough to hold
  // that field, as the default 40 bytes is.
  ULONG Data() const {
    ULONG value = 0;
    memcpy(&value, bytes.data() + offsetof(CustomPropertyRequestData, data), sizeof value);
    return value;
  }
};

class CustomRequests : public CameraTest {
 protected:
  void SetUp() override {
    // The folder is named by process and test, so parallel runs and tests do not share firmware
    // files.
    folder_ =
        fs::temp_directory_path() / ("usermode_tests_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_ / "vmr");
    // The driver's file reads are rooted here, with the firmware expected in vmr.
    host::SetFileRoot(folder_);
  }
  void TearDown() override {
    // The folder is removed only after the base teardown.
    CameraTest::TearDown();
    fs::remove_all(folder_);
  }

  Reply Request(USHORT id, bool set, ULONG data = 0, ULONG replySize = 40) {
    CustomPropertyRequestData request = {};
    request.property.Set = kCustomPropertySet;
    request.property.Flags = set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
    request.data = data;
    request.registerNumber = id;
    request.mode = kModeCamera;
    // One guard byte of 0xEE sits past the reply and the count starts at 0xFFFFFFFF, so both a
    // write past the reply and an untouched count show.
    Reply reply{STATUS_UNSUCCESSFUL, std::vector<uint8_t>(replySize + 1, 0xEE), 0xFFFFFFFF};
    // A reply size of 0 passes no buffer at all, which the size-question cases rely on.
    reply.status = control_->CustomPropertyRequest(
        &request, replySize != 0 ? reply.bytes.data() : nullptr, replySize, set, &reply.returned);
    EXPECT_EQ(reply.bytes[replySize], 0xEE) << "nothing written past the reply";
    // The guard byte is dropped once checked, so callers see only the reply.
    reply.bytes.resize(replySize);
    return reply;
  }

  void WriteFirmware(size_t size) {
    image_bytes_.resize(size);
    // Each byte is at*7+3 cut to eight bits, for example byte 37 gives 262 and so 6, so chunks in
    // the wrong place or order change the image.
    for (size_t at = 0; at < size; ++at) image_bytes_[at] = static_cast<uint8_t>(at * 7 + 3);
    std::ofstream(folder_ / "vmr" / "vvtlnx.frw", std::ios::binary)
        .write(reinterpret_cast<const char*>(image_bytes_.data()),
               static_cast<std::streamsize>(size));
  }

  fs::path folder_;
  std::vector<uint8_t> image_bytes_;
};

TEST_F(CustomRequests, UserSlotsKeepWhatWasSetAndStartAtZero) {
  ASSERT_EQ(Start(SizedModel()), STATUS_SUCCESS);
  // The last user slot is read before any set to show the slots start at zero.
  EXPECT_EQ(Request(0xA00F, false).Data(), 0u);
  for (USHORT id = 0xA000; id <= 0xA00F; ++id) {
    // Each slot gets its own value, 7 plus its id, for example 0xA000 gets 40967, so a slot
    // answering for another is caught.
    ASSERT_EQ(Request(id, true, 7u + id).status, STATUS_SUCCESS);
  }
  for (USHORT id = 0xA000; id <= 0xA00F; ++id) {
    Reply reply = Request(id, false);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.Data(), 7u + id) << std::hex << id;
  }
  // 27 bytes end before the data field's four bytes, so the request is refused.
  EXPECT_EQ(Request(0xA000, false, 0, 27).status, STATUS_BUFFER_TOO_SMALL)
      << "the data field does not fit";
}

TEST_F(CustomRequests, CameraIdsAnswerWithTheirSizesAndRefuseSets) {
  ASSERT_EQ(Start(SizedModel()), STATUS_SUCCESS);
  // Still mode: kept and read back.
  EXPECT_EQ(Request(0, true, 2).status, STATUS_SUCCESS);
  EXPECT_EQ(Request(0, false).Data(), 2u);
  EXPECT_EQ(camera_->stillSupportType, 2u);

  // Sensor size: two 32-bit values at the start.
  Reply size = Request(1, false, 0, 8);
  ASSERT_EQ(size.status, STATUS_SUCCESS);
  ULONG wh[2];
  memcpy(wh, size.bytes.data(), sizeof wh);
  EXPECT_EQ(wh[0], 640u);
  EXPECT_EQ(wh[1], 480u);
  // A sensor-size reply one byte short is refused with a different status than the descriptor's
  // short reply below.
  EXPECT_EQ(Request(1, false, 0, 7).status, STATUS_INSUFFICIENT_RESOURCES);

  // Device descriptor: 18 bytes, the device's own.
  Reply descriptor = Request(4, false, 0, 18);
  ASSERT_EQ(descriptor.status, STATUS_SUCCESS);
  EXPECT_EQ(descriptor.returned, 18u);
  EXPECT_EQ(descriptor.bytes, emulator_->DeviceDescriptor());
  Reply shortDescriptor = Request(4, false, 0, 17);
  EXPECT_EQ(shortDescriptor.status, STATUS_BUFFER_TOO_SMALL);
  // A short descriptor reply still reports the 18 bytes it needs, while writing none.
  EXPECT_EQ(shortDescriptor.returned, 18u);
  EXPECT_EQ(shortDescriptor.bytes, std::vector<uint8_t>(17, 0xEE)) << "nothing written";

  // Property table sizes: a size question, and no room at all.
  Reply noRoom = Request(2, false, 0, 0);
  // With no buffer at all the call answers overflow and reports the table's full size in returned.
  EXPECT_EQ(noRoom.status, STATUS_BUFFER_OVERFLOW);
  KSPROPERTY_SET* table = nullptr;
  const ULONG count = control_->GetDeviceProperties(&table);
  if (count != 0) {
    // More than 18 bytes per property set are expected in the table's size.
    EXPECT_GT(noRoom.returned, 36u * count / 2);
    // A four-byte reply gets only the needed size, which must equal the count the overflow
    // reported.
    Reply sizeOnly = Request(2, false, 0, 4);
    EXPECT_EQ(sizeOnly.status, STATUS_SUCCESS);
    EXPECT_EQ(sizeOnly.returned, 4u);
    ULONG needed = 0;
    memcpy(&needed, sizeOnly.bytes.data(), 4);
    EXPECT_EQ(needed, noRoom.returned);
  }

  // Sensor size, table and descriptor can only be read.
  for (USHORT id : {1, 2, 4}) EXPECT_EQ(Request(id, true, 1).status, STATUS_NOT_SUPPORTED) << id;
  EXPECT_EQ(Request(static_cast<USHORT>(kFirmwareRequestId), false).status, STATUS_NOT_SUPPORTED);
}

TEST_F(CustomRequests, LongPressTimeBecomesPollsOfAQuarterSecond) {
  ASSERT_EQ(Start(SizedModel()), STATUS_SUCCESS);
  // Milliseconds divided by 250 and rounded down, with at least one poll: 600 gives 2, 2500 gives
  // 10, and 100 and 0 both give 1.
  const std::pair<ULONG, ULONG> cases[] = {{600, 2}, {100, 1}, {0, 1}, {2500, 10}};
  for (auto [milliseconds, polls] : cases) {
    Request(8, true, milliseconds);
    EXPECT_EQ(camera_->longPressPolls, polls) << milliseconds << " ms";
  }
}

struct FirmwareCase {
  const char* name;
  long size;  // -1: no file
  NTSTATUS expected;
};
void PrintTo(const FirmwareCase& value, std::ostream* os) { *os << value.name; }

// 100 bytes take one full chunk and 36 more; 8192 is accepted and 8193 refused; an empty or
// missing file sends nothing.
const FirmwareCase kFirmwareCases[] = {
    {"OneChunkAndABit", 100, STATUS_SUCCESS},          {"LargestImage", 8192, STATUS_SUCCESS},
    {"MissingFile", -1, STATUS_OBJECT_NAME_NOT_FOUND}, {"EmptyFile", 0, STATUS_END_OF_FILE},
    {"OversizedFile", 8193, STATUS_FILE_TOO_LARGE},
};

class FirmwareDownload : public CustomRequests, public testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareDownload, TheFileGoesOutIn64ByteChunksFrom0xFCOrNotAtAll) {
  const FirmwareCase& test = GetParam();
  // A size of -1 writes no file, for the missing-file case.
  if (test.size >= 0) WriteFirmware(static_cast<size_t>(test.size));
  ASSERT_EQ(Start(SizedModel()), STATUS_SUCCESS);
  EXPECT_EQ(Request(static_cast<USHORT>(kFirmwareRequestId), true).status, test.expected);
  camemu::DeviceStatistics statistics = emulator_->Statistics();
  if (!NT_SUCCESS(test.expected)) {
    EXPECT_EQ(statistics.firmwareChunks, 0u) << "nothing sent";
    EXPECT_TRUE(emulator_->FirmwareChunks().empty());
    return;
  }
  std::vector<camemu::FirmwareSink::Chunk> chunks = emulator_->FirmwareChunks();
  // The chunk count is the size rounded up to 64 bytes, for example 100 gives 2.
  ASSERT_EQ(chunks.size(), (image_bytes_.size() + 63) / 64);
  uint32_t address = 0xFC;
  for (const camemu::FirmwareSink::Chunk& chunk : chunks) {
    EXPECT_EQ(chunk.address, address);
    // Chunks are full 64 bytes except the last, which takes the rest; for 100 bytes the second
    // starts at 0x13C and holds 0xFC+100-0x13C = 36.
    EXPECT_EQ(chunk.length, std::min<uint32_t>(64, 0xFC + image_bytes_.size() - address));
    address += chunk.length;
  }
  EXPECT_EQ(emulator_->FirmwareImage(), image_bytes_);
  EXPECT_EQ(statistics.firmwareBytes, image_bytes_.size());
  // The CRC is computed with zlib over the file's bytes, to match the emulator's count of what
  // arrived.
  EXPECT_EQ(statistics.firmwareCrc32,
            crc32(0, image_bytes_.data(), static_cast<uInt>(image_bytes_.size())));
}

INSTANTIATE_TEST_SUITE_P(Files, FirmwareDownload, testing::ValuesIn(kFirmwareCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write of the camera-served bridge register that is the firmware id starts the download; in
// ibexcam id 255 is no firmware request and reaches the image processor.
TEST_F(CustomRequests, CameraServedRegisterWriteStartsTheDownload) {
  // 70 bytes are one full chunk and six more.
  WriteFirmware(70);
  ASSERT_EQ(Start(SizedModel()), STATUS_SUCCESS);
  if (kIsIbexcam) {
    // In ibexcam the request with id 255 must send no firmware.
    Request(0xFF, true);
    EXPECT_TRUE(emulator_->FirmwareChunks().empty()) << "255 is not ibexcam's firmware id";
  }
  EXPECT_EQ(camera_->WriteBridge(static_cast<USHORT>(kFirmwareRequestId), 1), STATUS_SUCCESS);
  EXPECT_EQ(emulator_->FirmwareImage(), image_bytes_);
  // The download shows in the emulator, but no transfer may carry the firmware id as its register
  // index.
  for (const camemu::RequestRecord& record : emulator_->Requests()) {
    EXPECT_NE(record.setup.index, kFirmwareRequestId) << "the register itself is never written";
  }
}

}  // namespace
