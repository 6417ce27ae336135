#pragma once
// What the data-access classes keep beside the construction kit: an owning pointer and a few small
// value functions. (The per-thread clone stack is CloneScope's own word of the per-thread block.)
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/managed/ObjectFactory.h"
#include "runtime/tolm/math/Geometry.h"

// Creation, deletion and singleton slots of these classes are the construction kit's
// (ObjectFactory, Singleton, TypedDelete).

// Owns one object released as a single object (destructor, then kind 5 to its page-map owner).
template <typename T>
class OwnedPointer {
 public:
  OwnedPointer() = default;
  ~OwnedPointer() { Destroy(); }
  OwnedPointer(const OwnedPointer&) = delete;
  OwnedPointer& operator=(const OwnedPointer&) = delete;

  void Reset(T* object) {
    T* old = m_object;
    m_object = object;
    if (old != object) TypedDelete(old);
  }
  void Destroy() {
    TypedDelete(m_object);
    m_object = nullptr;
  }
  T* Get() const { return m_object; }
  bool IsNull() const { return m_object == nullptr; }

 private:
  T* m_object = nullptr;
};

// Timer member: the low 32 bits of the runtime's microsecond clock at start.
struct MicrosecondStamp {
  uint32_t time = 0;
  void Start();
};

using Float3 = Tolm::Float3;
// Per component; on equal components the first argument's is taken.
Float3 Min3(const Float3& a, const Float3& b);
Float3 Max3(const Float3& a, const Float3& b);
// Squares of half-size r around two points overlap when both distances are at most 2r.
bool SquaresOverlap(float ax, float ay, float bx, float by, float r);
