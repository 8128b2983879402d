/*
 * Keeps the sensor's 256-byte register file. A reset loads the control table's values and the
 * configured identification bytes, and writes pass a read-only filter and a soft-reset check. Each
 * frame's mean luma feeds the lightness register and automatic exposure. Picture turns the
 * registers into the per-frame SensorPicture that ExposeRows applies.
 */
#include "sensor.h"

namespace camemu {

Sensor::Sensor(const EmulatorConfig& config) { Reset(config); }

void Sensor::Reset(const EmulatorConfig& config) {
  deviceId_ = config.sensorDeviceId;
  versionRegister_ = config.sensorVersionRegister;
  version_ = config.sensorVersion;
  minorRegister_ = config.sensorMinorRegister;
  minorVersion_ = config.sensorMinorVersion;
  // Zeroed here so that a full reset, unlike a soft one, drops the last frame's lightness.
  registers_[sensor_reg::kLightness] = 0;
  LoadResetValues();
}

void Sensor::LoadResetValues() {
  // The lightness is saved across the fill because a soft reset must not clear this read-only
  // register.
  uint8_t lightness = registers_[sensor_reg::kLightness];
  registers_.fill(0);
  for (const SensorControl& control : kSensorControls) registers_[control.reg] = control.reset;
  registers_[sensor_reg::kExposureTarget] = 70;  // the colour bars' mean at unity
  registers_[sensor_reg::kLightness] = lightness;
  // The identification bytes win over any other meaning of their register numbers.
  registers_[minorRegister_] = minorVersion_;
  registers_[versionRegister_] = version_;
}

bool Sensor::IsReadOnly(uint8_t reg) const {
  return reg == versionRegister_ || reg == minorRegister_ || reg == sensor_reg::kLightness;
}

uint8_t Sensor::Read(uint8_t reg) const { return registers_[reg]; }

void Sensor::Write(uint8_t reg, uint8_t value) {
  if (IsReadOnly(reg)) return;
  // A write with bit 7 set reloads the reset values and is not itself stored, so the control
  // register never keeps the reset bit.
  if (reg == sensor_reg::kControl && (value & sensor_bits::kSoftReset)) {
    LoadResetValues();
    return;
  }
  registers_[reg] = value;
}

void Sensor::EndFrame(uint8_t meanLuma) {
  registers_[sensor_reg::kLightness] = meanLuma;
  if (!(registers_[sensor_reg::kAutoExposure] & sensor_bits::kAutoExposureOn)) return;
  // A dead band keeps the exposure from hunting around its target.
  constexpr int kDeadBand = 8;
  // With the reset target of 70, a mean of 50 gives an error of 20 and raises the exposure by one
  // step. A mean of 75 gives -5, which is inside the band, so nothing changes. The exposure stays
  // within 1 to 255.
  int error = registers_[sensor_reg::kExposureTarget] - meanLuma;
  uint8_t& exposure = registers_[sensor_reg::kExposure];
  if (error > kDeadBand && exposure < 0xFF) ++exposure;
  if (error < -kDeadBand && exposure > 1) --exposure;
}

SensorPicture Sensor::Picture(uint32_t lightPercent,
                              const std::array<uint32_t, 3>& tintPercent) const {
  SensorPicture picture{};
  // The low six bits give a divider from 1 to 64. At the reset gain and exposure (0x40 each), with
  // full light and divider 1, the common scale is 1.0; divider 2 makes it 2.0.
  picture.clockDivider = 1u + (registers_[sensor_reg::kClock] & sensor_bits::kClockDividerMask);
  // A slower pixel clock lengthens the exposure by the same factor: that is what clocking down
  // in the dark is for.
  double common = (lightPercent / 100.0) * (registers_[sensor_reg::kGain] / 64.0) *
                  (registers_[sensor_reg::kExposure] / 64.0) * picture.clockDivider;
  picture.scale[0] = common * (tintPercent[0] / 100.0) * registers_[sensor_reg::kRedGain] / 128.0;
  picture.scale[1] = common * (tintPercent[1] / 100.0);
  picture.scale[2] = common * (tintPercent[2] / 100.0) * registers_[sensor_reg::kBlueGain] / 128.0;
  // Brightness and hue are read as signed bytes, so 0xF0 means an offset of -16.
  picture.offset = static_cast<int8_t>(registers_[sensor_reg::kBrightness]);
  picture.contrast = registers_[sensor_reg::kContrast];
  picture.saturation = registers_[sensor_reg::kSaturation];
  picture.hue = static_cast<int8_t>(registers_[sensor_reg::kHue]);
  const uint8_t control = registers_[sensor_reg::kControl];
  picture.mirror = (control & sensor_bits::kMirror) != 0;
  picture.upsideDown = (control & sensor_bits::kUpsideDown) != 0;
  picture.chromaSwap = (control & sensor_bits::kChromaSwap) != 0;
  return picture;
}

}  // namespace camemu
