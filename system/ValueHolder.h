#pragma once
// Typed value holders: small polymorphic objects carrying a type code and one value, kept by the
// keyed value maps of world and camera classes through one-pointer cells.
#include <cstdint>

#include "system/math/Matrix.h"
#include "system/math/Quaternion.h"
#include "system/math/Vector.h"

template <typename V>
class SparseIdMap;

enum ValueTypeCode : uint32_t {
  kValueFloat = 9,
  kValueFloatPair = 13,
  kValueVector = 14,
  kValueMatrix = 16,
  kValueQuaternion = 17,
  kValueWord = 18,  // any 32-bit value: unsigned, signed or a string id
};

// A 32-bit string id held as a value of its own type.
struct ValueStringId {
  uint32_t id;
};

class ValueHolder {
 public:
  explicit ValueHolder(uint32_t typeCode) : typeCode(typeCode) {}
  virtual ~ValueHolder() = default;
  ValueHolder(const ValueHolder&) = delete;
  ValueHolder& operator=(const ValueHolder&) = delete;

  virtual const void* Data() const = 0;
  virtual void* MutableData() = 0;

  // Destroys a holder made by Create and releases it to its owner ("Delete").
  static void Destroy(ValueHolder* holder);

  uint32_t typeCode;
};

// The value a holder of type T carries directly after the base fields (a 16-byte aligned value at
// the first 16-byte boundary after them).
template <typename T, uint32_t Code>
class TypedValueHolder final : public ValueHolder {
 public:
  static constexpr uint32_t kCode = Code;
  TypedValueHolder() : ValueHolder(Code) {}
  const void* Data() const override { return &value; }
  void* MutableData() override { return &value; }
  T value;
};

using FloatHolder = TypedValueHolder<float, kValueFloat>;
using FloatPairHolder = TypedValueHolder<zovVector2, kValueFloatPair>;
using VectorHolder = TypedValueHolder<zovVector4, kValueVector>;
using MatrixHolder = TypedValueHolder<zovMatrix44, kValueMatrix>;
using QuaternionHolder = TypedValueHolder<zovQuaternion, kValueQuaternion>;
using WordHolder = TypedValueHolder<uint32_t, kValueWord>;
using SignedWordHolder = TypedValueHolder<int32_t, kValueWord>;
using StringIdHolder = TypedValueHolder<ValueStringId, kValueWord>;

// What the keyed value map stores for each key.
struct ValueCell {
  ValueHolder* holder = nullptr;

  // A cell from the memory interface; null when the allocation fails.
  static ValueCell* Create();
  // Destroys the cell's holder, then the cell.
  static void Destroy(ValueCell* cell);
};

using ValueMap = SparseIdMap<ValueCell*>;

namespace ValueHolders {

// Makes the holder for the value, stores it into the cell and copies the value in. Null (cell
// untouched) when the allocation fails.
ValueHolder* Create(ValueCell& cell, float value);
ValueHolder* Create(ValueCell& cell, const zovVector2& value);
ValueHolder* Create(ValueCell& cell, const zovVector4& value);
ValueHolder* Create(ValueCell& cell, const zovMatrix44& value);
ValueHolder* Create(ValueCell& cell, const zovQuaternion& value);
ValueHolder* Create(ValueCell& cell, uint32_t value);
ValueHolder* Create(ValueCell& cell, int32_t value);
ValueHolder* Create(ValueCell& cell, ValueStringId value);

// Setters store through MutableData. A holder whose type code does not carry that value type is left
// alone (false): its value slot may be smaller than the value.
bool Set(ValueHolder& holder, float value);
bool Set(ValueHolder& holder, const zovVector2& value);
bool Set(ValueHolder& holder, const zovVector4& value);
bool Set(ValueHolder& holder, const zovMatrix44& value);
bool Set(ValueHolder& holder, const zovQuaternion& value);
bool Set(ValueHolder& holder, uint32_t value);
bool Set(ValueHolder& holder, int32_t value);
bool Set(ValueHolder& holder, ValueStringId value);

// Getters: the read pointer of the holder (or of the holder the cell points to); null when the
// holder's type code does not carry that value type, or the cell is empty.
template <typename T>
const T* Get(const ValueHolder& holder);
template <typename T>
const T* Get(const ValueCell& cell) {
  return cell.holder ? Get<T>(*cell.holder) : nullptr;
}

}  // namespace ValueHolders

// Inserts key 25 with a cell holding a matrix holder, unless the key is present (false, nothing
// allocated). False too when memory fails; the map then holds no key 25.
bool InsertUniqueKey25(ValueMap& map, const zovMatrix44& matrix);
