#pragma once
// Shared fixtures of the archive tests: file bytes in and out, little-endian patches, and the
// layout positions of an archive written by ArchiveWriter.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/archives/Archive.h"
#include "tests/common/TempFolder.h"

namespace ArchiveTest {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t GetU32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}
inline uint64_t GetU64(const Bytes& b, size_t at) { return GetU32(b, at) | (uint64_t{GetU32(b, at + 4)} << 32); }
inline void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(Bytes& b, size_t at, uint64_t v) {
  PutU32(b, at, static_cast<uint32_t>(v));
  PutU32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Positions of the structures of an archive, taken from its bytes.
struct Layout {
  uint64_t dataHeader = 0;
  std::vector<uint64_t> descriptors;  // in chain order
  uint32_t tableCount = 0;

  explicit Layout(const Bytes& b) {
    dataHeader = GetU64(b, 13);
    tableCount = GetU32(b, dataHeader + 28);
    uint64_t at = GetU64(b, dataHeader + 32);
    for (uint32_t t = 0; t < tableCount; ++t) {
      descriptors.push_back(at);
      at = GetU64(b, at + 16);
    }
  }
  // Position of record j of table t.
  uint64_t Record(const Bytes& b, uint32_t t, uint32_t j) const {
    return GetU64(b, descriptors.at(t) + 8) + uint64_t{j} * Archive::kEntryRecordSize;
  }
};

// An anonymous in-memory file holding the bytes, for readers that take a descriptor.
inline int MemoryFile(const Bytes& bytes) {
  int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!bytes.empty() && ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

}  // namespace ArchiveTest
