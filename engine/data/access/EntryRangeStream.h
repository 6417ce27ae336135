#pragma once
// A reading byte stream over one archive entry whose data is a sequence of encoded blocks, each a
// u32 decoded size followed by the packed bytes (the compressed stream's buffer form). Raw bytes
// are fetched from the data source in chunks of up to 1 MiB, only when less than 512 KiB of them
// are left; blocks are decoded one at a time into a window that reads take from.
//
// The entry is untrusted: a block whose decoded size is over the window, that does not decode, or
// that runs past the entry's end turns the stream corrupt (sticky; reads then fail and leave
// zeroes). Writes and marks are not supported.
#include <cstdint>

#include "engine/streams/ByteStream.h"
#include "system/arrays/EngineArray.h"

class DataSource;

class EntryRangeStream : public ByteStream {
 public:
  static constexpr uint32_t kWindowBytes = 0x100000;   // decoded bytes held at most
  static constexpr uint32_t kRawBytes = 0x108000;      // raw buffer reserve
  static constexpr uint32_t kFetchBelow = 0x80000;     // fetch more raw bytes below this many
  static constexpr uint32_t kPieceBytes = 0x80000;     // reads and skips move at most this at once

  // Reads entry entryId of archive archiveId through the source (null: the process-wide one).
  EntryRangeStream(uint32_t archiveId, uint32_t entryId, DataSource* source = nullptr);
  ~EntryRangeStream() override;
  // From the general heap; null when out of memory.
  static EntryRangeStream* Create(uint32_t archiveId, uint32_t entryId, DataSource* source = nullptr);

  bool Open(const OpenRequest*, uint32_t) override { return false; }
  void GetFileInfo(FileInfo* info) override;
  bool AtEnd() override;
  bool ReadMark(Mark* mark) override;
  bool ReadU64(uint64_t* value) override;
  bool ReadU32(uint32_t* value) override;
  bool ReadU16(uint16_t* value) override;
  bool ReadU8(uint8_t* value) override;
  uint32_t Read(void* destination, uint32_t n) override;
  bool WriteMark(Mark) override { return false; }
  bool WriteU64(uint32_t, uint32_t) override { return false; }
  bool WriteU32(uint32_t) override { return false; }
  bool WriteU16(uint16_t) override { return false; }
  bool WriteU8(uint8_t) override { return false; }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  bool Skip(uint32_t n) override;
  Mark CreateMark() override { return nullptr; }
  bool SeekToMark(Mark) override { return false; }
  void ReleaseMark(Mark) override {}
  void ReturnFromMark() override {}
  uint32_t DistanceFromMark(Mark) override { return 0; }
  void Flush() override {}
  void SetOption(uint32_t) override {}
  void Close() override;
  bool IsReading() override { return true; }

  // Decoded bytes handed out so far.
  uint64_t GetPosition() const { return m_position; }
  uint32_t GetFetchOffset() const { return m_fetchOffset; }

 protected:
  const char* StreamName() const override { return "EntryRangeStream"; }

 private:
  // Decodes blocks until at least `need` (at most kPieceBytes) decoded bytes are unread; false
  // at the end of the entry or when the stream turned corrupt.
  bool Fill(uint32_t need);
  bool FetchRaw();
  uint32_t Unread() const { return m_window.Count() - m_windowPos; }
  // Moves n decoded bytes out (destination null: skipped); fails the whole transfer when the
  // entry cannot supply them.
  bool Transfer(uint8_t* destination, uint32_t n);

  DataSource* m_source;
  uint32_t m_archiveId;
  uint32_t m_entryId;
  uint32_t m_entrySize = 0;
  uint32_t m_fetchOffset = 0;
  BigEngineArray<uint8_t> m_window;
  uint32_t m_windowPos = 0;
  BigEngineArray<uint8_t> m_raw;
  uint32_t m_rawPos = 0;
  uint64_t m_position = 0;
};
