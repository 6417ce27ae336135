#include "engine/managed/properties/ObjectPropertyOverrider.h"

#include <cstddef>

#include "engine/managed/CloneScope.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/managed/properties/PropertyModifier.h"
#include "engine/streams/BufferedReader.h"

namespace {
constexpr uint32_t kMaxStoredModifiers = 16383;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kOverriderProperties[] = {
    MakeProperty(0x1 | 0x4000, "ModifiedProperties", PropertyModifier::kClassId,
                 TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr), offsetof(ObjectPropertyOverrider, modifiers)),
};
#pragma GCC diagnostic pop

uint32_t NameId(const char* name) { return name ? StringId(name) : 0; }
}  // namespace

GLS_REGISTER_CLASS(ObjectPropertyOverrider, Object, .properties = PropertyTable(kOverriderProperties))

static_assert(ObjectPropertyOverrider::kClassId == 0x68715B2Fu);

ObjectPropertyOverrider::~ObjectPropertyOverrider() { DeleteModifiers(); }

void ObjectPropertyOverrider::DeleteModifiers() { modifiers.DeleteAll(); }

void ObjectPropertyOverrider::Finalize() {
  for (PropertyModifier* modifier : modifiers)
    if (modifier) modifier->Finalize();
}

bool ObjectPropertyOverrider::SerializeProperties(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // Every entry takes at least its class id.
  if (count > kMaxStoredModifiers || static_cast<uint64_t>(count) * 4 > EngineText::BytesLeft(reader)) return false;
  DeleteModifiers();
  if (!EngineText::ResizeForLoad(modifiers, count, nullptr)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Object* object = nullptr;
    const bool ok = ObjectPointerRead::ReadOwned(reader, PropertyModifier::kClassId, object);
    modifiers[i] = dynamic_cast<PropertyModifier*>(object);
    if (object && !modifiers[i]) {
      ObjectPointerRead::Destroy(object);
      return false;
    }
    if (!ok) return false;
  }
  return true;
}

Object* ObjectPropertyOverrider::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<ObjectPropertyOverrider*>(target)
                      : static_cast<ObjectPropertyOverrider*>(ClassDetail::CreateObject<ObjectPropertyOverrider>(0, nullptr));
  CloneContext::RecordClone(this, copy);
  if (!copy || copy == this) return copy;
  copy->DeleteModifiers();
  const uint32_t n = modifiers.Count();
  if (copy->modifiers.Resize(n, static_cast<PropertyModifier*>(nullptr))) {
    for (uint32_t i = 0; i < n; ++i)
      copy->modifiers[i] = modifiers[i] ? static_cast<PropertyModifier*>(modifiers[i]->Clone(nullptr)) : nullptr;
  }
  return copy;
}

PropertyModifier* ObjectPropertyOverrider::FindModifier(uint32_t key) const {
  for (PropertyModifier* modifier : modifiers)
    if (modifier && modifier->key == key) return modifier;
  return nullptr;
}

PropertyModifier* ObjectPropertyOverrider::FindModifierByName(const char* name) const {
  return FindModifier(NameId(name));
}

void ObjectPropertyOverrider::CollectModifiers(EngineArray<PropertyModifier*>& out, uint32_t key) const {
  for (PropertyModifier* modifier : modifiers)
    if (modifier && modifier->key == key) out.PushBack(modifier);
}

void ObjectPropertyOverrider::CollectModifiersByName(EngineArray<PropertyModifier*>& out, const char* name) const {
  CollectModifiers(out, NameId(name));
}

void ObjectPropertyOverrider::ResolveModifiers(Object* target) {
  for (PropertyModifier* modifier : modifiers)
    if (modifier) modifier->Resolve(target);
}

void ObjectPropertyOverrider::ReleaseModifierResults() {
  for (PropertyModifier* modifier : modifiers)
    if (modifier) modifier->ReleaseResults();
}
