#include "engine/streams/DataSourceStream.h"

#include <cstring>

#include "engine/streams/DataSource.h"
#include "runtime/tolm/memory/Memory.h"

DataSourceStream::DataSourceStream(DataSource* dataSource) : source(dataSource) {}

DataSourceStream::~DataSourceStream() { Close(); }

DataSource* DataSourceStream::Source() const { return source ? source : GetDataSource(); }

bool DataSourceStream::OpenHandle(uint32_t first, uint32_t second, uint32_t readerIndex) {
  Close();
  streamFlags = kOpen | kReading;
  handle[0] = first;
  handle[1] = second;
  position = 0;
  size = 0;
  DataSource* dataSource = Source();
  bool failed = true;
  if (dataSource) size = dataSource->BeginStream(first, second, readerIndex, &failed);
  if (failed) {
    // Nothing was begun: there is no stream to end.
    streamFlags &= static_cast<uint8_t>(~kOpen);
    size = 0;
    valid = 0;
    return false;
  }
  return true;
}

uint32_t DataSourceStream::Read(void* destination, uint32_t n) {
  if (n == 0) return 0;
  DataSource* dataSource = Source();
  if (!IsOpen() || !valid || !dataSource) {
    valid = 0;
    std::memset(destination, 0, n);
    return 0;
  }
  // A view of the caller's memory; the data source may still give it storage of its own.
  BigEngineArray<uint8_t> array;
  array.SetBuffer(static_cast<uint8_t*>(destination), 0, n, false, false);
  bool failed = true;
  dataSource->StreamRead(handle[0], handle[1], position, n, &array, &failed);
  const bool whole = !failed && array.Count() == n;
  if (whole && array.Data() != destination) std::memcpy(destination, array.Data(), n);
  // Storage the data source put in place of the view is freed with the array.
  if (!whole) {
    valid = 0;
    std::memset(destination, 0, n);
    return 0;
  }
  position += n;
  return n;
}

bool DataSourceStream::ReadU64(uint64_t* value) {
  uint64_t v = 0;
  const bool ok = Read(&v, 8) == 8;
  *value = IsSwapped() ? ByteSwap::Swap64(v) : v;
  return ok;
}

bool DataSourceStream::ReadU32(uint32_t* value) {
  uint32_t v = 0;
  const bool ok = Read(&v, 4) == 4;
  *value = IsSwapped() ? ByteSwap::Swap32(v) : v;
  return ok;
}

bool DataSourceStream::ReadU16(uint16_t* value) {
  uint16_t v = 0;
  const bool ok = Read(&v, 2) == 2;
  *value = IsSwapped() ? ByteSwap::Swap16(v) : v;
  return ok;
}

bool DataSourceStream::ReadU8(uint8_t* value) {
  uint8_t v = 0;
  const bool ok = Read(&v, 1) == 1;
  *value = v;
  return ok;
}

bool DataSourceStream::Skip(uint32_t n) {
  DataSource* dataSource = Source();
  if (!IsOpen() || !valid || !dataSource) {
    valid = 0;
    return false;
  }
  bool failed = true;
  dataSource->StreamSkip(handle[0], handle[1], position, n, &failed);
  if (failed) {
    valid = 0;
    return false;
  }
  position += n;
  return true;
}

void DataSourceStream::Close() {
  if (!IsOpen()) return;
  Flush();
  uint32_t out = 0;
  if (DataSource* dataSource = Source()) dataSource->EndStream(handle[0], handle[1], &out);
  streamFlags &= static_cast<uint8_t>(~kOpen);
}
