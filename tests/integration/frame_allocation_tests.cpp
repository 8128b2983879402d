// The host side of a running capture allocates nothing per frame: the emulated camera encodes into
// the storage of its last frame and draws its overlays over a kept picture, and the framework and
// stream class stand-ins reuse their packet and frame buffers. Every allocation through operator
// new in this program is counted (the host code allocates through the standard containers).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "integration_fixture.h"
#include "support/camera_install.h"

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

class FrameAllocations : public IntegrationTest, public testing::WithParamInterface<const char*> {};

TEST_P(FrameAllocations, NoneAfterTheFirstFrames) {
  auto device = Open(camera_install::InstallDefaultCamera(),
                     {std::string("pattern=") + GetParam(), "counter=1", "marker=1"});
  ASSERT_NE(device, nullptr);
  for (USHORT bitCount : {16, 24}) {
    SCOPED_TRACE(testing::Message() << bitCount << "-bit frames");
    std::vector<uint8_t> format = FormatFor(*device, 0, RangeOf(*device, 0, 640, 480, bitCount));
    ASSERT_FALSE(format.empty());
    host::ClientPin* pin = nullptr;
    ASSERT_EQ(device->OpenPin(0, format, &pin), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<uint8_t> picture(640 * 480 * bitCount / 8);
    const auto readFrames = [&](int count) {
      for (int i = 0; i < count; ++i) {
        host::FrameRead frame;
        ASSERT_EQ(pin->QueueRead(picture.data(), static_cast<ULONG>(picture.size())),
                  STATUS_PENDING);
        ASSERT_EQ(pin->ReadFrame(&frame), STATUS_SUCCESS);
        ASSERT_EQ(frame.bytes, picture.size());
      }
    };
    readFrames(3);  // buffers reach their sizes
    const uint64_t before = allocations.load();
    readFrames(100);
    EXPECT_EQ(allocations.load() - before, 0u) << "allocations over 100 frames";
    ASSERT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(device->ClosePin(pin), STATUS_SUCCESS);
  }
  EXPECT_EQ(device->Uninitialize(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Patterns, FrameAllocations, testing::Values("bars", "checker"));

}  // namespace
