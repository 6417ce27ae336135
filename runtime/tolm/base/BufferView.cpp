#include "runtime/tolm/base/BufferView.h"

#include <cstring>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {

bool RefCountedRecord::Release() {
  uint32_t current = count.load(std::memory_order_relaxed);
  do {
    if (current == 0) {
      SetLastError(OutOfRange);
      return false;
    }
  } while (!count.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel));
  return current == 1;
}

size_t BufferView::Read(void* out, size_t requested) {
  const size_t remaining = size - position;
  const size_t n = requested < remaining ? requested : remaining;
  if (n == 0) return 0;
  if (!out) {
    SetLastError(BadParameter);
    return 0;
  }
  std::memcpy(out, data + position, n);
  position += n;
  return n;
}

namespace {
// Bytes a callback may handle: what the caller asked, clipped to the room left in the context.
size_t Room(const CopyCallbackRecord* record, size_t size) {
  if (!record->context || record->offset >= record->limit) return 0;
  const size_t room = record->limit - record->offset;
  return size < room ? size : room;
}
}  // namespace

size_t MemoryCopyCallback(CopyCallbackRecord* record, void* data, size_t size) {
  if (!record || (!data && size)) return 0;
  const size_t n = Room(record, size);
  if (n) std::memcpy(record->context + record->offset, data, n);
  record->offset += n;
  return n;
}

size_t ByteCopyToContextCallback(CopyCallbackRecord* record, void* data, size_t size) {
  if (!record || (!data && size)) return 0;
  const size_t n = Room(record, size);
  volatile uint8_t* dst = record->context + record->offset;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  record->offset += n;
  return n;
}

size_t ByteCopyFromContextCallback(CopyCallbackRecord* record, void* data, size_t size) {
  if (!record || (!data && size)) return 0;
  const size_t n = Room(record, size);
  const volatile uint8_t* src = record->context + record->offset;
  uint8_t* dst = static_cast<uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  record->offset += n;
  return n;
}

size_t FillCallback(CopyCallbackRecord* record, void*, size_t size) {
  if (!record) return 0;
  const size_t n = Room(record, size);
  if (n) std::memset(record->context + record->offset, record->fill, n);
  record->offset += n;
  return n;
}

}  // namespace Tolm
