#include "engine/world/streaming/PortalLoadUnit.h"

#include <utility>

#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_CLASS(PortalLoadUnit, ManagedObject)
GLS_REGISTER_CLASS(FakeObjectPortalLoadUnit, PortalLoadUnit)

namespace {
constexpr uint32_t kMaxObjects = 1u << 20;
}

PortalLoadUnit::~PortalLoadUnit() { Objects.Reset(); }

bool PortalLoadUnit::SerializeProperties(BufferedReader& reader) {
  uint32_t division = 0, count = 0;
  if (!reader.ReadU32(division) || !reader.ReadU32(count)) return false;
  if (count > kMaxObjects || count > BinaryReader::BytesLeft(reader) / 4) return false;
  EngineArray<SharedPtr> objects;
  if (count && !objects.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr reference;
    if (!BinaryReader::ReadHandle(reference, reader, 0) || !objects.PushBack(reference)) return false;
  }
  DivisionID = division;
  std::swap(Objects, objects);
  return true;
}

Object* PortalLoadUnit::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<PortalLoadUnit*>(target) : static_cast<PortalLoadUnit*>(ObjectFactory::Create<PortalLoadUnit>(0, nullptr));
  if (!copy) return nullptr;
  ManagedObject::Clone(copy);
  copy->DivisionID = DivisionID;
  copy->Objects.Reset();
  for (const SharedPtr& object : Objects)
    if (SharedPtr* slot = copy->Objects.PushBack(SharedPtr())) CloneContext::CopyStrongRef(*slot, object);
  return copy;
}

void PortalLoadUnit::Finalize() {
  if (IsFinalized()) return;
  Objects.Reset();
  ManagedObject::Finalize();
}

Object* FakeObjectPortalLoadUnit::Clone(Object* target) const {
  Object* copy = target ? target : static_cast<Object*>(ObjectFactory::Create<FakeObjectPortalLoadUnit>(0, nullptr));
  return copy ? PortalLoadUnit::Clone(copy) : nullptr;
}
