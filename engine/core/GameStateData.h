#pragma once
// An in-memory snapshot of the persistent state of objects: each marked property becomes one
// capture record (a reference that finds the property again, and its value), kept as two byte
// buffers that Restore writes back into the live objects. Entities keep one as their reset data.
//
// The capture walks the object's property tables (the reflection walk the save games' capture
// uses as well), not the object's own serializer: every class is covered by its tables, arrays
// element by element with their indices, values reached through accessors by their getters and
// values held in a dynamic-property block where they live.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"

class GameStateData : public ManagedObject {
  GLS_CLASS(GameStateData)

  // A stored buffer larger than this is refused rather than allocated.
  static constexpr uint32_t kMaxBufferBytes = 64u << 20;

  GameStateData() = default;
  GameStateData(const GameStateData&) = delete;
  GameStateData& operator=(const GameStateData&) = delete;
  ~GameStateData() override;

  // Replaces the snapshot with the object's persistent state; a null object, or a capture that
  // fails, keeps the previous snapshot.
  bool Capture(ManagedObject* object);
  // Writes the captured values back; nothing for an empty snapshot. The number of records applied.
  uint32_t Restore() const;
  bool IsEmpty() const { return PropertyCount == 0 || PropertyKeyBuffer.IsEmpty() || DataBuffer.IsEmpty(); }

  // The count, then each buffer as a byte count and its bytes. A failing read ends the object.
  bool SerializeProperties(BufferedReader& reader) override;
  // A copy holds the same snapshot.
  Object* Clone(Object* target) const override;

  uint32_t PropertyCount = 0;
  EngineArray<uint8_t> PropertyKeyBuffer;
  EngineArray<uint8_t> DataBuffer;
};
