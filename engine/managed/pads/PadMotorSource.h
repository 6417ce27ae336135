#pragma once
// What a pad hands the force-feedback effect of an input device: a motor level the device reads
// for as long as the effect runs. Declared with the object layer so the input-device layer above
// can take it; the pads keep one PadMotorLevel per motor.
#include <cstdint>

class PadMotorSource {
 public:
  virtual ~PadMotorSource();
  virtual float GetLevel(float argument) const = 0;
  virtual float GetMaximum() const = 0;
  // Called by a device when its effect starts and when it stops.
  virtual void OnStart() = 0;
  virtual void OnStop() = 0;
};

// A fixed level written by the pad device every frame.
class PadMotorLevel final : public PadMotorSource {
 public:
  float GetLevel(float) const override { return level; }
  float GetMaximum() const override { return 3.4028235e38f; }
  void OnStart() override {}
  void OnStop() override {}

  float level = 0.0f;
};
