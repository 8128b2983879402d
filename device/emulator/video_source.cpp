/*
 * Turns the bridge's registers into isochronous packets. NextPacket runs once per service
 * interval. It checks that streaming is on and keeps a frame schedule on the interval clock. When
 * a frame is due, it calls StartFrame, which reads the format registers, renders and exposes the
 * pattern through MakeFrame, feeds the mean luma back to the sensor, applies injected faults and
 * hands the frame to the packetizer. MakeFrame caches the encoded background of uncompressed
 * frames and redoes only the overlay rows, for as long as the format, sensor picture and
 * background hold.
 */
#include "video_source.h"

#include <algorithm>
#include <cmath>

#include "frame_encoders.h"
#include "jpeg_frames.h"

namespace camemu {
namespace {

constexpr uint32_t kCorruptedBytesPerFrame = 8;

bool Streaming(const Bridge& bridge) {
  uint8_t system = bridge.Peek(bridge_reg::kSystem);
  // All four conditions must hold: system enable, sensor power and video enable are on, and
  // suspend is off.
  return (system & bridge_bits::kSystemEnable) && (system & bridge_bits::kSensorPower) &&
         !(system & bridge_bits::kSuspend) &&
         (bridge.Peek(bridge_reg::kVideo) & bridge_bits::kVideoEnable);
}

// Microseconds between frame starts; 0 lets frames follow each other as fast as the bus allows.
uint64_t FramePeriodUs(const Bridge& bridge) {
  uint32_t rate = bridge.Peek(bridge_reg::kFrameRate);
  if (rate == 0) return 0;
  // For example, rate 30 with clock divider 1 gives 33333 us, and divider 2 doubles it to 66666
  // us.
  return 1000000ull * bridge.sensor().Picture(100).clockDivider / rate;
}

// The sensor's controls applied to rows [first, end) of the scene, into the same rows of `out`
// (sized as the scene); returns the luma sum of each row in rowLuma[row - first].
void ExposeRows(const campattern::RgbImage& scene, const SensorPicture& sensor, uint32_t first,
                uint32_t end, campattern::RgbImage* out, uint64_t* rowLuma) {
  ApplySensorControlRows(sensor, scene, first, end, out, rowLuma);
}

uint8_t MeanLuma(uint64_t sum, const campattern::RgbImage& image) {
  const uint64_t count = static_cast<uint64_t>(image.width) * image.height;
  // An image with no pixels gives a mean of 0 instead of a division by zero.
  return static_cast<uint8_t>(count != 0 ? sum / count : 0);
}

}  // namespace

std::string FrameFormatFromRegisters(const Bridge& bridge, camencode::FrameFormat* format) {
  uint8_t output = bridge.Peek(bridge_reg::kOutputFormat);
  if (output >= camencode::kOutputFormatCount) {
    return "output format register holds " + std::to_string(output);
  }
  format->format = static_cast<camencode::OutputFormat>(output);
  format->width = bridge.Peek(bridge_reg::kWidthLow) | bridge.Peek(bridge_reg::kWidthHigh) << 8;
  format->height = bridge.Peek(bridge_reg::kHeightLow) | bridge.Peek(bridge_reg::kHeightHigh) << 8;
  if (format->width > kMaxFrameDimension || format->height > kMaxFrameDimension) {
    return "frame size " + std::to_string(format->width) + " x " + std::to_string(format->height) +
           " is larger than the bridge can make";
  }
  uint8_t options = bridge.Peek(bridge_reg::kFormatOptions);
  format->oneLineBayer = (options & bridge_bits::kOneLineBayer) != 0;
  format->chromaSwap = bridge.sensor().Picture(100).chromaSwap;
  format->restartInterval = 0;
  if (options & bridge_bits::kRestartMarkers) {
    uint32_t interval = bridge.Peek(bridge_reg::kRestartInterval);
    // A zero interval register means one restart per 16 pixels of width: a width of 640 gives (640
    // + 15) / 16 = 40.
    format->restartInterval = interval != 0 ? interval : (format->width + 15) / 16;
  }
  // Each quantisation register holds log2 of two quantisers, the first in its low nibble.
  for (int i = 0; i < 64; ++i) {
    // Even entries use the low nibble and odd entries the high one. A register value of 0x53 gives
    // quantisers 8 and 32, and a nibble of 8 gives 256, which is capped at 255.
    int shift = (i & 1) * 4;
    format->lumaQuant[i] = static_cast<uint16_t>(
        std::min(255, 1 << ((bridge.Peek(bridge_reg::kLumaQuant + i / 2) >> shift) & 0x0F)));
    format->chromaQuant[i] = static_cast<uint16_t>(
        std::min(255, 1 << ((bridge.Peek(bridge_reg::kChromaQuant + i / 2) >> shift) & 0x0F)));
  }
  return {};
}

VideoSource::VideoSource(const EmulatorConfig& config) { Configure(config); }

std::string VideoSource::Configure(const EmulatorConfig& config) {
  // The pattern is reselected only when its text changes. An invalid pattern returns its error
  // before any other setting is applied.
  if (config.pattern != patternText_) {
    std::string error = pattern_.Select(config.pattern);
    if (!error.empty()) return error;
    patternText_ = config.pattern;
  }
  pattern_.SetFrameCounter(config.frameCounter);
  pattern_.SetMovingMarker(config.movingMarker);
  lightPercent_ = config.lightPercent;
  tintPercent_ = config.tintPercent;
  packetizer_.SetPacketUnit(config.packetUnit);
  // A change of bus speed changes the clock frame times are kept on: the schedule starts afresh.
  if (config.ServiceIntervalUs() != intervalUs_) scheduled_ = false;
  intervalUs_ = config.ServiceIntervalUs();
  return {};
}

void VideoSource::StopStream(DeviceStatistics& statistics) {
  // Only a frame that is still being sent counts as interrupted. The schedule is dropped either
  // way, so the next frame is due at the next served interval.
  if (packetizer_.busy()) {
    packetizer_.Cancel();
    ++statistics.framesInterrupted;
  }
  scheduled_ = false;
}

void VideoSource::OnAlternateSetting(uint16_t packetSize, DeviceStatistics& statistics) {
  packetSize_ = packetSize;
  StopStream(statistics);
}

bool VideoSource::CacheHolds(const camencode::FrameFormat& format,
                             const SensorPicture& sensor) const {
  const camencode::FrameFormat& kept = cached_.format;
  return cached_.valid && cached_.generation == pattern_.backgroundGeneration() &&
         cached_.sensor == sensor && kept.format == format.format && kept.width == format.width &&
         kept.height == format.height && kept.oneLineBayer == format.oneLineBayer &&
         kept.chromaSwap == format.chromaSwap;
}

uint8_t VideoSource::MakeFrame(const camencode::FrameFormat& format, const SensorPicture& sensor,
                               std::vector<uint8_t>* frame, std::string* error) {
  const campattern::RgbImage& scene = pattern_.Render(frameCounter_);
  // Bayer mosaics are sent bottom row first and encoded whole, and an upside-down sensor moves the
  // overlays' rows to the other end of the frame; the other uncompressed frames keep the
  // background and redo the overlays' rows.
  const bool mosaic = format.format == camencode::OutputFormat::Bayer8 ||
                      format.format == camencode::OutputFormat::Bayer10;
  const bool cacheable = !camencode::IsCompressed(format.format) && !mosaic &&
                         format.width % 2 == 0 && format.height % 2 == 0 && !sensor.upsideDown;
  if (!cacheable) {
    uint64_t sum = 0;
    // The row sums are written into the cache's buffer, so the cache is marked invalid: the buffer
    // no longer holds the background's sums.
    std::vector<uint64_t>& rows = cached_.rowLuma;
    rows.resize(scene.height);
    ExposeRows(scene, sensor, 0, scene.height, &sensorImage_, rows.data());
    for (uint64_t row : rows) sum += row;
    cached_.valid = false;
    *error = camencode::EncodeFrame(sensorImage_, format, frame);
    return MeanLuma(sum, scene);
  }
  if (!CacheHolds(format, sensor)) {
    const campattern::RgbImage& background = pattern_.Background();
    cached_.rowLuma.resize(background.height);
    ExposeRows(background, sensor, 0, background.height, &sensorImage_, cached_.rowLuma.data());
    cached_.lumaSum = 0;
    for (uint64_t row : cached_.rowLuma) cached_.lumaSum += row;
    *error = camencode::EncodeFrame(sensorImage_, format, &cached_.frame);
    if (!error->empty()) return 0;
    cached_.valid = true;
    cached_.generation = pattern_.backgroundGeneration();
    cached_.sensor = sensor;
    cached_.format = format;
  }
  // The frame starts as a copy of the cached background encoding, and only the overlay bands are
  // re-encoded into it below.
  frame->assign(cached_.frame.begin(), cached_.frame.end());
  // The overlays' rows, widened to whole row pairs and merged where they meet.
  std::array<campattern::TestPattern::RowBand, campattern::TestPattern::kOverlayCount> bands =
      pattern_.OverlayRows();
  for (auto& band : bands) {
    // Bands are widened to even starts and ends and capped at the height: rows [5, 12) become [4,
    // 12), and [7, 9) become [6, 10).
    band.first &= ~1u;
    band.end = std::min(scene.height, (band.end + 1) & ~1u);
  }
  if (bands[1].first < bands[0].first) std::swap(bands[0], bands[1]);
  // After the bands are ordered by start, an overlapping non-empty second band is merged into the
  // first and cleared; [4, 12) and [6, 10) become [4, 12).
  if (bands[0].end > bands[1].first && bands[1].end > bands[1].first) {
    bands[0].end = std::max(bands[0].end, bands[1].end);
    bands[1] = {};
  }
  // The luma total is updated row by row: each re-exposed row adds its new sum and removes the
  // background's sum for that row.
  uint64_t sum = cached_.lumaSum;
  // Rows are exposed in blocks of 256 so that their sums fit in a stack array.
  constexpr uint32_t kRowsAtOnce = 256;
  uint64_t rowLuma[kRowsAtOnce];
  for (const auto& band : bands) {
    for (uint32_t first = band.first; first < band.end; first += kRowsAtOnce) {
      const uint32_t end = std::min(band.end, first + kRowsAtOnce);
      ExposeRows(scene, sensor, first, end, &sensorImage_, rowLuma);
      for (uint32_t row = first; row < end; ++row) {
        sum += rowLuma[row - first];
        sum -= cached_.rowLuma[row];
      }
      if (!camencode::EncodeRows(sensorImage_, format, first, end, frame)) {
        *error = "overlay rows do not encode";
        return 0;
      }
    }
  }
  return MeanLuma(sum, scene);
}

bool VideoSource::StartFrame(Bridge& bridge, FaultInjector& faults, DeviceStatistics& statistics) {
  camencode::FrameFormat format;
  std::string error = FrameFormatFromRegisters(bridge, &format);
  if (!error.empty()) return false;
  // The last frame's storage is reused: frames of one size allocate nothing.
  std::vector<uint8_t> frame = packetizer_.TakeBuffer();
  // A zero width or height skips rendering and the sensor's end-of-frame update, and encodes the
  // empty size directly.
  if (format.width != 0 && format.height != 0) {
    pattern_.SetSize(format.width, format.height);
    const uint8_t meanLuma =
        MakeFrame(format, bridge.sensor().Picture(lightPercent_, tintPercent_), &frame, &error);
    bridge.sensor().EndFrame(meanLuma);
    if (!error.empty()) return false;
  } else if (!camencode::EncodeFrame(sensorImage_, format, &frame).empty()) {
    return false;
  }
  // The fault is drawn only for compressed formats, and the frame is counted only when the
  // corruption actually changed something.
  if (camencode::IsCompressed(format.format) && faults.Fire(Fault::CorruptFrame) &&
      camencode::CorruptJpegScanData(frame, kCorruptedBytesPerFrame) != 0) {
    ++statistics.framesCorrupted;
  }
  if (camencode::IsCompressed(format.format) && faults.Fire(Fault::CorruptInterval) &&
      camencode::CorruptJpegInterval(frame)) {
    ++statistics.framesCorrupted;
  }
  // An injected drop abandons the frame half way through its packets.
  abandonAfterPackets_ = -1;
  if (faults.Fire(Fault::DropFrame)) {
    uint32_t unit = packetizer_.packetUnit();
    uint32_t payload =
        std::min<uint32_t>(3, packetSize_ / unit) * unit - camencode::kPacketHeaderSize;
    // The payload assumes up to three units per packet, minus the header. The packet count is
    // rounded up and halved: with a 1000-byte payload, a 10500-byte frame makes 11 packets and is
    // abandoned after 5.
    abandonAfterPackets_ = static_cast<int64_t>((frame.size() + payload - 1) / payload / 2);
  }
  packetsInFrame_ = 0;
  packetizer_.BeginFrame(std::move(frame), frameCounter_++);
  ++statistics.framesStarted;
  return true;
}

uint32_t VideoSource::NextPacket(uint64_t interval, Bridge& bridge, FaultInjector& faults,
                                 DeviceStatistics& statistics, uint8_t* buffer, uint32_t capacity) {
  // If streaming is off, or the packet size or caller's buffer is smaller than one packet unit,
  // any frame in flight ends and nothing is sent.
  if (!Streaming(bridge) || packetSize_ < packetizer_.packetUnit() ||
      capacity < packetizer_.packetUnit()) {
    StopStream(statistics);
    return 0;
  }
  uint64_t nowUs = interval * intervalUs_;
  if (!packetizer_.busy()) {
    if (!scheduled_) {
      // The first frame after a start or restart is due at once.
      nextFrameDueUs_ = nowUs;
      scheduled_ = true;
    }
    if (nowUs < nextFrameDueUs_) return 0;
    uint64_t period = FramePeriodUs(bridge);
    nextFrameDueUs_ += period;
    if (period != 0 && nextFrameDueUs_ <= nowUs) {
      // Frame times that passed while the previous frame was still on the bus.
      uint64_t missed = (nowUs - nextFrameDueUs_) / period + 1;
      statistics.framesSkipped += missed;
      nextFrameDueUs_ += missed * period;
    }
    if (!StartFrame(bridge, faults, statistics)) {
      ++statistics.framesUnencodable;
      ++statistics.framesDropped;
      // The abandon packet counts as a data packet, and the frame counts as both unencodable and
      // dropped.
      ++statistics.dataPackets;
      return packetizer_.AbandonFrame(buffer, capacity, interval);
    }
  }
  if (abandonAfterPackets_ >= 0 && packetsInFrame_ >= abandonAfterPackets_) {
    abandonAfterPackets_ = -1;
    ++statistics.framesDropped;
    ++statistics.dataPackets;
    return packetizer_.AbandonFrame(buffer, capacity, interval);
  }
  bool ended = false;
  uint32_t length = packetizer_.NextPacket(buffer, capacity, packetSize_, interval, &ended);
  if (length == 0) return 0;
  ++packetsInFrame_;
  ++statistics.dataPackets;
  if (ended) ++statistics.framesCompleted;
  // A dropped packet has already been taken from the frame and counted as a data packet, so the
  // frame arrives with that packet missing.
  if (faults.Fire(Fault::DropPacket)) {
    ++statistics.packetsDropped;
    return 0;
  }
  if (!ended && faults.Fire(Fault::ShortPacket)) {
    // Cut to about half, never to a length that reads as a whole data packet.
    length = std::max<uint32_t>(camencode::kPacketHeaderSize + 1, length / 2);
    // For example, with a unit of 8, a 640-byte packet halves to 320, which is a multiple of 8, so
    // it is cut to 319.
    if (length % packetizer_.packetUnit() == 0) --length;
    ++statistics.packetsShortened;
  }
  return length;
}

}  // namespace camemu
