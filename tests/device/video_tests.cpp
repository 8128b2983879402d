// The camera's video: the packet framing, the colour bars through every output format (decoded
// back as the drivers decode them), frame pacing, the sensor's effect on the picture, and the
// packet-level faults with their accounting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>

#include "device_test_support.h"
#include "frame_encoders.h"
#include "jpeg_frames.h"
#include "packetizer.h"
#include "test_pattern.h"

namespace camemu {
namespace {

using campattern::kColourBars;
using campattern::Rgb;

// ---- Packetizer framing ------------------------------------------------------------------------

struct FramingCase {
  // Largest packet the pipe allows for this case. Every packet must fit it.
  uint32_t maxPacket;
  size_t frameBytes;
  const char* what;
};

TEST(Packetizer, FramesEndWithAnUnmistakableShortPacket) {
  // Every packet except the last must be a whole number of 512-byte units. The last one must not
  // be, so the reader can tell where the frame ends.
  const uint32_t unit = 512;
  const FramingCase cases[] = {
      {512, 5000, "one unit per packet"},
      {1024, 5000, "two units per packet"},
      {1536, 5000, "three units per packet"},
      {1536, 1524 * 3, "data fills its packets exactly: pad packet"},
      {1536, 1524 * 2 + 500, "tail would be one unit long: data packet, then pad"},
      {1536, 1524 + 1012, "tail would be two units long"},
      {512, 500, "a frame of one packet's data"},
      {1536, 1, "a one-byte frame"},
      {1536, 0, "an empty frame"},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> frame(c.frameBytes);
    // Each position gets a byte from i × 7 + 1, so dropped, repeated or reordered bytes show up in
    // the comparison below.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 1);
    camencode::Packetizer packetizer(unit);
    // The 5 given here must come back in header byte 4 of every packet.
    packetizer.BeginFrame(frame, 5);
    FrameCollector collector(unit);
    std::vector<uint8_t> packet(3072);
    bool ended = false;
    int packets = 0;
    // The limit of 100 packets ends the loop if the packetizer never sets `ended`.
    while (!ended && packets < 100) {
      // Arguments: the packet buffer, its capacity of 3072, the pipe's largest packet, and bus
      // frame 77, which must show up in header byte 8.
      uint32_t length = packetizer.NextPacket(packet.data(), 3072, c.maxPacket, 77, &ended);
      ASSERT_LE(length, c.maxPacket);
      // Every packet, including the one that ends the frame, carries at least one byte after its
      // 12-byte header.
      ASSERT_GT(length, camencode::kPacketHeaderSize);
      // Header byte 0 holds the header length, 12.
      EXPECT_EQ(packet[0], 12);
      // The first-packet flag is set on the first packet only.
      EXPECT_EQ(packet[1] & camencode::header_flags::kFirst, packets == 0 ? 1 : 0);
      EXPECT_EQ((packet[1] & camencode::header_flags::kLast) != 0, ended);
      EXPECT_EQ(packet[4], 5);   // frame counter
      EXPECT_EQ(packet[8], 77);  // bus frame
      if (!ended) {
        EXPECT_EQ(length % unit, 0u);
      } else {
        EXPECT_NE(length % unit, 0u);
      }
      collector.Feed(packet.data(), length);
      ++packets;
    }
    ASSERT_EQ(collector.frames().size(), 1u);
    const std::vector<uint8_t>& got = collector.frames()[0];
    // The frame's bytes in order; after them at most one pad byte, or zeros up to a whole unit
    // for a frame too short to fill the data packet that starts it.
    ASSERT_GE(got.size(), frame.size());
    EXPECT_LE(got.size(),
              std::max(frame.size() + 1, size_t{unit - camencode::kPacketHeaderSize + 1}));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(frame.size()), got.end(),
                            [](uint8_t byte) { return byte == 0; }));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin()));
    EXPECT_FALSE(packetizer.busy());
  }
}

TEST(Packetizer, AbandonedFrameIsOneHeaderOnlyPacket) {
  camencode::Packetizer packetizer(512);
  packetizer.BeginFrame(std::vector<uint8_t>(4000), 1);
  std::vector<uint8_t> packet(1536);
  bool ended;
  packetizer.NextPacket(packet.data(), 1536, 1536, 0, &ended);
  // Abandoning mid-frame writes one packet of header only, 12 bytes, with the abandoned flag set,
  // and leaves the packetizer idle.
  EXPECT_EQ(packetizer.AbandonFrame(packet.data(), 1536, 1), 12u);
  EXPECT_NE(packet[1] & camencode::header_flags::kAbandoned, 0);
  EXPECT_FALSE(packetizer.busy());
}

