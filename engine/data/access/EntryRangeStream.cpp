#include "engine/data/access/EntryRangeStream.h"

#include <cstring>

#include "engine/streams/CompressedStream.h"
#include "engine/streams/DataSource.h"
#include "runtime/tolm/memory/Memory.h"

EntryRangeStream::EntryRangeStream(uint32_t archiveId, uint32_t entryId, DataSource* source)
    : m_source(source ? source : GetDataSource()), m_archiveId(archiveId), m_entryId(entryId) {
  if (m_source) m_entrySize = m_source->GetArchiveObjectSize(archiveId, entryId);
  storedSize = m_entrySize;
  if (!m_source || !m_window.Reserve(kWindowBytes) || !m_raw.Reserve(kRawBytes))
    MarkCorrupt("no data source or no memory for the buffers", 0);
}

EntryRangeStream::~EntryRangeStream() { Close(); }

EntryRangeStream* EntryRangeStream::Create(uint32_t archiveId, uint32_t entryId, DataSource* source) {
  return Tolm::New<EntryRangeStream>(nullptr, archiveId, entryId, source);
}

void EntryRangeStream::GetFileInfo(FileInfo* info) {
  if (info) *info = FileInfo{};
}

void EntryRangeStream::Close() {
  m_window.Free();
  m_raw.Free();
  m_windowPos = m_rawPos = 0;
}

bool EntryRangeStream::AtEnd() {
  return Unread() == 0 && m_rawPos >= m_raw.Count() && m_fetchOffset >= m_entrySize;
}

bool EntryRangeStream::FetchRaw() {
  const uint32_t left = m_raw.Count() - m_rawPos;
  if (left >= kFetchBelow || m_fetchOffset >= m_entrySize) return true;
  if (left && m_rawPos) std::memmove(m_raw.Data(), m_raw.Data() + m_rawPos, left);
  m_raw.SetCount(left);
  m_rawPos = 0;
  // Up to the raw buffer's whole reserve, so that a block of a full window that did not pack
  // (its encoded form a little larger than the window) still fits.
  const uint32_t room = kRawBytes - left;
  const uint32_t want = room < m_entrySize - m_fetchOffset ? room : m_entrySize - m_fetchOffset;
  if (!m_raw.Resize(left + want)) return MarkCorrupt("no memory for raw bytes", m_position);
  const uint32_t got =
      m_source->ReadArchiveObjectRange(m_archiveId, m_entryId, m_fetchOffset, want, m_raw.Data() + left);
  if (got > want) return MarkCorrupt("the data source returned more than asked", m_position);
  m_raw.SetCount(left + got);
  m_fetchOffset += got;
  if (got == 0 && want != 0) return MarkCorrupt("the entry could not be read", m_position);
  return true;
}

bool EntryRangeStream::Fill(uint32_t need) {
  if (IsCorrupt()) return false;
  while (Unread() < need) {
    // The unread decoded bytes move to the window's start.
    const uint32_t unread = Unread();
    if (unread && m_windowPos) std::memmove(m_window.Data(), m_window.Data() + m_windowPos, unread);
    m_window.SetCount(unread);
    m_windowPos = 0;
    if (!FetchRaw()) return false;
    const uint32_t left = m_raw.Count() - m_rawPos;
    if (left == 0) return false;  // end of the entry
    uint32_t decoded = 0;
    if (left < 4) return MarkCorrupt("block header cut short", m_position);
    std::memcpy(&decoded, m_raw.Data() + m_rawPos, 4);
    if (decoded > kWindowBytes - unread) return MarkCorrupt("block larger than the window", m_position);
    uint32_t consumed = 0;
    if (!CompressedStream::DecompressAppend(m_window, m_raw.Data() + m_rawPos, left, &consumed) || consumed == 0 ||
        consumed > left)
      return MarkCorrupt("block does not decode", m_position);
    if (m_window.Count() - unread != decoded) return MarkCorrupt("block decoded to another size", m_position);
    m_rawPos += consumed;
  }
  return true;
}

bool EntryRangeStream::Transfer(uint8_t* destination, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    const uint32_t piece = n - done < kPieceBytes ? n - done : kPieceBytes;
    if (Unread() == 0 && !Fill(1)) {
      if (!IsCorrupt()) MarkCorrupt("read past the end of the entry", m_position);
      if (destination) std::memset(destination, 0, n);
      return false;
    }
    const uint32_t take = Unread() < piece ? Unread() : piece;
    if (destination) std::memcpy(destination + done, m_window.Data() + m_windowPos, take);
    m_windowPos += take;
    done += take;
  }
  m_position += n;
  return true;
}

uint32_t EntryRangeStream::Read(void* destination, uint32_t n) {
  if (!destination && n) return 0;
  if (IsCorrupt()) {
    if (n) std::memset(destination, 0, n);
    return 0;
  }
  return Transfer(static_cast<uint8_t*>(destination), n) ? n : 0;
}

bool EntryRangeStream::Skip(uint32_t n) { return !IsCorrupt() && Transfer(nullptr, n); }

bool EntryRangeStream::ReadMark(Mark* mark) {
  if (mark) *mark = nullptr;
  return MarkCorrupt("marks are not supported", m_position);
}

bool EntryRangeStream::ReadU8(uint8_t* value) { return Read(value, 1) == 1; }

bool EntryRangeStream::ReadU16(uint16_t* value) {
  if (Read(value, 2) != 2) return false;
  if (IsSwapped()) *value = ByteSwap::Swap16(*value);
  return true;
}

bool EntryRangeStream::ReadU32(uint32_t* value) {
  if (Read(value, 4) != 4) return false;
  if (IsSwapped()) *value = ByteSwap::Swap32(*value);
  return true;
}

bool EntryRangeStream::ReadU64(uint64_t* value) {
  if (Read(value, 8) != 8) return false;
  if (IsSwapped()) *value = ByteSwap::Swap64(*value);
  return true;
}
