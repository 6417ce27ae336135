#pragma once
// Game user variables: typed values (boolean, integer, float) that the game's data and scripts keep
// across the game, each found by its 32-bit id in a store that its owner holds.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"

class GameUserVariables;

class VariableTypeBase : public ManagedObject {
  GLS_CLASS(VariableTypeBase)

  enum VariableType : uint32_t { BOOLEAN = 0, INTEGER = 1, FLOAT = 2, STRING = 3 };

  VariableTypeBase() = default;
  VariableTypeBase(const VariableTypeBase&) = delete;
  VariableTypeBase& operator=(const VariableTypeBase&) = delete;

  virtual VariableType GetVariableType() const = 0;

  uint32_t VariableID = 0;
  GameUserVariables* owner = nullptr;  // the store that holds it; never stored or copied
};

// One kind of variable: the id, then the value (a boolean is one byte).
template <typename T, VariableTypeBase::VariableType Kind>
class TypedVariable : public VariableTypeBase {
 public:
  VariableType GetVariableType() const override { return Kind; }
  T Value{};
};

class BooleanVariable : public TypedVariable<bool, VariableTypeBase::BOOLEAN> {
  GLS_CLASS(BooleanVariable)
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
};

class IntegerVariable : public TypedVariable<int32_t, VariableTypeBase::INTEGER> {
  GLS_CLASS(IntegerVariable)
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
};

class FloatVariable : public TypedVariable<float, VariableTypeBase::FLOAT> {
  GLS_CLASS(FloatVariable)
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
};

class GameUserVariables {
 public:
  static constexpr uint32_t kMaxVariables = 16383;
  using Callback = void (*)(void* context, VariableTypeBase* variable);

  GameUserVariables() = default;
  // Destroys every variable it holds.
  ~GameUserVariables();
  GameUserVariables(const GameUserVariables&) = delete;
  GameUserVariables& operator=(const GameUserVariables&) = delete;

  // Takes the variable unless one with its id is held already (then the caller keeps it); false
  // then.
  bool AddVariable(VariableTypeBase* variable);
  // Hands the variable at the index back to the caller; null past the end.
  VariableTypeBase* RemoveVariableAt(uint32_t index);
  // The first variable with the id (of the type); null for id 0.
  VariableTypeBase* FindVariable(uint32_t variableId) const;
  VariableTypeBase* FindVariable(VariableTypeBase::VariableType type, uint32_t variableId) const;
  void SetCallbacks(Callback added, Callback removed, void* context);

  // The count, then each variable as an owned pointer. A failed read keeps what was read.
  bool Read(BufferedReader& reader);
  // dest receives clones of every variable (null entries stay null).
  bool CloneInto(GameUserVariables& dest) const;
  void Unregister();
  uint32_t Count() const { return m_variables.Count(); }

 private:
  void Clear();

  EngineArray<VariableTypeBase*> m_variables;
  bool m_bound = false;
  Callback m_added = nullptr;
  Callback m_removed = nullptr;
  void* m_context = nullptr;
};
