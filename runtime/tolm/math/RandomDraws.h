#pragma once
// Float draws over the subtractive generator.
#include <cstdint>

namespace Tolm {

class SubtractiveRandom;

// A draw (0 to 999,999,999) converted to float, times 1e-9 stored as a float
// (9.999999717180685e-10), multiplied in double precision: 0 for 0, never above 1.
float UnitFromDraw(int32_t drawn);
// UnitFromDraw of the generator's next draw.
float NextUnit(SubtractiveRandom& generator);
// low + u * (high - low) in double precision, u = NextUnit.
float NextInRange(SubtractiveRandom& generator, float low, float high);
// The same over the program's global generator; low (last error NotInitialized) without one.
float NextInRange(float low, float high);
// The program's global generator: the published random service's subtractive generator, null
// while none is published.
SubtractiveRandom* GetGlobalRandom();

}  // namespace Tolm