// ---- Colour bars through every output format -----------------------------------------------

constexpr uint32_t kWidth = 160, kHeight = 120;

// Decoders as the drivers' image pipeline inverts each format: one RGB pixel at (x, y).
using Decoder = std::function<Rgb(const std::vector<uint8_t>&, uint32_t x, uint32_t y)>;

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

Rgb DecodeYuv(const std::vector<uint8_t>& f, uint32_t x, uint32_t y) {
  // Packed YUV 4:2:2 stores each pair of pixels as four bytes Y0 U Y1 V. The byte offset is (y ×
  // width + even x) × 2.
  const uint8_t* pair = &f[(y * kWidth + (x & ~1u)) * 2];
  int luma = pair[(x & 1) ? 2 : 0], u = pair[1] - 128, v = pair[3] - 128;
  // Integer form of the conversion: R = Y + V, G = Y − (0.186 U + 0.508 V) and B = Y + U, with U
  // and V centred on 128. Each result is clamped to 0..255.
  return {Clamp(luma + v), Clamp(luma - (186 * u + 508 * v) / 1000), Clamp(luma + u)};
}

Rgb DecodeRgb565(const std::vector<uint8_t>& f, uint32_t x, uint32_t y) {
  // Two bytes per pixel, high byte first: the first byte holds 5 red bits and 3 green bits, the
  // second 3 green bits and 5 blue bits.
  uint8_t b0 = f[(y * kWidth + x) * 2], b1 = f[(y * kWidth + x) * 2 + 1];
  // The decoded channels have their low 2 or 3 bits at zero. This is why the RGB565 case allows a
  // tolerance of 4.
  return {static_cast<uint8_t>(b0 & 0xF8), static_cast<uint8_t>(((b0 & 7) << 5) | ((b1 >> 5) << 2)),
          static_cast<uint8_t>((b1 & 0x1F) << 3)};
}

Rgb DecodeGrey(const std::vector<uint8_t>& f, uint32_t x, uint32_t y) {
  uint8_t luma = f[y * kWidth + x];
  return {luma, luma, luma};
}

// One colour per 2 x 2 mosaic cell: blue at (even, even), red at (odd, odd), green elsewhere.
Rgb DecodeBayer(const std::vector<uint8_t>& f, uint32_t x, uint32_t y, bool oneLine, bool tenBit) {
  // (cx, cy) is the top-left corner of the 2 × 2 cell holding (x, y). Every pixel in a cell
  // decodes to the same colour.
  uint32_t cx = x & ~1u, cy = y & ~1u;
  uint32_t bytes = tenBit ? 2 : 1;
  auto sample = [&](uint32_t sx, uint32_t sy) -> uint8_t {
    size_t index;
    if (oneLine) {
      index = sy * kWidth + sx;
    } else {
      // Row pair j, column pair k: G(2j+1, 2k) B(2j, 2k) G(2j, 2k+1) R(2j+1, 2k+1).
      size_t group = (sy / 2) * (kWidth / 2) + sx / 2;
      // Examples of the mapping: (0, 0) gives slot 1 (blue), (1, 0) slot 2 (green), (0, 1) slot 0
      // (green) and (1, 1) slot 3 (red), all in group 0.
      int slot = (sy & 1) == 0 ? ((sx & 1) ? 2 : 1) : ((sx & 1) ? 3 : 0);
      index = group * 4 + slot;
    }
    uint8_t top = f[index * bytes];
    if (tenBit) {
      // In the 10-bit formats each sample takes two bytes. The first holds the top 8 bits, and the
      // second must equal the first shifted right by 6.
      EXPECT_EQ(f[index * bytes + 1], top >> 6);
    }
    return top;
  };
  // Red comes from the cell's bottom-right sample, green from its top-right and blue from its
  // top-left.
  return {sample(cx + 1, cy + 1), sample(cx + 1, cy), sample(cx, cy)};
}

struct FormatCase {
  const char* name;
  uint8_t format;
  uint8_t options;
  Decoder decode;
  // Largest difference allowed per channel between the decoded value and the bar colour.
  int tolerance;
  // For a grey-only format the expected value is the bar's luma in all three channels.
  bool greyOnly;
};
// Test names show the case, not its bytes.
void PrintTo(const FormatCase& value, std::ostream* os) { *os << value.name; }

