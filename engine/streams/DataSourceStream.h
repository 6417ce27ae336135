#pragma once
// A read-only byte stream over one object streamed by a data source through one of its archive
// stream readers: reads and skips go to the data source as they arrive, and closing ends the
// stream. Any failure the data source reports clears valid; reads then return 0.
#include <cstdint>

#include "engine/streams/ByteStream.h"

class DataSource;

class DataSourceStream : public ByteStream {
 public:
  static constexpr uint8_t kOpen = 0x1;
  static constexpr uint8_t kReading = 0x2;

  // source: null means the process-wide data source.
  explicit DataSourceStream(DataSource* source = nullptr);
  ~DataSourceStream() override;

  // Begins streaming the object named by the two handle words on a stream reader.
  bool OpenHandle(uint32_t first, uint32_t second, uint32_t readerIndex);

  bool Open(const OpenRequest*, uint32_t) override { return true; }
  void GetFileInfo(FileInfo*) override {}
  bool AtEnd() override { return position >= size; }
  bool ReadMark(Mark*) override { return false; }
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
  bool IsReading() override { return (streamFlags & kReading) != 0; }

  uint32_t GetPosition() const { return position; }
  uint32_t GetSize() const { return size; }
  bool IsOpen() const { return (streamFlags & kOpen) != 0; }

 protected:
  const char* StreamName() const override { return "DataSourceStream"; }

 private:
  DataSource* Source() const;

  DataSource* source;
  uint32_t handle[2] = {0, 0};
  uint8_t streamFlags = 0;
  uint32_t position = 0;
  uint32_t size = 0;
};
