#include "engine/camera/CameraValueMap.h"

namespace {
CameraValueMap::Value Make(CameraValueMap::Kind kind, float a, float b, float c, float d) {
  CameraValueMap::Value v;
  v.kind = kind;
  v.f[0] = a;
  v.f[1] = b;
  v.f[2] = c;
  v.f[3] = d;
  return v;
}
}  // namespace

bool CameraValueMap::Insert(uint32_t key, float value) {
  return m_values.emplace(key, Make(Kind::Float, value, 0.0f, 0.0f, 0.0f)).second;
}

bool CameraValueMap::Insert(uint32_t key, const zovVector4& value) {
  return m_values.emplace(key, Make(Kind::Vector, value.x, value.y, value.z, value.w)).second;
}

void CameraValueMap::Set(uint32_t key, float value) { m_values[key] = Make(Kind::Float, value, 0.0f, 0.0f, 0.0f); }

void CameraValueMap::Set(uint32_t key, float a, float b) { m_values[key] = Make(Kind::Float2, a, b, 0.0f, 0.0f); }

void CameraValueMap::Set(uint32_t key, const zovVector4& value) {
  m_values[key] = Make(Kind::Vector, value.x, value.y, value.z, value.w);
}

void CameraValueMap::Set(uint32_t key, void* pointer) {
  Value v;
  v.kind = Kind::Pointer;
  v.pointer = pointer;
  m_values[key] = v;
}

const CameraValueMap::Value* CameraValueMap::Find(uint32_t key) const {
  auto it = m_values.find(key);
  return it == m_values.end() ? nullptr : &it->second;
}

float CameraValueMap::GetFloat(uint32_t key, float fallback) const {
  const Value* v = Find(key);
  return v ? v->f[0] : fallback;
}

zovVector4 CameraValueMap::GetVector(uint32_t key, const zovVector4& fallback) const {
  const Value* v = Find(key);
  return v ? zovVector4{v->f[0], v->f[1], v->f[2], v->f[3]} : fallback;
}
