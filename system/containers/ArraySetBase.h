#pragma once
// A base carrying five ordered engine arrays of 32-bit elements, two of them with inline room for
// two elements; the classes that embed it decide what the arrays hold.
#include <cstdint>

#include "system/arrays/EngineArray.h"

class ArraySetBase {
 public:
  ArraySetBase() {
    m_a.SetOrdered();
    m_b.SetOrdered();
    m_c.SetOrdered();
    m_d.SetOrdered();
    m_e.SetOrdered();
  }
  // Members go in reverse order: E, D, C, B, A; only heap storage is returned.
  virtual ~ArraySetBase() = default;
  ArraySetBase(const ArraySetBase&) = delete;
  ArraySetBase& operator=(const ArraySetBase&) = delete;

  EngineArray<uint32_t>& A() { return m_a; }
  EngineArray<uint32_t>& B() { return m_b; }
  InlineArray<uint32_t, 2>& C() { return m_c; }
  InlineArray<uint32_t, 2>& D() { return m_d; }
  EngineArray<uint32_t>& E() { return m_e; }

 protected:
  uint32_t m_word0 = 0;
  EngineArray<uint32_t> m_a;
  EngineArray<uint32_t> m_b;
  InlineArray<uint32_t, 2> m_c;
  InlineArray<uint32_t, 2> m_d;
  uint32_t m_word1 = 0;
  uint32_t m_word2 = 0;
  EngineArray<uint32_t> m_e;
};
