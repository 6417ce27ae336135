#pragma once
// Shared fixtures of the stream tests: an in-memory data source for memory streams, a writer
// that collects a block stream's bytes, a counter of debug-output lines, and a seeded mutator.
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/streams/BinaryStream.h"
#include "engine/streams/DataSource.h"
#include "engine/streams/MemoryStream.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"

namespace StreamTest {

using Bytes = std::vector<uint8_t>;

// Serves items by id as fresh raw blocks; installed for the lifetime of the object.
class ItemSource final : public DataSource {
 public:
  ItemSource() : m_scope(this) {}

  uint32_t Add(const Bytes& bytes) {
    m_items[++m_next] = bytes;
    return m_next;
  }
  bool ReadObject(uint32_t id, uint8_t** data, uint32_t* size) override {
    auto it = m_items.find(id);
    if (it == m_items.end()) return false;
    *size = static_cast<uint32_t>(it->second.size());
    *data = static_cast<uint8_t*>(Tolm::MemAlloc(it->second.empty() ? 1 : it->second.size()));
    if (!*data) return false;
    if (*size) memcpy(*data, it->second.data(), *size);
    return true;
  }

 private:
  std::map<uint32_t, Bytes> m_items;
  uint32_t m_next = 0;
  ScopedDataSource m_scope;
};

inline Bytes Written(const MemoryStream& stream) {
  return Bytes(stream.GetStart(), stream.GetStart() + stream.GetOffset());
}

// Runs the writer on a block stream over a writing memory stream; returns the bytes.
template <typename Fn>
Bytes WriteBlocks(Fn&& writer, uint16_t version = SerializationStream::kCurrentVersion) {
  BinaryStream stream;
  MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, true);
  stream.SetByteStream(memory, true);
  stream.version = version;
  writer(stream);
  return Written(*memory);
}

// A block stream reading the bytes (owned memory stream over an item of the source).
struct Reader {
  Reader(ItemSource& source, const Bytes& bytes, uint16_t version = SerializationStream::kCurrentVersion) {
    memory = Tolm::New<MemoryStream>(nullptr, source.Add(bytes), false);
    stream.SetByteStream(memory, true);
    stream.version = version;
  }
  BinaryStream stream;
  MemoryStream* memory;
};

// Counts debug-output lines that contain a word (one output for the whole process). Engine
// threads log too, so the lines are kept under a lock.
class OutputCounter {
 public:
  static OutputCounter& Get() {
    static OutputCounter counter;
    return counter;
  }
  uint32_t Count(const char* word) const {
    std::lock_guard<std::mutex> hold(m_lock);
    uint32_t n = 0;
    for (const std::string& line : m_lines)
      if (line.find(word) != std::string::npos) ++n;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
  }

 private:
  OutputCounter() { Tolm::Debug::AddOutput(Tolm::Debug::MakeOutput(&OutputCounter::Collect, this)); }
  static void Collect(void* context, uint32_t, const char* text) {
    auto* self = static_cast<OutputCounter*>(context);
    std::lock_guard<std::mutex> hold(self->m_lock);
    self->m_lines.emplace_back(text ? text : "");
  }
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// One seeded damage of a valid stream: byte flips, a truncation, or a rewritten 32-bit field.
inline Bytes Mutate(const Bytes& valid, std::mt19937& rng) {
  Bytes bytes = valid;
  if (bytes.empty()) return bytes;
  switch (rng() % 4) {
    case 0: {
      uint32_t flips = 1 + rng() % 4;
      for (uint32_t i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      break;
    }
    case 1:
      bytes.resize(rng() % bytes.size());
      break;
    case 2: {
      if (bytes.size() < 4) break;
      size_t at = rng() % (bytes.size() - 3);
      static const uint32_t kValues[] = {0, 1, 3, 4, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFu, 0x10000};
      uint32_t v = rng() % 2 ? kValues[rng() % 9] : static_cast<uint32_t>(rng());
      memcpy(bytes.data() + at, &v, 4);
      break;
    }
    default:
      bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
      break;
  }
  return bytes;
}

}  // namespace StreamTest
