#pragma once
// The keyed values of a camera: small integer keys holding floats, pairs of floats, 4-float
// vectors or pointers. The camera kinds seed it each frame and their modifiers refine it; the
// camera base turns it into the final camera.
#include <cstdint>
#include <map>

#include "system/math/Vector.h"

class CameraValueMap {
 public:
  enum class Kind : uint8_t { Float, Float2, Vector, Pointer };
  struct Value {
    Kind kind = Kind::Float;
    float f[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    void* pointer = nullptr;
  };

  // Insert when absent (true) or leave the existing value (false).
  bool Insert(uint32_t key, float value);
  bool Insert(uint32_t key, const zovVector4& value);
  // Insert or overwrite.
  void Set(uint32_t key, float value);
  void Set(uint32_t key, float a, float b);
  void Set(uint32_t key, const zovVector4& value);
  void Set(uint32_t key, void* pointer);

  bool Has(uint32_t key) const { return m_values.count(key) != 0; }
  const Value* Find(uint32_t key) const;
  // The value's first float, or fallback when the key is absent.
  float GetFloat(uint32_t key, float fallback = 0.0f) const;
  // The value's four floats, or fallback when the key is absent.
  zovVector4 GetVector(uint32_t key, const zovVector4& fallback = zovVector4::Zero()) const;
  uint32_t Count() const { return static_cast<uint32_t>(m_values.size()); }
  void Clear() { m_values.clear(); }

 private:
  std::map<uint32_t, Value> m_values;
};
