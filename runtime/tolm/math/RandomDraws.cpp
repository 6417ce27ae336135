#include "runtime/tolm/math/RandomDraws.h"

#include "runtime/tolm/math/Random.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

float UnitFromDraw(int32_t drawn) {
  constexpr float kScale = 1e-9f;  // 9.999999717180685e-10
  return static_cast<float>(static_cast<double>(static_cast<float>(drawn)) * static_cast<double>(kScale));
}

float NextUnit(SubtractiveRandom& generator) { return UnitFromDraw(generator.Next()); }

float NextInRange(SubtractiveRandom& generator, float low, float high) {
  const double u = NextUnit(generator);
  return static_cast<float>(static_cast<double>(low) + u * (static_cast<double>(high) - static_cast<double>(low)));
}

SubtractiveRandom* GetGlobalRandom() {
  RandomService* service = GetRandomService();
  return service ? &service->subtractive : nullptr;
}

float NextInRange(float low, float high) {
  SubtractiveRandom* generator = GetGlobalRandom();
  if (!generator) {
    SetLastError(NotInitialized);
    return low;
  }
  return NextInRange(*generator, low, high);
}

}  // namespace Tolm
