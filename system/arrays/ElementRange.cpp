#include "system/arrays/ElementRange.h"

#include <cstring>

#include "runtime/tolm/memory/Memory.h"

OwnedBlock::OwnedBlock(const OwnedBlock& other) {
  if (other.m_block) Assign(other.m_block, other.m_size);
}

OwnedBlock& OwnedBlock::operator=(const OwnedBlock& other) {
  if (this == &other) return *this;
  if (!other.m_block) {
    Release();
    return *this;
  }
  Assign(other.m_block, other.m_size);
  return *this;
}

OwnedBlock& OwnedBlock::operator=(OwnedBlock&& other) noexcept {
  if (this != &other) {
    Release();
    m_block = other.m_block;
    m_size = other.m_size;
    other.m_block = nullptr;
    other.m_size = 0;
  }
  return *this;
}

bool OwnedBlock::Assign(const void* bytes, size_t size, Tolm::Allocator* heap) {
  // The new block is filled before the old one goes, so bytes may point into it.
  void* block = Tolm::MemAlloc(size ? size : 1, heap);
  if (!block) return false;
  if (size) std::memcpy(block, bytes, size);
  Release();
  m_block = block;
  m_size = size;
  return true;
}

bool OwnedBlock::AssignText(const char* text, Tolm::Allocator* heap) {
  if (!text) {
    Release();
    return true;
  }
  return Assign(text, std::strlen(text) + 1, heap);
}

void OwnedBlock::Release() {
  if (m_block) Tolm::MemFree(m_block);
  m_block = nullptr;
  m_size = 0;
}
