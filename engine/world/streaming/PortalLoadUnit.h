#pragma once
// A portal load unit: the objects (chiefly entities) that come and go together when the portal
// loader streams a division. Stored in the data archives and loaded by object id.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class BufferedReader;

class PortalLoadUnit : public ManagedObject {
  GLS_CLASS(PortalLoadUnit)

  PortalLoadUnit() = default;
  ~PortalLoadUnit() override;
  PortalLoadUnit(const PortalLoadUnit&) = delete;
  PortalLoadUnit& operator=(const PortalLoadUnit&) = delete;

  // DivisionID, then a u32 count and the owning references of the objects. All or nothing.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  uint32_t DivisionID = 0;
  EngineArray<SharedPtr> Objects;
};

// The same unit for fake objects; the loader treats both alike.
class FakeObjectPortalLoadUnit : public PortalLoadUnit {
  GLS_CLASS(FakeObjectPortalLoadUnit)
  FakeObjectPortalLoadUnit() = default;
  Object* Clone(Object* target) const override;
};
