#pragma once
// Small shared records: counted records, shared-pointer pairs, read views over a buffer and the
// copy callbacks buffered streams move their data through.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Tolm {

// {value, size, count}: the owner frees the record when Release reports that the count reached 0.
struct RefCountedRecord {
  void* value = nullptr;
  uint32_t size = 0;
  std::atomic<uint32_t> count{0};

  void Init(void* v, uint32_t s) {
    value = v;
    size = s;
    count.store(0, std::memory_order_relaxed);
  }
  void AddRef() { count.fetch_add(1, std::memory_order_relaxed); }
  // True when this release took the count to 0. A release at 0 is refused (false) rather than
  // wrapping the count.
  bool Release();
};

// {object, pointer to a count}: copies add 1 to the shared count.
struct SharedPair {
  void* object = nullptr;
  std::atomic<uint32_t>* count = nullptr;

  SharedPair() = default;
  SharedPair(void* o, std::atomic<uint32_t>* c) : object(o), count(c) {}
  SharedPair(const SharedPair& other) : object(other.object), count(other.count) {
    if (count) count->fetch_add(1, std::memory_order_relaxed);
  }
  SharedPair& operator=(const SharedPair& other) {
    if (other.count) other.count->fetch_add(1, std::memory_order_relaxed);
    object = other.object;
    count = other.count;
    return *this;
  }
};

// {data, position, size}: reads copy min(requested, remaining) bytes and advance.
struct BufferView {
  const uint8_t* data = nullptr;
  size_t position = 0;
  size_t size = 0;

  BufferView() = default;
  BufferView(const void* d, size_t s) : data(static_cast<const uint8_t*>(d)), size(d ? s : 0) {}
  size_t Read(void* out, size_t requested);
  size_t GetRemaining() const { return size - position; }
};

// A copy callback moves `size` bytes between the stream's data and the record's context at the
// record's offset, advances the offset and returns the bytes handled. The record's limit bounds
// the context: a callback never touches context bytes at or past it.
struct CopyCallbackRecord;
using CopyCallback = size_t (*)(CopyCallbackRecord* record, void* data, size_t size);

struct CopyCallbackRecord {
  CopyCallback callback = nullptr;
  uint8_t* context = nullptr;
  size_t offset = 0;
  size_t limit = 0;   // bytes of the context
  uint8_t fill = 0;   // the byte FillCallback repeats

  size_t Call(void* data, size_t size) { return callback ? callback(this, data, size) : 0; }
};

// data -> context, one block copy.
size_t MemoryCopyCallback(CopyCallbackRecord* record, void* data, size_t size);
// data -> context and context -> data, one byte at a time (for device memory that takes no wide moves).
size_t ByteCopyToContextCallback(CopyCallbackRecord* record, void* data, size_t size);
size_t ByteCopyFromContextCallback(CopyCallbackRecord* record, void* data, size_t size);
// The record's fill byte repeated into the context; data is not read.
size_t FillCallback(CopyCallbackRecord* record, void* data, size_t size);

}  // namespace Tolm
