#pragma once
// Points "game:" at a private temporary folder for one test: the start-up alias is taken out and
// put back afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <cstdint>
#include <vector>

#include "engine/archives/ArchiveWriter.h"
#include "runtime/tolm/files/DiskDevice.h"
#include "runtime/tolm/files/PathAlias.h"
#include "tests/common/TempFolder.h"

class GameFolder {
 public:
  GameFolder() {
    m_fs = Tolm::GetFileSystem();
    auto* disk = dynamic_cast<Tolm::StartUpDiskDevice*>(Tolm::GetDiskDevice());
    if (disk && disk->IsAliasRegistered(0)) {
      m_original = const_cast<Tolm::Alias*>(disk->GetAlias(0));
      m_fs->UnregisterAlias(m_original);
    }
    m_ok = m_folder.Ok() && m_alias.Set("game:", (m_folder.Path() + "/").c_str());
  }
  ~GameFolder() {
    if (m_alias.IsRegistered()) m_fs->UnregisterAlias(&m_alias);
    if (m_original) m_fs->RegisterAlias(m_original);
  }
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  bool ok() const { return m_ok; }
  const std::string& path() const { return m_folder.Path(); }
  std::string File(const std::string& name) const { return m_folder.File(name); }

 private:
  TempFolder m_folder{"gamefile"};  // removed after the alias to it is gone
  Tolm::FileSystem* m_fs = nullptr;
  Tolm::Alias* m_original = nullptr;
  Tolm::PathAlias m_alias;
  bool m_ok = false;
};

struct TestEntry {
  uint32_t id;
  std::vector<uint8_t> data;  // empty: a slot without data
};

// Bytes that tell their entry and position apart.
inline std::vector<uint8_t> Pattern(uint32_t seed, size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

inline bool WriteTestArchive(const std::string& diskPath, const std::vector<TestEntry>& entries) {
  ArchiveWriter writer;
  if (!writer.Open(diskPath.c_str())) return false;
  for (const TestEntry& e : entries) {
    const bool ok = e.data.empty() ? writer.AddEmptySlot(e.id)
                                   : writer.AddEntry(e.id, e.data.data(), static_cast<uint32_t>(e.data.size()));
    if (!ok) return false;
  }
  return writer.Finish();
}
