// The image sensor behind the bridge: a register file on the bridge's serial bus, at its own device
// id. Its registers change the picture the way their names say; the register numbers are the
// sensor's map in device/README.md.
#pragma once

#include <array>
#include <cstdint>

#include "config.h"
#include "sensor_controls.h"

namespace camemu {

class Sensor {
 public:
  explicit Sensor(const EmulatorConfig& config);

  // Back to the reset values; the identification bytes come from the config.
  void Reset(const EmulatorConfig& config);
  uint8_t Read(uint8_t reg) const;
  // Writes of read-only registers are ignored; a soft reset clears the file.
  void Write(uint8_t reg, uint8_t value);

  // The picture in a scene lit at lightPercent, whose light has the colour tintPercent (red,
  // green, blue).
  SensorPicture Picture(uint32_t lightPercent,
                        const std::array<uint32_t, 3>& tintPercent = {100, 100, 100}) const;
  // The frame source reports each frame's mean luma: it is the lightness register, and auto
  // exposure moves the exposure register one step towards its target per frame.
  void EndFrame(uint8_t meanLuma);
  uint8_t deviceId() const { return deviceId_; }

 private:
  bool IsReadOnly(uint8_t reg) const;
  void LoadResetValues();

  std::array<uint8_t, 256> registers_{};
  uint8_t deviceId_ = 0;
  uint8_t versionRegister_ = 0;
  uint8_t version_ = 0;
  uint8_t minorRegister_ = 0;
  uint8_t minorVersion_ = 0;
};

}  // namespace camemu
