#pragma once
// Seam of the effects subsystem: an effect element (its time span), the operator base that makes
// elements through a factory each subclass supplies, and the world operator with its element.
// The effects subsystem completes these classes here (inputs, property paths, properties, stored
// forms and evaluation).
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"

class FXElement : public ManagedObject {
  GLS_CLASS(FXElement)
  FXElement() = default;
  FXElement(const FXElement&) = delete;
  FXElement& operator=(const FXElement&) = delete;

  float BeginTime = 0.0f;
  float EndTime = 0.0f;
  EngineArray<ManagedObject*> FXProperties;
};

class FXWorld : public FXElement {
  GLS_CLASS(FXWorld)
  FXWorld() = default;
};

class FXElementOperator : public ManagedObject {
  GLS_CLASS(FXElementOperator)
  FXElementOperator() = default;
  FXElementOperator(const FXElementOperator&) = delete;
  FXElementOperator& operator=(const FXElementOperator&) = delete;

  // The element factory: a new element the caller owns (not registered), or null.
  virtual FXElement* CreateElement() { return nullptr; }
  // The base part of the subclasses' clones: the payload word and the element pointer (remapped
  // to a copy made in the same clone scope).
  Object* Clone(Object* target) const override;

  uint32_t Payload = 0;
  FXElement* Element = nullptr;  // not owned
};

class FXWorldOperator : public FXElementOperator {
  GLS_CLASS(FXWorldOperator)
  FXWorldOperator() = default;

  // An FXWorld spanning 0.0 to 1.0 with no properties; null when out of memory.
  FXElement* CreateElement() override;
  Object* Clone(Object* target) const override;
};
