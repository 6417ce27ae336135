#pragma once
// Array elements that point to objects with a plain use count: one thread at a time, no atomics
// (the atomic counted objects are a different type). The count sits right after the object's
// table pointer.
#include <cstdint>

#include "runtime/tolm/memory/Memory.h"

class CountedObject {
 public:
  CountedObject() = default;
  CountedObject(const CountedObject&) : m_useCount(0) {}
  CountedObject& operator=(const CountedObject&) { return *this; }
  virtual ~CountedObject() = default;

  // Runs when the last use goes; with bit 0 of flags set the object's memory is released as well
  // (kind "Delete", so the object must come from Tolm::New).
  virtual void Destroy(uint32_t flags) {
    if (flags & 1)
      Tolm::Delete(this);
    else
      this->~CountedObject();
  }

  uint32_t UseCount() const { return m_useCount; }

 private:
  template <typename>
  friend class CountedPtr;
  uint32_t m_useCount = 0;
};

// A counted use of a CountedObject, or null. Copies raise the count; the release of a use that
// finds the count at 1 or less destroys the object (Destroy(1)) and leaves the count as it was.
template <typename T>
class CountedPtr {
 public:
  CountedPtr() = default;
  explicit CountedPtr(T* object) : m_object(object) { AddUse(); }
  CountedPtr(const CountedPtr& other) : m_object(other.m_object) { AddUse(); }
  CountedPtr(CountedPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
  ~CountedPtr() { Drop(m_object); }

  // The new use is taken before the old one is dropped, so assigning a pointer to itself (or to
  // one that the old object keeps alive) never destroys what it then holds.
  CountedPtr& operator=(const CountedPtr& other) {
    T* old = m_object;
    m_object = other.m_object;
    AddUse();
    Drop(old);
    return *this;
  }
  CountedPtr& operator=(CountedPtr&& other) noexcept {
    if (this != &other) {
      T* old = m_object;
      m_object = other.m_object;
      other.m_object = nullptr;
      Drop(old);
    }
    return *this;
  }

  T* Get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  bool operator==(const CountedPtr& other) const { return m_object == other.m_object; }

 private:
  void AddUse() {
    if (m_object) ++static_cast<CountedObject*>(m_object)->m_useCount;
  }
  static void Drop(T* object) {
    if (!object) return;
    CountedObject* counted = object;
    if (counted->m_useCount <= 1)
      counted->Destroy(1);
    else
      --counted->m_useCount;
  }

  T* m_object = nullptr;
};
