#pragma once
// Value conversion between kinds (TypeDescriptor::ConvertValue, CanConvert and Convert are
// declared with the other descriptor operations). The serializer builds its conversions of
// stored properties on these.
#include "engine/managed/TypeDescriptor.h"
