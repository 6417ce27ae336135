#include "engine/managed/PadMotorSource.h"

PadMotorSource::~PadMotorSource() = default;
