#include "engine/serialization/AccessorRead.h"

#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassDescriptor.h"

namespace {

// Passes the whole value (no element index) to the property's setter.
void SetThroughAccessor(void* owner, const PropertyRecord& record, const void* value) {
  if (owner && record.setter) record.setter(owner, value);
}

template <typename T, bool (SerializationStream::*Op)(T&)>
void ReadScalar(SerializationStream& stream, void* owner, const PropertyRecord& record) {
  T value{};
  (stream.*Op)(value);
  SetThroughAccessor(owner, record, &value);
}

template <uint32_t N, bool (SerializationStream::*Op)(float*)>
void ReadFloats(SerializationStream& stream, void* owner, const PropertyRecord& record) {
  alignas(16) float value[N] = {};
  (stream.*Op)(value);
  SetThroughAccessor(owner, record, value);
}

// The temporary's text is freed however the setter returns.
template <typename S>
struct ScopedText {
  S value;
  ~ScopedText() { value.Free(); }
};

template <typename S>
void ReadText(SerializationStream& stream, void* owner, const PropertyRecord& record) {
  ScopedText<S> temporary;
  stream.SimpleString(temporary.value);
  SetThroughAccessor(owner, record, &temporary.value);
}


}  // namespace

namespace AccessorRead {

ReadFunction GetReadFunction(uint32_t kind) {
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Bool: return &ReadScalar<bool, &SerializationStream::zovBool>;
    case ValueKind::Char: return &ReadScalar<char, &SerializationStream::zovChar>;
    case ValueKind::S8: return &ReadScalar<int8_t, &SerializationStream::zovS8>;
    case ValueKind::U8: return &ReadScalar<uint8_t, &SerializationStream::zovU8>;
    case ValueKind::S16: return &ReadScalar<int16_t, &SerializationStream::zovS16>;
    case ValueKind::U16: return &ReadScalar<uint16_t, &SerializationStream::zovU16>;
    case ValueKind::S32: return &ReadScalar<int32_t, &SerializationStream::zovS32>;
    case ValueKind::U32:
    case ValueKind::ObjectID: return &ReadScalar<uint32_t, &SerializationStream::zovU32>;
    case ValueKind::S64: return &ReadScalar<int64_t, &SerializationStream::zovS64>;
    case ValueKind::U64: return &ReadScalar<uint64_t, &SerializationStream::zovU64>;
    case ValueKind::Float: return &ReadScalar<float, &SerializationStream::zovFloat>;
    case ValueKind::Vector2: return &ReadFloats<2, &SerializationStream::zovVector2>;
    case ValueKind::Vector3: return &ReadFloats<3, &SerializationStream::zovVector3>;
    case ValueKind::Vector4: return &ReadFloats<4, &SerializationStream::zovVector4>;
    case ValueKind::Quaternion: return &ReadFloats<4, &SerializationStream::zovQuaternion>;
    case ValueKind::Matrix33: return &ReadFloats<9, &SerializationStream::zovMatrix33>;
    case ValueKind::Matrix44: return &ReadFloats<16, &SerializationStream::zovMatrix44>;
    case ValueKind::String: return &ReadText<SimpleString>;
    case ValueKind::LString: return &ReadText<WideSimpleString>;
    default: return nullptr;
  }
}

bool ReadThroughAccessor(SerializationStream& stream, void* owner, const PropertyRecord& record) {
  ReadFunction read = GetReadFunction(TypeCode::GetKind(record.typeCode));
  if (!read) return false;
  read(stream, owner, record);
  return true;
}

}  // namespace AccessorRead