class ColourBars : public testing::TestWithParam<FormatCase> {};

void Program(Host& host, uint8_t format, uint8_t options, uint32_t width, uint32_t height) {
  // Bridge register 0x10 takes the output format and 0x11 its options. Bit 0 of the options
  // selects one-line Bayer.
  host.Write(0x10, {format, options});
  // Width and height go to registers 0x14..0x17 as two little-endian 16-bit values.
  host.Write(0x14, {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                    static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8)});
}

TEST_P(ColourBars, SurviveTheOutputFormat) {
  const FormatCase& c = GetParam();
  auto camera = MakeCamera({});
  Host host(*camera);
  Program(host, c.format, c.options, kWidth, kHeight);
  ASSERT_EQ(camera->SelectAlternateSetting(7), host::UsbResult::Ok);
  FrameCollector collector;
  Stream(*camera, collector, 1);
  ASSERT_EQ(collector.frames().size(), 1u);
  const std::vector<uint8_t>& frame = collector.frames()[0];
  camencode::FrameFormat format;
  format.format = static_cast<camencode::OutputFormat>(c.format);
  format.width = kWidth;
  format.height = kHeight;
  ASSERT_GE(frame.size(), camencode::UncompressedFrameBytes(format));
  for (uint32_t bar = 0; bar < 8; ++bar) {
    // The centre of each 20-pixel bar at a width of 160: x = bar × 20 + 10.
    uint32_t x = bar * kWidth / 8 + kWidth / 16;
    // Top, middle and near-bottom rows. 118 is still an even row, so its full 2 × 2 Bayer cell is
    // inside the frame.
    for (uint32_t y : {0u, kHeight / 2, kHeight - 2}) {
      Rgb expected = kColourBars[bar];
      if (c.greyOnly) {
        uint8_t luma = camencode::Luma(expected[0], expected[1], expected[2]);
        expected = {luma, luma, luma};
      }
      Rgb got = c.decode(frame, x, y);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(got[ch], expected[ch], c.tolerance)
            << "bar " << bar << " row " << y << " channel " << ch;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ColourBars,
                         testing::Values(FormatCase{"Yuv422", 0, 0, DecodeYuv, 3, false},
                                         FormatCase{"BayerTwoLine", 1, 0,
                                                    [](auto& f, uint32_t x, uint32_t y) {
                                                      return DecodeBayer(f, x, y, false, false);
                                                    },
                                                    0, false},
                                         FormatCase{"BayerOneLine", 1, 1,
                                                    [](auto& f, uint32_t x, uint32_t y) {
                                                      return DecodeBayer(f, x, y, true, false);
                                                    },
                                                    0, false},
                                         FormatCase{"Bayer10TwoLine", 2, 0,
                                                    [](auto& f, uint32_t x, uint32_t y) {
                                                      return DecodeBayer(f, x, y, false, true);
                                                    },
                                                    0, false},
                                         FormatCase{"Bayer10OneLine", 2, 1,
                                                    [](auto& f, uint32_t x, uint32_t y) {
                                                      return DecodeBayer(f, x, y, true, true);
                                                    },
                                                    0, false},
                                         FormatCase{"Rgb565", 3, 0, DecodeRgb565, 4, false},
                                         FormatCase{"Grey", 4, 0, DecodeGrey, 0, true}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           // Test names come from the case name, for example ColourBars/Yuv422.
                           return info.param.name;
                         });

// ---- Pacing ----------------------------------------------------------------------------------

// The bus serves the data pipe in every microframe at high speed and once a bus frame at full
// speed; frames start at the programmed rate on that clock. A 640 x 480 packed-YUV frame
// (614,400 bytes) needs 3 x 1024-byte packets in the microframes to keep up with 30 fps.
TEST(Pacing, FramesFollowTheProgrammedRateOnTheBusClock) {
  struct Case {
    const char* speed;
    std::vector<std::string> knobs;
    uint8_t format;  // output format register
    uint32_t width, height;
    uint8_t rate;
    // Sensor register 0x11 divides the sensor clock: a value of 1 gives a divider of 2, which
    // halves 30 fps to 15.
    uint8_t clock;          // sensor clock register: the divider is this + 1
    // Full speed uses setting 2 because its 512-byte packets fit the 1023-byte full-speed limit.
    uint8_t setting;        // alternate setting
    uint32_t unit;          // packet unit
    size_t expectedFrames;  // in one second of the bus
  } cases[] = {
      {"high", {}, 4, 64, 48, 30, 0, 7, 512, 30},
      {"high", {}, 4, 64, 48, 15, 0, 7, 512, 15},
      {"high", {}, 4, 64, 48, 30, 1, 7, 512, 15},
      {"high", {}, 4, 64, 48, 5, 0, 7, 512, 5},
      {"full", {}, 4, 64, 48, 30, 0, 2, 512, 30},
      {"high",
       {"packet_unit=1024", "alt_sizes=0,1024,1024,2048,2048,3072,3072,3072"},
       0,
       640,
       480,
       30,
       0,
       7,
       1024,
       30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.speed) + " speed, " + std::to_string(c.width) + " x " +
                 std::to_string(c.height) + ", rate " + std::to_string(c.rate) + " clock " +
                 std::to_string(c.clock));
    std::vector<std::string> knobs = c.knobs;
    knobs.push_back(std::string("speed=") + c.speed);
    auto camera = MakeCamera(knobs);
    const bool high = camera->Speed() == host::UsbSpeed::High;
    EXPECT_EQ(high, std::string(c.speed) == "high");
    // Data-pipe intervals in one second of bus time: 8 microframes per bus frame at high speed, or
    // 1 bus frame at full speed, times 1000 bus frames.
    const uint64_t intervalsPerSecond = 1000 * host::IsochronousPacketsPerBusFrame(camera->Speed());
    EXPECT_EQ(intervalsPerSecond, high ? 8000u : 1000u);
    Host host(*camera);
    Program(host, c.format, 0, c.width, c.height);
    host.Write(0x18, {c.rate});
    host.WriteSensor(0x42, 0x11, c.clock);
    ASSERT_EQ(camera->SelectAlternateSetting(c.setting), host::UsbResult::Ok);
    FrameCollector collector(c.unit);
    // Streaming exactly one second of intervals means the frame count is the frame rate itself.
    Stream(*camera, collector, 1000, 0, intervalsPerSecond);
    EXPECT_EQ(collector.frames().size(), c.expectedFrames);
    // Each frame must fit into its own frame time. A skipped frame time would make the rate come
    // out too low.
    EXPECT_EQ(camera->Statistics().framesSkipped, 0u);
    // Grey is one byte per pixel and YUV is two, so width × height is a lower bound for every
    // format here.
    for (const auto& frame : collector.frames()) EXPECT_GE(frame.size(), c.width * c.height);
  }
}

TEST(Pacing, FramesLargerThanTheBusAllowsSkipFrameTimes) {
  auto camera = MakeCamera({});
  Host host(*camera);
  // Setting 2 has 512-byte packets, which carry 500 data bytes each. That is far too slow for a
  // frame every 33.3 ms.
  Program(host, 0, 0, 640, 480);  // 614,400 bytes: about 1230 microframes (154 ms) at 512 bytes
  camera->SelectAlternateSetting(2);
  FrameCollector collector;
  Stream(*camera, collector, 2);
  ASSERT_EQ(collector.frames().size(), 2u);
  EXPECT_GT(camera->Statistics().framesSkipped, 0u);
}

TEST(Pacing, NoVideoWithoutBandwidthOrWithVideoOff) {
  auto camera = MakeCamera({});
  Host host(*camera);
  FrameCollector collector;
  // At setting 0 there is no data pipe bandwidth, so no frame can begin.
  Stream(*camera, collector, 1, 0, 100);  // alternate setting 0
  EXPECT_TRUE(collector.frames().empty());
  camera->SelectAlternateSetting(7);
  // Bit 0 of bridge register 0x03 turns video on.
  host.Write(0x03, {0x00});  // video enable off
  Stream(*camera, collector, 1, 100, 100);
  EXPECT_TRUE(collector.frames().empty());
  // With video off no data packets are sent at all, not even empty frames.
  EXPECT_EQ(camera->Statistics().dataPackets, 0u);
  host.Write(0x03, {0x01});
  // Each stage starts at a later bus time (0, 100, 200) so the clock keeps moving forward across
  // calls.
  Stream(*camera, collector, 1, 200, 100000);
  EXPECT_EQ(collector.frames().size(), 1u);
}

// ---- Sensor ------------------------------------------------------------------------------------

// The white bar's level in a grey frame after the sensor settings `setup` ran.
uint8_t WhiteLevelAfter(const std::vector<std::string>& knobs,
                        const std::function<void(Host&)>& setup) {
  auto camera = MakeCamera(knobs);
  Host host(*camera);
  Program(host, 4, 0, 64, 48);
  setup(host);
  camera->SelectAlternateSetting(7);
  FrameCollector collector;
  Stream(*camera, collector, 1);
  EXPECT_EQ(collector.frames().size(), 1u);
  // Grey is one byte per pixel. Byte 24 × 64 + 4 is row 24, column 4, which lies inside the first
  // bar, the white one. An empty result returns 0 so the caller's comparison fails instead of
  // reading out of range.
  return collector.frames().empty() ? 0 : collector.frames()[0][24 * 64 + 4];
}

TEST(Sensor, ExposureGainBrightnessAndLightChangeThePicture) {
  auto none = [](Host&) {};
  // 140 is the white bar's level at the default light and sensor settings. The cases below are
  // measured against it.
  EXPECT_EQ(WhiteLevelAfter({}, none), 140);
  // Halving the light halves the level, from 140 to 70.
  EXPECT_EQ(WhiteLevelAfter({"light=50"}, none), 70);
  EXPECT_EQ(WhiteLevelAfter({}, [](Host& h) { h.WriteSensor(0x42, 0x10, 0x20); }), 70);  // exposure
  EXPECT_EQ(WhiteLevelAfter({}, [](Host& h) { h.WriteSensor(0x42, 0x00, 0x80); }), 255);  // gain
  // Register 0x06 adds its value as an offset: 140 + 10 = 150.
  EXPECT_EQ(WhiteLevelAfter({}, [](Host& h) { h.WriteSensor(0x42, 0x06, 0x0A); }), 150);  // offset
  // Halving the light while the clock divider is 2 brings the level back to the default 140.
  EXPECT_EQ(WhiteLevelAfter({"light=50"}, [](Host& h) { h.WriteSensor(0x42, 0x11, 0x01); }), 140);
}

TEST(Sensor, ChromaSwapExchangesTheColourDifferencesAndLightnessFollowsTheFrame) {
  auto camera = MakeCamera({});
  Host host(*camera);
  Program(host, 0, 0, 64, 48);
  // Bit 2 of sensor register 0x12 swaps the U and V bytes in the output.
  host.WriteSensor(0x42, 0x12, 0x04);
  camera->SelectAlternateSetting(7);
  FrameCollector collector;
  Stream(*camera, collector, 1);
  ASSERT_EQ(collector.frames().size(), 1u);
  // Blue bar (x 48..55): U would be far above 128 and V below; swapped they trade places.
  const uint8_t* pair = &collector.frames()[0][(24 * 64 + 50) * 2];
  EXPECT_LT(pair[1], 128);
  EXPECT_GT(pair[3], 128);
  // Mean luma of the bars: about (140 + 124 + 98 + 82 + 58 + 42 + 16 + 0) / 8.
  EXPECT_NEAR(host.ReadSensor(0x42, 0x30), 70, 3);
}

TEST(Sensor, AutoExposureBrightensADarkScene) {
  auto camera = MakeCamera({"light=25"});
  Host host(*camera);
  Program(host, 4, 0, 64, 48);
  host.Write(0x18, {0});  // frames back to back
  // Bit 0 of sensor register 0x13 turns on auto exposure, which changes exposure register 0x10
  // from frame to frame.
  host.WriteSensor(0x42, 0x13, 0x01);
  camera->SelectAlternateSetting(7);
  FrameCollector collector;
  Stream(*camera, collector, 100);
  ASSERT_EQ(collector.frames().size(), 100u);
  // One exposure step per frame towards the target: from 0x40 up by about 100.
  EXPECT_GT(host.ReadSensor(0x42, 0x10), 0x40 + 90);
  // At light 25 the scene alone would give a mean of about 70 / 4. The threshold of 35 is twice
  // that.
  EXPECT_GT(host.ReadSensor(0x42, 0x30), 2 * 70 / 4);  // brighter than the scene alone
}

// ---- Faults on the video path -----------------------------------------------------------------

struct VideoFaultCase {
  const char* knob;
  std::function<void(const DeviceStatistics&, const FrameCollector&)> check;
};

TEST(VideoFaults, EachFaultHitsItsPacketAndIsCounted) {
  const VideoFaultCase cases[] = {
      {"drop_frame=1",
       [](const DeviceStatistics& s, const FrameCollector& c) {
         EXPECT_EQ(s.framesDropped, 1u);
         EXPECT_EQ(c.dropped(), 1);
         EXPECT_EQ(c.frames().size(), 3u);  // the three frames after it are whole
         // 64 × 48 × 2 = 6144 bytes of packed YUV. Each remaining frame must be at least that
         // long.
         for (const auto& f : c.frames()) EXPECT_GE(f.size(), 64u * 48 * 2);
       }},
      {"drop_packet=1",
       [](const DeviceStatistics& s, const FrameCollector& c) {
         EXPECT_EQ(s.packetsDropped, 1u);
         // At setting 7 each 1536-byte packet carries 1524 data bytes, so losing one packet leaves
         // the frame 1524 bytes short.
         EXPECT_EQ(c.frames()[0].size(), 64u * 48 * 2 - 1524);  // one packet's data missing
       }},
      {"short_packet=1",
       [](const DeviceStatistics& s, const FrameCollector& c) {
         EXPECT_EQ(s.packetsShortened, 1u);
         EXPECT_LT(c.frames()[0].size(), 64u * 48 * 2);  // the short packet ended it early
       }},
      {"drop_packet_rate=100",
       [](const DeviceStatistics& s, const FrameCollector& c) {
         EXPECT_TRUE(c.frames().empty());
         // When every data packet is lost, the drop count equals the number of data packets, and
         // no frame is ever put together.
         EXPECT_EQ(s.packetsDropped, s.dataPackets);
       }},
  };
  for (const VideoFaultCase& c : cases) {
    SCOPED_TRACE(c.knob);
    auto camera = MakeCamera({c.knob});
    Host host(*camera);
    Program(host, 0, 0, 64, 48);
    camera->SelectAlternateSetting(7);
    FrameCollector collector;
    // 200 ms of microframes gives room for six frame times at 30 fps, more than the three frames
    // asked for.
    Stream(*camera, collector, 3, 0, 200 * kMicroframesPerMs);
    c.check(camera->Statistics(), collector);
  }
}

TEST(VideoFaults, UnencodableFramesAreDroppedWithA12BytePacket) {
  auto camera = MakeCamera({});
  Host host(*camera);
  // Packed YUV needs whole pixel pairs, so an odd width cannot be encoded.
  Program(host, 0, 0, 63, 48);  // odd width
  camera->SelectAlternateSetting(7);
  std::vector<uint32_t> lengths;
  FrameCollector collector;
  Stream(*camera, collector, 1, 0, 100 * kMicroframesPerMs, &lengths);
  EXPECT_TRUE(collector.frames().empty());
  // 100 ms holds frame times at 0, 33.3 and 66.7 ms. Each one yields a single 12-byte packet.
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 12u), 3);  // one per frame time
  EXPECT_EQ(camera->Statistics().framesUnencodable, 3u);
  // Only the width registers are written: 0x1000 is 4096, and the height stays at 48.
  host.Write(0x14, {0x00, 0x10});  // 4096 wide: more than the bridge makes
  Stream(*camera, collector, 1, 100 * kMicroframesPerMs, 30 * kMicroframesPerMs);
  // The 30 ms from 100 ms cover one more frame time, which makes the fourth unencodable frame.
  EXPECT_EQ(camera->Statistics().framesUnencodable, 4u);
}

TEST(VideoFaults, SurpriseRemovalAfterNPackets) {
  auto camera = MakeCamera({"remove_after=10"});
  camera->SelectAlternateSetting(7);
  FrameCollector collector;
  uint64_t stopped = Stream(*camera, collector, 100, 0, 1000);
  // Stream returns the number of packets served before the device went away, here 10.
  EXPECT_EQ(stopped, 10u);
  EXPECT_FALSE(camera->Connected());
  EXPECT_EQ(camera->Statistics().packets, 10u);
}

TEST(VideoFaults, AlternateSettingChangeCutsTheFrameInFlight) {
  auto camera = MakeCamera({});
  camera->SelectAlternateSetting(7);
  FrameCollector collector;
  Stream(*camera, collector, 1, 0, 5);  // a VGA frame is far from done after 5 packets
  camera->SelectAlternateSetting(1);
  // Switching settings partway through a frame counts that frame as interrupted.
  EXPECT_EQ(camera->Statistics().framesInterrupted, 1u);
}

}  // namespace
}  // namespace camemu
