// The image processor as the framework and the device use it: raw frames by format and quality
// level, the snapshot button's capture request and the last still, the still-mode change deferred
// while a still is read, and its custom properties. The neighbours are small fakes: the owner
// (answering the pool and the event notifier) and the stream's format and mode objects.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/buffer_pool.h"
#include "core/event_notifier_interface.h"
#include "host_control.h"
#include "image/bayer_convert.h"
#include "image/color_convert.h"
#include "image/color_formats.h"
#include "image/image_processor.h"
#include "stream/stream_interfaces.h"
#include "variant.h"

namespace {

// Counts only the three signals the tests check, in atomics so a test can read them as plain ints.
// Every other entry succeeds or does nothing, and reference counts are fixed at 1.
class FakeNotifier : public IEventNotifier {
 public:
  NTSTATUS QueryInterface(REFGUID, void**) override { return STATUS_INVALID_PARAMETER; }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  NTSTATUS AccessEventHandle(DeviceContext*, ULONG, ULONG, ULONG*, UCHAR) override {
    return STATUS_SUCCESS;
  }
  void FillEventInfo(PHW_STREAM_REQUEST_BLOCK) override {}
  void SignalLaunch(DeviceContext*) override { ++launches; }
  void SignalAutoClose(DeviceContext*) override { ++autoCloses; }
  void SignalStillFrame(DeviceContext*) override { ++stills; }
  void SignalDeviceRemoved(DeviceContext*) override {}
  void StopButtonPolling(DeviceContext*) override {}
  void StartButtonPolling(DeviceContext*) override {}
  std::atomic<int> launches{0}, autoCloses{0}, stills{0};
};

// The camera as the processor sees it: the device's pool and the notifier; nothing else.
class FakeOwner : public IUnknown {
 public:
  explicit FakeOwner(IBufferPool* pool) : pool_(pool) {}
  // The pool is a real object, so it gains a reference that the caller must release. The notifier
  // is a member with fixed counts and gets none. Any other interface yields null and
  // STATUS_INVALID_PARAMETER.
  NTSTATUS QueryInterface(REFGUID iid, void** result) override {
    if (IsEqualGuid(iid, IID_IBufferPool)) {
      *result = pool_;
      pool_->AddRef();
      return STATUS_SUCCESS;
    }
    if (IsEqualGuid(iid, IID_IEventNotifier)) {
      *result = static_cast<IEventNotifier*>(&notifier);
      return STATUS_SUCCESS;
    }
    *result = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  FakeNotifier notifier;

 private:
  IBufferPool* pool_;
};

// Only qualityLevel, bitCount and rawFlags can be set by a test. The rest is fixed: 30000 frame
// rate, alternate setting 1, always applied and supported.
class FakeMode : public IFormatMode {
 public:
  NTSTATUS QueryInterface(REFGUID, void**) override { return STATUS_INVALID_PARAMETER; }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  ULONG GetRawFrameLength() override { return 0; }
  NTSTATUS Apply() override { return STATUS_SUCCESS; }
  NTSTATUS ClearApplied() override { return STATUS_SUCCESS; }
  UCHAR IsApplied() override { return 1; }
  ULONG GetFrameRate() override { return 30000; }
  ULONG GetBitCount() override { return bitCount; }
  UCHAR GetAlternateSetting() override { return 1; }
  ULONG GetQualityLevel() override { return qualityLevel; }
  ULONG GetCameraDataType() override { return 0; }
  BOOLEAN GetQuantTables(UCHAR*, UCHAR*) override { return FALSE; }
  UCHAR GetRawDataFlags() override { return rawFlags; }
  BOOLEAN IsSupported() override { return TRUE; }
  NTSTATUS Load() override { return STATUS_SUCCESS; }
  NTSTATUS LoadQuantTables() override { return STATUS_SUCCESS; }
  // The tests below use level 0 for packed YUV, 3 for the compressed decoder, 4 for RGB 5:6:5 and
  // 5 for grey.
  ULONG qualityLevel = 0;
  ULONG bitCount = 16;
  UCHAR rawFlags = 0;
};

class FakeFormat : public IVideoFormat {
 public:
  // Only the bitmap header of the data range is filled: width, height and compression, with 24
  // bits for compression 0 and 16 for any other.
  FakeFormat(ULONG width, ULONG height, ULONG compression) {
    range.VideoInfoHeader.bmiHeader.biWidth = static_cast<LONG>(width);
    range.VideoInfoHeader.bmiHeader.biHeight = static_cast<LONG>(height);
    range.VideoInfoHeader.bmiHeader.biCompression = compression;
    range.VideoInfoHeader.bmiHeader.biBitCount = compression == 0 ? 24 : 16;
  }
  NTSTATUS QueryInterface(REFGUID iid, void** result) override {
    *result = IsEqualGuid(iid, IID_IVideoFormat) ? static_cast<IVideoFormat*>(this) : nullptr;
    return *result != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  UCHAR GetProgressive() override { return 1; }
#if defined(CAM_VARIANT_IBEXCAM)
  // A zero sourceWidth or sourceHeight falls back to the header's output size, so a test only sets
  // them to make the sensor size differ.
  ULONG GetSourceWidth() override {
    return sourceWidth != 0 ? sourceWidth
                            : static_cast<ULONG>(range.VideoInfoHeader.bmiHeader.biWidth);
  }
  ULONG GetSourceHeight() override {
    return sourceHeight != 0 ? sourceHeight
                             : static_cast<ULONG>(range.VideoInfoHeader.bmiHeader.biHeight);
  }
#endif
  ULONG sourceWidth = 0, sourceHeight = 0;  // the sensor-side size; 0: the output size
  ULONG GetRawFrameLength() override { return 0; }
  NTSTATUS SaveCurrentFrameRate() override { return STATUS_SUCCESS; }
  NTSTATUS SelectFormat(PKS_DATAFORMAT_VIDEOINFOHEADER) override { return STATUS_SUCCESS; }
  NTSTATUS Activate() override { return STATUS_SUCCESS; }
  NTSTATUS Deactivate() override { return STATUS_SUCCESS; }
  UCHAR IsApplied() override { return 1; }
  PKS_DATARANGE_VIDEO GetDataRange() override { return &range; }
  // Hands out the embedded mode, so a test changes its fields and then calls Open again for the
  // processor to see them.
  IFormatMode* GetCurrentMode() override { return &mode; }
  BOOLEAN MatchDataRange(PKS_DATARANGE_VIDEO) override { return FALSE; }
  BOOLEAN MatchFormat(PKS_DATAFORMAT_VIDEOINFOHEADER) override { return FALSE; }
  ULONG GetTag() override { return 0; }
  PointerList* GetModes() override { return nullptr; }
  UCHAR GetBandwidthFailed() override { return 0; }
  BOOLEAN HasModes() override { return TRUE; }
  NTSTATUS SortModes(PointerList*) override { return STATUS_SUCCESS; }
  void LoadFormat() override {}
  NTSTATUS LoadModes() override { return STATUS_SUCCESS; }
  NTSTATUS ApplyRegisters() override { return STATUS_SUCCESS; }
  void BuildDataRange(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override {}
  KS_DATARANGE_VIDEO range{};
  FakeMode mode;
};

// 8 x 4 gives 32 pixels: 96 bytes of 24-bit output and 64 bytes of packed YUV.
constexpr ULONG kWidth = 8, kHeight = 4, kPixels = kWidth * kHeight;

class ImageProcessorTest : public testing::Test {
 protected:
  // A real buffer pool is created first. Its IBufferPool reference comes from QueryInterface, and
  // the owner passes that pool on. The processor is built last, with the owner as its owner.
  void SetUp() override {
    UnknownBase* poolUnknown = nullptr;
    ASSERT_EQ(CreateBufferPool(&poolUnknown, CLSID_BufferPool, nullptr, NonPagedPool),
              STATUS_SUCCESS);
    poolUnknown_ = poolUnknown;
    void* pool = nullptr;
    ASSERT_EQ(poolUnknown->QueryInterface(IID_IBufferPool, &pool), STATUS_SUCCESS);
    pool_ = static_cast<IBufferPool*>(pool);
    owner_ = std::make_unique<FakeOwner>(pool_);
    UnknownBase* unknown = nullptr;
    ASSERT_EQ(CreateImageProcessor(&unknown, CLSID_ImageProcessor, u"Model\\DataProcessing",
                                   owner_.get(), nullptr, NonPagedPool),
              STATUS_SUCCESS);
    unknown_ = unknown;
    // The cast gives the tests direct access to the processor's fields, such as stillMode, useMmx
    // and colorRoutines.
    processor_ = static_cast<BridgeImageProcessor*>(unknown);
  }
  // The processor's final Release must return 0, which fails the test if any reference taken
  // during it was kept. Then the queried pool reference is released, and after it the creation
  // reference.
  void TearDown() override {
    EXPECT_EQ(unknown_->Release(), 0);
    pool_->Release();
    poolUnknown_->Release();
  }
  void Open(FakeFormat* format) {
    processor_->OpenStream(owner_.get(), reinterpret_cast<PKSDATAFORMAT>(format), 0);
  }
  // One raw frame through the processor; bytes returned starts at a marker value.
  ULONG Frame(std::vector<UCHAR>& raw, std::vector<UCHAR>& frame, ULONG actual = ~0u) {
    // 0xDEAD stays in place when the processor writes no byte count. Tests expect it for frames
    // that are not delivered.
    ULONG returned = 0xDEAD;
    // By default the whole raw buffer counts as received. Passing actual simulates a camera that
    // sent fewer bytes than the buffer holds.
    EXPECT_EQ(processor_->ProcessRawFrame(
                  nullptr, nullptr, nullptr, frame.data(), static_cast<ULONG>(frame.size()),
                  raw.data(), static_cast<ULONG>(raw.size()), 1, &returned,
                  actual == ~0u ? static_cast<ULONG>(raw.size()) : actual, 0),
              STATUS_SUCCESS);
    return returned;
  }
  // Event 0 and then event 8 with no virtual time between them: a short press.
  void Press() {
    processor_->OnButtonEvent(nullptr, 0);
    processor_->OnButtonEvent(nullptr, 8);
  }
  // Grey packed YUV (Y0 U Y1 V) at one level: converts to three equal bytes of that level.
  static std::vector<UCHAR> GreyYuv(UCHAR level) {
    std::vector<UCHAR> raw(2 * kPixels);
    // Each four-byte group covers two pixels, so the buffer is 2 bytes per pixel. Chroma 128 is
    // neutral, so only the level shows in the output.
    for (size_t i = 0; i < raw.size(); i += 4) {
      raw[i] = level;
      raw[i + 1] = 128;
      raw[i + 2] = level;
      raw[i + 3] = 128;
    }
    return raw;
  }

  UnknownBase* poolUnknown_ = nullptr;
  IBufferPool* pool_ = nullptr;
  std::unique_ptr<FakeOwner> owner_;
  UnknownBase* unknown_ = nullptr;
  BridgeImageProcessor* processor_ = nullptr;
};

TEST_F(ImageProcessorTest, AnswersItsInterfaceAndCountsOnItself) {
  void* answer = nullptr;
  ASSERT_EQ(unknown_->QueryInterface(IID_IImageProcessor, &answer), STATUS_SUCCESS);
  // Releases the reference QueryInterface added, so TearDown's count still reaches zero.
  static_cast<IImageProcessor*>(answer)->Release();
  EXPECT_EQ(unknown_->QueryInterface(IID_ICamera, &answer), STATUS_INVALID_PARAMETER);
  // Values set at creation, before any stream opens.
  EXPECT_EQ(processor_->frameBuilder.headerPacketSize, 512u);
  EXPECT_EQ(processor_->longPressMs, 2500u);
}

TEST_F(ImageProcessorTest, ShortPressDropsOneFrameAndKeepsTheNextAsTheStill) {
  FakeFormat format(kWidth, kHeight, kCompressionRgb24);
  Open(&format);
  std::vector<UCHAR> frame(3 * kPixels);
  std::vector<UCHAR> raw = GreyYuv(90);
  // Both fields are set so that no pending mode change can alter the capture.
  processor_->stillMode = kStillFromVideo;
  processor_->pendingStillMode = kStillFromVideo;
  Press();
  // The dropped frame reports 0 bytes, not the 0xDEAD marker: it gets a byte count of zero.
  EXPECT_EQ(Frame(raw, frame), 0u) << "the first frame after the press is dropped";
  EXPECT_EQ(owner_->notifier.stills, 0);
  raw = GreyYuv(100);
  EXPECT_EQ(Frame(raw, frame), 3 * kPixels);
  EXPECT_EQ(owner_->notifier.stills, 1);
  raw = GreyYuv(110);
  EXPECT_EQ(Frame(raw, frame), 3 * kPixels) << "later frames are delivered as usual";
  EXPECT_EQ(owner_->notifier.stills, 1);

  StillBitmapHeader header;
  // The header describes the kept still: 8 pixels wide, 24 bits, 96 bytes.
  ASSERT_EQ(processor_->GetLastFrameHeader(&header), STATUS_SUCCESS);
  EXPECT_EQ(header.width, static_cast<LONG>(kWidth));
  EXPECT_EQ(header.bitCount, 24);
  EXPECT_EQ(header.imageSize, 3 * kPixels);
  std::vector<UCHAR> still(3 * kPixels, 0);
  // A buffer one byte short gets 0 and is not written to at all.
  EXPECT_EQ(processor_->GetLastFrameData(still.data(), 3 * kPixels - 1), 0u);
  EXPECT_EQ(still, std::vector<UCHAR>(3 * kPixels, 0)) << "a short buffer gets nothing";
  EXPECT_EQ(processor_->GetLastFrameData(still.data(), 3 * kPixels), 3 * kPixels);
  EXPECT_EQ(still, std::vector<UCHAR>(3 * kPixels, 100)) << "the still is the frame after the drop";
}

// No stream is open, so the short press launches. With autoCloseEnabled set, a press held for
// longPressMs closes instead, and no second launch is counted.
TEST_F(ImageProcessorTest, PressWithoutVideoLaunchesAndLongPressClosesWhenEnabled) {
  Press();
  EXPECT_EQ(owner_->notifier.launches, 1);
  processor_->autoCloseEnabled = 1;
  processor_->OnButtonEvent(nullptr, 0);
  // 2500 x 10000 ticks of 100 ns is exactly the 2500 ms of longPressMs.
  host::AdvanceVirtualTime(2500 * 10000LL);
  processor_->OnButtonEvent(nullptr, 8);
  EXPECT_EQ(owner_->notifier.autoCloses, 1);
  EXPECT_EQ(owner_->notifier.launches, 1);
}

TEST_F(ImageProcessorTest, ResetCancelsAPendingCapture) {
  FakeFormat format(kWidth, kHeight, kCompressionRgb24);
  Open(&format);
  std::vector<UCHAR> frame(3 * kPixels), raw = GreyYuv(50);
  Press();
  // Reset after the press drops the pending capture, so the next frame is delivered whole and no
  // still is signalled.
  processor_->Reset(0);
  EXPECT_EQ(Frame(raw, frame), 3 * kPixels);
  EXPECT_EQ(owner_->notifier.stills, 0);
}

TEST_F(ImageProcessorTest, CompressedCopyIsCutToTwoBytesPerPixelAndReceivedBytes) {
  FakeFormat format(kWidth, kHeight, kFourCcMjpg);
  Open(&format);
  std::vector<UCHAR> raw(4 * kPixels, 0x11), frame(4 * kPixels, 0);
  // The 128-byte raw frame is cut to 2 bytes per pixel, 64 bytes. When only 20 bytes were
  // received, the result is 20.
  EXPECT_EQ(Frame(raw, frame), 2 * kPixels);
  EXPECT_EQ(Frame(raw, frame, 20), 20u) << "bytes past what the camera sent are stale";
}

TEST_F(ImageProcessorTest, Rgb565AndGreyLevelsExpandToRgb) {
  if (!kIsLynxcam) GTEST_SKIP() << "ibexcam has no 16-bit RGB or grey modes";
  FakeFormat format(kWidth, kHeight, kCompressionRgb24);
  format.mode.qualityLevel = 4;
  Open(&format);
  // One row of the two extreme pixels: every row the same, so the turn-over does not show here.
  std::vector<UCHAR> raw, frame(3 * kPixels, 0);
  // Sixteen rounds of four bytes give 64 bytes: two 5:6:5 pixels per round, the white and magenta
  // pair.
  for (ULONG i = 0; i < kPixels; i += 2) raw.insert(raw.end(), {0xFF, 0xFF, 0xF8, 0x1F});
  EXPECT_EQ(Frame(raw, frame), 3 * kPixels);
  EXPECT_EQ(std::vector<UCHAR>(frame.begin(), frame.begin() + 6),
            (std::vector<UCHAR>{0xF8, 0xFC, 0xF8, 0xF8, 0x00, 0xF8}));
  format.mode.qualityLevel = 5;
  Open(&format);
  std::vector<UCHAR> grey(kPixels + 5, 7);
  // 37 grey bytes are more than the 32 pixels need. The output is the 96-byte buffer, each pixel
  // three bytes of 7.
  EXPECT_EQ(Frame(grey, frame), 3 * kPixels) << "cut to the frame buffer";
  EXPECT_EQ(frame, std::vector<UCHAR>(3 * kPixels, 7));
}

// Every 24-bit output is a bitmap, bottom row first: the camera's top row ends up last, whatever
// the camera sends. A frame shorter than its format needs (packets lost on the way) is no picture
// and goes out without a byte count rather than with the older frame's rows behind it.
TEST_F(ImageProcessorTest, BitmapOutputsAreUprightAndShortFramesGetNoBytes) {
  // topPixel fills the camera's first row and otherPixel the rest. For 5:6:5, the pair 0x10 0x82
  // with its first byte high is 0x1082, with fields 2, 4 and 2. Shifted up, these give 0x10, 0x10,
  // 0x10, a grey of 0x10.
  struct Case {
    const char* name;
    ULONG qualityLevel;
    ULONG bytesPerPixel;
    std::vector<UCHAR> topPixel, otherPixel;  // raw bytes of one pixel (a pair for packed YUV)
    UCHAR top, other;                         // the grey level each becomes
  } cases[] = {
      {"packed YUV", 0, 2, {200, 128, 200, 128}, {10, 128, 10, 128}, 200, 10},
      {"RGB 5:6:5", 4, 2, {0x10, 0x82}, {0x00, 0x00}, 0x10, 0x00},
      {"grey", 5, 1, {200}, {10}, 200, 10},
  };
  for (const Case& c : cases) {
    if (c.qualityLevel != 0 && !kIsLynxcam) continue;  // ibexcam has no 5:6:5 or grey modes
    SCOPED_TRACE(c.name);
    FakeFormat format(kWidth, kHeight, kCompressionRgb24);
    format.mode.qualityLevel = c.qualityLevel;
    Open(&format);
    std::vector<UCHAR> raw;
    const size_t step = c.topPixel.size();
    // step / bytesPerPixel is the number of pixels one entry covers: 4 / 2 = 2 for a YUV pair, and
    // 1 for the other two cases.
    for (ULONG pixel = 0; pixel < kPixels; pixel += static_cast<ULONG>(step / c.bytesPerPixel)) {
      const std::vector<UCHAR>& bytes = pixel < kWidth ? c.topPixel : c.otherPixel;
      raw.insert(raw.end(), bytes.begin(), bytes.end());
    }
    std::vector<UCHAR> frame(3 * kPixels, 0x55);
    ASSERT_EQ(Frame(raw, frame), 3 * kPixels);
    // 3 * 8 * 3 = 72, so the last 24 bytes are the bitmap's final row.
    const size_t lastRow = 3 * kWidth * (kHeight - 1);
    EXPECT_EQ(std::vector<UCHAR>(frame.begin() + lastRow, frame.end()),
              std::vector<UCHAR>(3 * kWidth, c.top))
        << "the camera's top row is the bitmap's last";
    EXPECT_EQ(std::vector<UCHAR>(frame.begin(), frame.begin() + lastRow),
              std::vector<UCHAR>(lastRow, c.other));
    // The raw buffer still holds the whole older frame; the camera sent one byte less this time.
    EXPECT_EQ(Frame(raw, frame, static_cast<ULONG>(raw.size()) - 1), 0xDEADu);
    // Zero received bytes also leaves the byte count unwritten.
    EXPECT_EQ(Frame(raw, frame, 0), 0xDEADu);
  }
}

// The source ratio is decided when the stream opens and follows every change of format: each
// reopen with another sensor size converts the next frame from that size (a stale ratio would
// read the rows of the previous size).
TEST_F(ImageProcessorTest, PackedSourceRatioFollowsEachOpen) {
  if (!kHasSourceScaling) GTEST_SKIP() << "lynxcam converts at the output size only";
  const ColorRoutines& routines = *SelectColorRoutines(true);
  FakeFormat format(kWidth, kHeight, kCompressionRgb24);
  // Ratios 2, 1 and 4 give sensor sizes that are whole multiples of 8 x 4. Ratio 0 gives 12 x 6,
  // which is not a multiple. The final 2 returns to a ratio already used after other sizes.
  for (ULONG ratio : {2u, 1u, 4u, 0u, 2u}) {  // 0: a sensor size that is resampled
    SCOPED_TRACE(ratio);
    format.sourceWidth = ratio != 0 ? ratio * kWidth : kWidth + 4;
    format.sourceHeight = ratio != 0 ? ratio * kHeight : kHeight + 2;
    Open(&format);
    // The raw buffer is sized for the sensor-side picture, not the output, so a stale ratio would
    // read the wrong rows.
    std::vector<UCHAR> raw(size_t{PackedRowBytes(format.sourceWidth)} * format.sourceHeight);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<UCHAR>(i * 37 + ratio);
    std::vector<UCHAR> frame(3 * kPixels, 0);
    ASSERT_EQ(Frame(raw, frame), 3 * kPixels);
    // A resampled size is checked only for its byte count. Whole ratios are compared byte for byte
    // with a direct convertYuv422 call.
    if (ratio == 0) continue;
    std::vector<UCHAR> expected(3 * kPixels, 0);
    // kFlipVertical matches the processor's bottom-row-first output.
    const YuvConversionSettings settings{kFlipVertical, false, nullptr};
    ASSERT_NE(routines.convertYuv422(raw.data(), static_cast<ULONG>(raw.size()), expected.data(),
                                     static_cast<ULONG>(expected.size()), kWidth, kHeight,
                                     kCompressionRgb24, format.sourceWidth, format.sourceHeight,
                                     settings),
              0u);
    EXPECT_EQ(frame, expected);
  }
}

TEST_F(ImageProcessorTest, UndecodableFrameGoesOutWithoutAByteCount) {
  if (!kHasDecoder) GTEST_SKIP() << "ibexcam has no compressed modes";
  FakeFormat format(kWidth, kHeight, kCompressionRgb24);
  // Level 3 selects the decoder. 64 bytes of 0x5A do not decode, so each frame keeps the 0xDEAD
  // marker, and the stream accepts the next one.
  format.mode.qualityLevel = 3;
  Open(&format);
  ASSERT_NE(processor_->decoder, nullptr);
  std::vector<UCHAR> raw(2 * kPixels, 0x5A), frame(3 * kPixels);
  EXPECT_EQ(Frame(raw, frame), 0xDEADu);
  EXPECT_EQ(Frame(raw, frame), 0xDEADu) << "the stream goes on";
  processor_->CloseStream(owner_.get(), nullptr, 0);
  // CloseStream releases the decoder that Open built.
  EXPECT_EQ(processor_->decoder, nullptr);
}

TEST_F(ImageProcessorTest, ShortRawFrameIsNotConverted) {
  FakeFormat format(kWidth, kHeight, kCompressionRgb24);
  Open(&format);
  // 32 bytes where packed YUV at 8 x 4 needs 64, so the frame is not converted and gets no byte
  // count.
  std::vector<UCHAR> raw(kPixels), frame(3 * kPixels);
  EXPECT_EQ(Frame(raw, frame), 0xDEADu);
}

// The SIMD routine sets run inside a saved floating-point state (the verifier reports any entry
// outside one); when the save fails the stream goes on with the plain routines, decoder included,
// and the frame comes out the same.
TEST_F(ImageProcessorTest, SimdFramesRunInsideASavedFloatingPointStateOrFallBackToPlain) {
  FakeFormat format(kWidth, kHeight, kCompressionRgb24);
  Open(&format);
  ASSERT_EQ(processor_->useMmx, 1) << "the host has SSE2, so the stream takes a SIMD set";
  const ColorRoutines* simd = processor_->colorRoutines;
  std::vector<UCHAR> raw = GreyYuv(77), simdFrame(3 * kPixels), plainFrame(3 * kPixels);
  {
    host::ScopedVerifierCapture capture;
    EXPECT_EQ(Frame(raw, simdFrame), 3 * kPixels);
    EXPECT_EQ(host::SavedFloatingPointStates(), 0u) << "restored when the frame is done";
    // The failed save affects only the next frame, which is still converted in full. Afterwards
    // useMmx is 0 and colorRoutines stays the Plain set.
    host::FailFloatingPointSaves(true);
    EXPECT_EQ(Frame(raw, plainFrame), 3 * kPixels);
    host::FailFloatingPointSaves(false);
    // Neither frame may produce a verifier message: the successful save is restored, and the
    // failed one falls back without SIMD.
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
  }
  EXPECT_EQ(processor_->useMmx, 0);
  EXPECT_EQ(processor_->colorRoutines, ColorRoutinesFor(ColorRoutineSet::Plain));
  EXPECT_NE(simd, processor_->colorRoutines);
  EXPECT_EQ(plainFrame, simdFrame);
  EXPECT_EQ(plainFrame, std::vector<UCHAR>(3 * kPixels, 77));

  if (!kHasDecoder) return;
  // Reopening picks a SIMD set again, as the assertion after Open shows. Only the fallback and the
  // rebuilt decoder are checked, not the undecodable frame's output.
  format.mode.qualityLevel = 3;
  Open(&format);
  ASSERT_EQ(processor_->useMmx, 1);
  host::FailFloatingPointSaves(true);
  std::vector<UCHAR> compressed(2 * kPixels, 0x5A);
  Frame(compressed, plainFrame);
  host::FailFloatingPointSaves(false);
  EXPECT_EQ(processor_->useMmx, 0);
  EXPECT_NE(processor_->decoder, nullptr) << "rebuilt with the plain path's tables";
}

// The raw-sensor path's SIMD demosaic likewise: inside the frame's saved state, the plain kernels
// when the save fails, the same picture either way.
TEST_F(ImageProcessorTest, BayerFramesFallBackToThePlainDemosaicWhenTheSaveFails) {
  FakeFormat format(kWidth, kHeight, kCompressionRgb24);
  // kRawDataOneLine sends the stream through the raw-sensor demosaic. The mosaic is one byte per
  // pixel, 32 bytes of 120.
  format.mode.rawFlags = kRawDataOneLine;
  Open(&format);
  ASSERT_EQ(processor_->useMmx, 1);
  // If Open already picked the plain kernels, there is no SIMD-to-plain change to test.
  if (processor_->bayerKernels == BayerKernelsFor(BayerKernelSet::Plain)) {
    GTEST_SKIP() << "this processor has no SIMD demosaic";
  }
  std::vector<UCHAR> mosaic(kPixels, 120), simdFrame(3 * kPixels), plainFrame(3 * kPixels);
  host::ScopedVerifierCapture capture;
  EXPECT_EQ(Frame(mosaic, simdFrame), 3 * kPixels);
  host::FailFloatingPointSaves(true);
  EXPECT_EQ(Frame(mosaic, plainFrame), 3 * kPixels);
  host::FailFloatingPointSaves(false);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
  EXPECT_EQ(processor_->bayerKernels, BayerKernelsFor(BayerKernelSet::Plain));
  EXPECT_EQ(plainFrame, simdFrame);
}

// Requests carry the value at offset 24 and a 16-bit id at 28. Replies carry the value at 24 and a
// word at 28 that must be zero. The 0xEE fill shows any reply byte left unwritten.
TEST_F(ImageProcessorTest, CustomPropertiesThreeAndEight) {
  UCHAR request[40] = {}, reply[40];
  auto ask = [&](USHORT id, ULONG value, BOOLEAN set) {
    std::memcpy(request + 24, &value, 4);
    std::memcpy(request + 28, &id, 2);
    std::memset(reply, 0xEE, sizeof reply);
    return processor_->HandleCustomProperty(request, reply, sizeof reply, set);
  };
  auto answer = [&] {
    ULONG value, cleared;
    std::memcpy(&value, reply + 24, 4);
    std::memcpy(&cleared, reply + 28, 4);
    EXPECT_EQ(cleared, 0u);
    return value;
  };
  ASSERT_EQ(ask(3, 0, FALSE), STATUS_SUCCESS);
  // Property 3 answers 3 by default, 2 once translate is 0, and 1 with sensor-raw still mode and
  // raw processing disabled.
  EXPECT_EQ(answer(), 3u);
  processor_->translate = 0;
  ASSERT_EQ(ask(3, 0, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(answer(), 2u);
  processor_->stillMode = kStillFromSensorRaw;
  processor_->rawProcessDisabled = 1;
  ASSERT_EQ(ask(3, 0, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(answer(), 1u);
  // A set of property 8 followed by a get returns the value stored.
  ASSERT_EQ(ask(8, 4000, TRUE), STATUS_SUCCESS);
  ASSERT_EQ(ask(8, 0, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(answer(), 4000u);
  // 31 bytes cannot hold the reply up to the end of the word at offset 28, which needs 32.
  EXPECT_EQ(processor_->HandleCustomProperty(request, reply, 31, FALSE), STATUS_BUFFER_TOO_SMALL);
  // An unknown id fails on ibexcam and succeeds on the other variant.
  EXPECT_EQ(ask(50, 0, FALSE), kIsIbexcam ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS);
}

// A still kept in still mode 2, ready to be read.
class StillModeTest : public ImageProcessorTest {
 protected:
  // A press, a dropped frame and a kept frame leave a still of level 60. Both mode fields are set
  // again afterwards, so each test starts from kStillFromVideo whatever the capture did to them.
  void SetUp() override {
    ImageProcessorTest::SetUp();
    processor_->stillMode = kStillFromVideo;
    processor_->pendingStillMode = kStillFromVideo;
    FakeFormat format(kWidth, kHeight, kCompressionRgb24);
    Open(&format);
    std::vector<UCHAR> frame(3 * kPixels), raw = GreyYuv(60);
    Press();
    Frame(raw, frame);
    Frame(raw, frame);
    processor_->stillMode = kStillFromVideo;
    processor_->pendingStillMode = kStillFromVideo;
  }
};

TEST_F(StillModeTest, ChangeWaitsForTheReadInProgress) {
  {
    // While the claim is held, SetStillMode answers the current mode and leaves stillMode as it
    // is. The asked mode waits.
    LastFrameReadClaim read(&processor_->lastFrame);  // a read of the still, in progress
    EXPECT_EQ(processor_->SetStillMode(kStillFromSensorYuv, 1), kStillFromVideo);
    EXPECT_EQ(processor_->stillMode, kStillFromVideo);
  }
  // The next read to end takes the waiting mode.
  std::vector<UCHAR> still(3 * kPixels);
  EXPECT_EQ(processor_->GetLastFrameData(still.data(), 3 * kPixels), 3 * kPixels);
  EXPECT_EQ(processor_->stillMode, kStillFromSensorYuv);
  // With apply 0, and later with stillModeLocked set, the call answers the mode in force,
  // kStillFromSensorYuv.
  EXPECT_EQ(processor_->SetStillMode(kStillFromVideo, 0), kStillFromSensorYuv) << "apply 0";
  processor_->stillModeLocked = 1;
  EXPECT_EQ(processor_->SetStillMode(kStillFromVideo, 1), kStillFromSensorYuv) << "locked";
}

// Readers on one thread, mode changes on another: every change answers the old or the new mode,
// and once both stop the last asked mode is in force.
TEST_F(StillModeTest, ConcurrentReadsAndChangesSettleOnTheLastMode) {
  // The reader keeps taking and ending read claims while this thread changes modes, so changes
  // arrive both during reads and between them.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<UCHAR> still(3 * kPixels);
    while (!stop) processor_->GetLastFrameData(still.data(), 3 * kPixels);
  });
  ULONG asked = kStillFromVideo;
  // 2000 rounds alternate the two modes. The last round, 1999, is odd, so the final mode asked is
  // kStillFromVideo.
  for (int round = 0; round < 2000; ++round) {
    const ULONG before = asked;
    asked = round % 2 == 0 ? kStillFromSensorYuv : kStillFromVideo;
    const ULONG answer = processor_->SetStillMode(asked, 1);
    // The check accepts either mode, so it only rules out an answer that is neither.
    EXPECT_TRUE(answer == asked || answer == before || answer == kStillFromVideo ||
                answer == kStillFromSensorYuv);
  }
  stop = true;
  reader.join();
  std::vector<UCHAR> still(3 * kPixels);
  // One more read after the reader stops applies any change still waiting, so stillMode must then
  // be the last mode asked.
  processor_->GetLastFrameData(still.data(), 3 * kPixels);
  EXPECT_EQ(static_cast<ULONG>(processor_->stillMode), asked);
}

}  // namespace
