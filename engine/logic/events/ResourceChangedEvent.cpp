#include "engine/logic/events/ResourceChangedEvent.h"

#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"

namespace {
const EnumEntry kResourceGroupEntries[] = {MakeEnumEntry("RGT_Resource", 0), MakeEnumEntry("RGT_LoadUnit", 1),
                                           MakeEnumEntry("RGT_LoadSite", 2)};
const EnumDescriptor g_resourceGroupTypeEnum = MakeEnum("ResourceGroupType", kResourceGroupEntries);
}  // namespace

GLS_REGISTER_CLASS(ResourceChangedEvent, Object)
GLS_REGISTER_CLASS(ResourceChangingEvent, Object)
GLS_REGISTER_ENUM(g_resourceGroupTypeEnum)

static_assert(ResourceChangedEvent::kClassId == 0x90c968dfu);
static_assert(ResourceChangingEvent::kClassId == 0x32789da4u);

namespace {
template <typename T>
Object* CloneResourceNote(const T& source, Object* target) {
  T* copy = target ? dynamic_cast<T*>(target) : Tolm::New<T>(nullptr);
  if (!copy) return nullptr;
  CloneContext::RecordClone(&source, copy);
  CloneContext::CopyWeakRef(copy->Resource, source.Resource);
  return copy;
}
}  // namespace

bool ResourceChangedEvent::Serialize(Serializer& s) { return LogicStream::ObjectId(s, "Resource", Resource); }
Object* ResourceChangedEvent::Clone(Object* target) const { return CloneResourceNote(*this, target); }

bool ResourceChangingEvent::Serialize(Serializer& s) { return LogicStream::ObjectId(s, "Resource", Resource); }
Object* ResourceChangingEvent::Clone(Object* target) const { return CloneResourceNote(*this, target); }
