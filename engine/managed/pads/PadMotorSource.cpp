#include "engine/managed/pads/PadMotorSource.h"

PadMotorSource::~PadMotorSource() = default;
