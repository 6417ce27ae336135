#include "engine/streams/DataSource.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<DataSource*> g_dataSource{nullptr};
}  // namespace

DataSource* GetDataSource() { return g_dataSource.load(std::memory_order_acquire); }
DataSource* SetDataSource(DataSource* source) { return g_dataSource.exchange(source, std::memory_order_acq_rel); }

bool Equal16(const void* a, const void* b) { return std::memcmp(a, b, 16) == 0; }

DataSource::DataSource() { handles.Reserve(kReservedHandles); }

DataSource::~DataSource() {
  handleLock.Destroy();
  handles.Reset();
}

// The refusing bodies: a source that stores nothing has nothing to give.
void DataSource::OpenArchive(const char*, uint32_t* out) {
  if (out) *out = 0;
}
void DataSource::OpenDefaultArchive(uint32_t* out) {
  if (out) *out = 0;
}
void DataSource::CloseArchive(uint32_t, uint32_t* out) {
  if (out) *out = 0;
}
void DataSource::CloseCurrentArchive(uint32_t* out) {
  if (out) *out = 0;
}
bool DataSource::Accepts(uint32_t) { return false; }
void DataSource::Notify(uint32_t) {}
void DataSource::NotifyPair(uint32_t, uint32_t) {}
void DataSource::GetFileInfo(FileInfo*) {}
bool DataSource::ReadObject(uint32_t, uint8_t** buffer, uint32_t* size) {
  if (buffer) *buffer = nullptr;
  if (size) *size = 0;
  return false;
}
bool DataSource::FileExists(const char*) { return false; }
bool DataSource::HasObject(uint32_t) { return false; }
bool DataSource::IsArchiveAvailable(const char*) { return false; }
bool DataSource::MountArchive(uint32_t, const char*) { return false; }
bool DataSource::MountArchiveOnMedium(uint32_t, const char*, Medium*) { return false; }
void DataSource::UnmountArchive(uint32_t) {}
bool DataSource::ArchiveHasObject(uint32_t, uint32_t) { return false; }
uint8_t* DataSource::ReadArchiveObject(uint32_t, uint32_t, uint32_t* size) {
  if (size) *size = 0;
  return nullptr;
}
uint32_t DataSource::ReadArchiveObjectRange(uint32_t, uint32_t, uint32_t, uint32_t, void*) { return 0; }
bool DataSource::GetArchiveDescriptionValue(uint32_t, uint32_t, uint32_t* out) {
  if (out) *out = 0;
  return false;
}
uint32_t DataSource::GetArchiveObjectSize(uint32_t, uint32_t) { return 0; }
uint32_t DataSource::BeginStream(uint32_t, uint32_t, uint32_t, bool* failed) {
  if (failed) *failed = true;
  return 0;
}
void DataSource::StreamRead(uint32_t, uint32_t, uint32_t, uint32_t, BigEngineArray<uint8_t>*, bool* failed) {
  if (failed) *failed = true;
}
void DataSource::StreamSkip(uint32_t, uint32_t, uint32_t, uint32_t, bool* failed) {
  if (failed) *failed = true;
}
void DataSource::EndStream(uint32_t, uint32_t, uint32_t* out) {
  if (out) *out = 0;
}
bool DataSource::PrefetchObject(uint32_t, uint32_t, uint32_t) { return false; }
void DataSource::EndPrefetch(uint32_t, uint32_t, uint32_t) {}
