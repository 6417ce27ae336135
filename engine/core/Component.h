#pragma once
// Seam: the component base class completes this file; its ordered searches sort with the
// comparator below.

// a's order value below b's; T answers GetOrderValue() (a virtual operation of the components).
template <typename T>
bool OrderValueLess(const T* a, const T* b) {
  return a->GetOrderValue() < b->GetOrderValue();
}
