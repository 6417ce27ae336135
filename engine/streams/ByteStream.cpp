#include "engine/streams/ByteStream.h"

#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/system/Settings.h"

ByteStream::~ByteStream() = default;

void ByteStream::GetSizes(uint32_t* data, uint32_t* stored) {
  if (data) *data = dataSize;
  if (stored) *stored = storedSize;
}

bool ByteStream::IsValid() { return valid != 0; }

bool ByteStream::MarkCorrupt(const char* what, uint64_t offset) {
  valid = 0;
  if (!corrupt) {
    corrupt = 1;
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "%s: %s at offset %llu\n", StreamName(), what,
                        static_cast<unsigned long long>(offset));
  }
  Tolm::SetLastError(Tolm::Corrupted);
  return false;
}

uint32_t OpenRequest::s_DefaultValue = 0;

void OpenRequest::Init(uint32_t value) {
  path = nullptr;
  name = nullptr;
  defaultValue = s_DefaultValue;
  for (uint32_t& v : accessValues) v = kUnset;
  callerValue = value;
  openAtOnce = 0;
  for (uint32_t& v : moreAccessValues) v = kUnset;
}
