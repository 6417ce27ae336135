#include "engine/data/access/DataAccess.h"

#include <new>

#include "engine/managed/CloneScope.h"
#include "engine/archives/ArchiveDataSource.h"
#include "engine/archives/BigFileReader.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/Diagnostics.h"
#include "engine/memory/FreeMemory.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/files/PathAlias.h"
#include "runtime/tolm/threads/Sync.h"

namespace {

const EnumEntry kResultEntries[] = {
    MakeEnumEntry("OR_SUCCESS", 0),
    MakeEnumEntry("OR_FAILED", 1),
    MakeEnumEntry("OR_INEXISTANT_KEY", 2),
    MakeEnumEntry("OR_UNABLE_TO_CONNECT", 3),
    MakeEnumEntry("OR_NOT_CONNECTED", 4),
    MakeEnumEntry("OR_NOT_ENOUGH_PRIVILEGES", 5),
    MakeEnumEntry("OR_RUNNING_OLD_VERSION", 6),
    MakeEnumEntry("OR_CONNECTION_LOST", 7),
    MakeEnumEntry("OR_INVALID_PASSWORD", 8),
    MakeEnumEntry("OR_UPGRADE_FAILED", 9),
    MakeEnumEntry("OR_MUST_RECONNECT", 10),
    MakeEnumEntry("OR_NEED_APPROVAL", 11),
    MakeEnumEntry("OR_CANCEL", 12),
};
const EnumDescriptor kErrorEnums[] = {MakeEnum("DataAccessErrors::OperationResult", kResultEntries)};

const EnumEntry kResolveEntries[] = {MakeEnumEntry("DA_RESOLVE_AUTORESOLVE", 0),
                                     MakeEnumEntry("DA_RESOLVE_ACCEPT_THEIRS", 1),
                                     MakeEnumEntry("DA_RESOLVE_ACCEPT_YOURS", 2)};
const EnumEntry kDiffEntries[] = {MakeEnumEntry("DA_DIFFTYPE_HAVE", 0), MakeEnumEntry("DA_DIFFTYPE_HEAD", 1),
                                  MakeEnumEntry("DA_DIFFTYPE_REVISIONNUMBER", 2)};
const EnumDescriptor kParamEnums[] = {MakeEnum("DataAccessParams::ResolveTypes", kResolveEntries),
                                      MakeEnum("DataAccessParams::DiffType", kDiffEntries)};

const EnumEntry kPriorityEntries[] = {MakeEnumEntry("DataStreaming_NormalPriority", 0),
                                      MakeEnumEntry("DataStreaming_HighPriority", 1),
                                      MakeEnumEntry("DataStreaming_NumberOfPriorities", 2)};
const EnumDescriptor g_dataStreamingPriorityEnum = MakeEnum("DataStreamingPriority", kPriorityEntries);

// Written at start-up and shutdown only; the lock keeps a reader from seeing half a copy.
char g_hostName[DataAccess::kHostNameSize] = "localhost";
Tolm::CriticalSection g_hostLock{Tolm::kDefaultSpinCount};

template <typename T>
Object* CloneHolder(const T* source, Object* target) {
  void* memory = target;
  if (!memory) memory = ClassDetail::AllocateObject(sizeof(T), alignof(T));
  if (!memory) return nullptr;
  if (target) target->~Object();
  auto* copy = ::new (memory) T();
  CloneContext::RecordClone(source, copy);
  return copy;
}

}  // namespace

GLS_REGISTER_CLASS(DataAccessErrors, Object, .enums = kErrorEnums, .enumCount = 1)
GLS_REGISTER_CLASS(DataAccessParams, Object, .enums = kParamEnums, .enumCount = 2)
GLS_REGISTER_ENUM(g_dataStreamingPriorityEnum)

Object* DataAccessErrors::Clone(Object* target) const { return CloneHolder(this, target); }
Object* DataAccessParams::Clone(Object* target) const {
  Object* copy = CloneHolder(this, target);
  if (copy) static_cast<DataAccessParams*>(copy)->readService = readService;
  return copy;
}

namespace DataAccess {

bool CreateDataSource(StreamReadService* service) {
  if (GetDataSource()) return true;
  Tolm::Allocator* heap = FreeMemory::SelectAllocator(sizeof(ArchiveDataSource), 8, FreeMemory::DefaultPool);
  ArchiveDataSource* source = Tolm::New<ArchiveDataSource>(heap, service);
  Detail::ExchangeDataSource(source);
  return source != nullptr;
}

void DestroyDataSource() {
  DataSource* source = Detail::ExchangeDataSource(nullptr);
  // The owner of the block is found from its address.
  Tolm::Delete(source);
}

const char* FormatArchiveName(const char* suffix) {
  char name[BigFileReader::kPathSize];
  if (!ArchiveDataSource::FormatArchiveFileName(suffix, name, sizeof(name))) return nullptr;
  return FormatTempString("%s", name);
}

void SetHostName(const char* text) {
  Tolm::ScopedLock guard(&g_hostLock);
  Tolm::BoundedCopy(g_hostName, text ? text : "", sizeof(g_hostName));
}

const char* GetHostName() { return g_hostName; }

void CloseDefaultByName() {
  if (DataSource* source = GetDataSource()) {
    uint32_t result = 0;
    source->CloseArchive(0, &result);
  }
}

bool Initialize(const DataAccessParams& params) {
  Tolm::MemoryTagScope scope(kInitScopeName);
  return CreateDataSource(params.readService);
}

void Shutdown() { DestroyDataSource(); }

}  // namespace DataAccess
