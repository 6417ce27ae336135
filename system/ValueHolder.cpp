#include "system/ValueHolder.h"

#include <cstring>
#include <new>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/containers/SparseHash.h"

namespace {

template <typename T>
constexpr uint32_t CodeOf() {
  if constexpr (std::is_same_v<T, float>)
    return kValueFloat;
  else if constexpr (std::is_same_v<T, zovVector2>)
    return kValueFloatPair;
  else if constexpr (std::is_same_v<T, zovVector4>)
    return kValueVector;
  else if constexpr (std::is_same_v<T, zovMatrix44>)
    return kValueMatrix;
  else if constexpr (std::is_same_v<T, zovQuaternion>)
    return kValueQuaternion;
  else
    return kValueWord;
}

template <typename Holder, typename T>
ValueHolder* CreateHolder(ValueCell& cell, const T& value) {
  Holder* holder = Tolm::New<Holder>(nullptr);
  if (!holder) return nullptr;
  cell.holder = holder;
  std::memcpy(holder->MutableData(), &value, sizeof(T));
  return holder;
}

template <typename T>
bool SetValue(ValueHolder& holder, const T& value) {
  if (holder.typeCode != CodeOf<T>()) return false;
  std::memcpy(holder.MutableData(), &value, sizeof(T));
  return true;
}

}  // namespace

void ValueHolder::Destroy(ValueHolder* holder) { Tolm::Delete(holder); }

ValueCell* ValueCell::Create() { return Tolm::New<ValueCell>(nullptr); }

void ValueCell::Destroy(ValueCell* cell) {
  if (!cell) return;
  ValueHolder::Destroy(cell->holder);
  Tolm::Delete(cell);
}

namespace ValueHolders {

ValueHolder* Create(ValueCell& cell, float value) { return CreateHolder<FloatHolder>(cell, value); }
ValueHolder* Create(ValueCell& cell, const zovVector2& value) { return CreateHolder<FloatPairHolder>(cell, value); }
ValueHolder* Create(ValueCell& cell, const zovVector4& value) { return CreateHolder<VectorHolder>(cell, value); }
ValueHolder* Create(ValueCell& cell, const zovMatrix44& value) { return CreateHolder<MatrixHolder>(cell, value); }
ValueHolder* Create(ValueCell& cell, const zovQuaternion& value) {
  return CreateHolder<QuaternionHolder>(cell, value);
}
ValueHolder* Create(ValueCell& cell, uint32_t value) { return CreateHolder<WordHolder>(cell, value); }
ValueHolder* Create(ValueCell& cell, int32_t value) { return CreateHolder<SignedWordHolder>(cell, value); }
ValueHolder* Create(ValueCell& cell, ValueStringId value) { return CreateHolder<StringIdHolder>(cell, value); }

bool Set(ValueHolder& holder, float value) { return SetValue(holder, value); }
bool Set(ValueHolder& holder, const zovVector2& value) { return SetValue(holder, value); }
bool Set(ValueHolder& holder, const zovVector4& value) { return SetValue(holder, value); }
bool Set(ValueHolder& holder, const zovMatrix44& value) { return SetValue(holder, value); }
bool Set(ValueHolder& holder, const zovQuaternion& value) { return SetValue(holder, value); }
bool Set(ValueHolder& holder, uint32_t value) { return SetValue(holder, value); }
bool Set(ValueHolder& holder, int32_t value) { return SetValue(holder, value); }
bool Set(ValueHolder& holder, ValueStringId value) { return SetValue(holder, value); }

template <typename T>
const T* Get(const ValueHolder& holder) {
  if (holder.typeCode != CodeOf<T>()) return nullptr;
  return static_cast<const T*>(holder.Data());
}

template const float* Get<float>(const ValueHolder&);
template const zovVector2* Get<zovVector2>(const ValueHolder&);
template const zovVector4* Get<zovVector4>(const ValueHolder&);
template const zovMatrix44* Get<zovMatrix44>(const ValueHolder&);
template const zovQuaternion* Get<zovQuaternion>(const ValueHolder&);
template const uint32_t* Get<uint32_t>(const ValueHolder&);
template const int32_t* Get<int32_t>(const ValueHolder&);
template const ValueStringId* Get<ValueStringId>(const ValueHolder&);

}  // namespace ValueHolders

bool InsertUniqueKey25(ValueMap& map, const zovMatrix44& matrix) {
  constexpr uint32_t kKey = 25;
  if (map.count(kKey) != 0) return false;
  ValueCell* cell = ValueCell::Create();
  if (!cell) return false;
  if (!ValueHolders::Create(*cell, matrix)) {
    ValueCell::Destroy(cell);
    return false;
  }
  try {
    if (!map.insert({kKey, cell}).second) {
      ValueCell::Destroy(cell);
      return false;
    }
  } catch (const std::bad_alloc&) {
    ValueCell::Destroy(cell);
    Tolm::SetLastError(Tolm::OutOfMemory);
    return false;
  }
  return true;
}
