#include "engine/core/game/GameUserVariables.h"

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_CLASS(VariableTypeBase, ManagedObject, .flags = ClassFlag::Abstract)
GLS_REGISTER_CLASS(BooleanVariable, VariableTypeBase)
GLS_REGISTER_CLASS(IntegerVariable, VariableTypeBase)
GLS_REGISTER_CLASS(FloatVariable, VariableTypeBase)

static_assert(VariableTypeBase::kClassId == 0xDB1FEF70u && BooleanVariable::kClassId == 0xB022E986u &&
              IntegerVariable::kClassId == 0x26CD2538u && FloatVariable::kClassId == 0x3F1B8CA6u);

namespace {

template <typename T>
T* CopyOf(const T& source, Object* target) {
  T* copy = target ? dynamic_cast<T*>(target) : static_cast<T*>(ClassDetail::CreateObject<T>(0, nullptr));
  if (!copy || copy == &source) return copy;
  source.ManagedObject::Clone(copy);
  copy->VariableID = source.VariableID;
  copy->Value = source.Value;
  return copy;
}

}  // namespace

bool BooleanVariable::SerializeProperties(BufferedReader& reader) {
  return reader.ReadU32(VariableID) && reader.ReadBool(Value);
}
Object* BooleanVariable::Clone(Object* target) const { return CopyOf(*this, target); }

bool IntegerVariable::SerializeProperties(BufferedReader& reader) {
  return reader.ReadU32(VariableID) && reader.Read(&Value, 4, 1, 1);
}
Object* IntegerVariable::Clone(Object* target) const { return CopyOf(*this, target); }

bool FloatVariable::SerializeProperties(BufferedReader& reader) {
  return reader.ReadU32(VariableID) && reader.Read(&Value, 4, 1, 1);
}
Object* FloatVariable::Clone(Object* target) const { return CopyOf(*this, target); }

GameUserVariables::~GameUserVariables() {
  Clear();
  m_bound = false;
  m_added = m_removed = nullptr;
}

void GameUserVariables::Clear() {
  for (VariableTypeBase*& variable : m_variables) ObjectPointerRead::Destroy(variable);
  m_variables.Reset();
}

bool GameUserVariables::AddVariable(VariableTypeBase* variable) {
  if (!variable) return false;
  for (const VariableTypeBase* held : m_variables)
    if (held && held->VariableID == variable->VariableID) return false;
  if (!m_variables.PushBack(variable)) return false;
  variable->owner = this;
  if (m_bound && m_added) m_added(m_context, variable);
  return true;
}

VariableTypeBase* GameUserVariables::RemoveVariableAt(uint32_t index) {
  if (index >= m_variables.Count()) return nullptr;
  VariableTypeBase* variable = m_variables[index];
  m_variables.RemoveAt(index);
  if (variable) variable->owner = nullptr;
  if (m_bound && m_removed) m_removed(m_context, variable);
  return variable;
}

VariableTypeBase* GameUserVariables::FindVariable(uint32_t variableId) const {
  if (variableId == 0) return nullptr;
  for (VariableTypeBase* variable : m_variables)
    if (variable && variable->VariableID == variableId) return variable;
  return nullptr;
}

VariableTypeBase* GameUserVariables::FindVariable(VariableTypeBase::VariableType type, uint32_t variableId) const {
  if (variableId == 0) return nullptr;
  for (VariableTypeBase* variable : m_variables)
    if (variable && variable->VariableID == variableId && variable->GetVariableType() == type) return variable;
  return nullptr;
}

void GameUserVariables::SetCallbacks(Callback added, Callback removed, void* context) {
  m_added = added;
  m_removed = removed;
  m_context = context;
  m_bound = true;
}

bool GameUserVariables::Read(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxVariables || count > EngineText::BytesLeft(reader) / 4) return false;
  Clear();
  for (uint32_t i = 0; i < count; ++i) {
    Object* read = nullptr;
    const bool ok = ObjectPointerRead::ReadOwned(reader, VariableTypeBase::kClassId, read);
    auto* variable = dynamic_cast<VariableTypeBase*>(read);
    if ((read && !variable) || !m_variables.PushBack(variable)) {
      ObjectPointerRead::Destroy(read);
      return false;
    }
    if (variable) variable->owner = this;
    if (!ok) return false;
  }
  return true;
}

bool GameUserVariables::CloneInto(GameUserVariables& dest) const {
  if (&dest == this) return false;
  dest.Clear();
  if (!dest.m_variables.Reserve(m_variables.Count())) return false;
  bool ok = true;
  for (const VariableTypeBase* variable : m_variables) {
    auto* copy = variable ? dynamic_cast<VariableTypeBase*>(variable->Clone(nullptr)) : nullptr;
    if (variable && !copy) ok = false;
    if (copy) copy->owner = &dest;
    dest.m_variables.PushBack(copy);
  }
  return ok;
}

void GameUserVariables::Unregister() {
  for (VariableTypeBase* variable : m_variables)
    if (variable) variable->Finalize();
}
