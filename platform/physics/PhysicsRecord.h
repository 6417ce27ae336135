#pragma once
// Small records of the physics kit's objects that the engine reads beside its rigid bodies: the
// reference count of an object in a world, the query filter of a collidable, the layer byte and
// the mesh shape's counts and bounds.
#include <cstdint>

namespace Platform {

class PhysicsWorld;

struct PhysicsRecord {
  static constexpr float kMinExtent = 0.0005f;

  // Under the world's lock (when in one). Removing the last reference of an object that is in a
  // world and has no pending removal takes it out of the world. True when it was taken out.
  void AddReference();
  bool RemoveReference();

  // A query collects the record only when its 5-bit layer is in the mask and its box is larger
  // than kMinExtent in at least one component.
  bool IsCollectedBy(uint32_t layerMask) const;
  uint32_t GetLayer5() const { return layerByte & 0x1Fu; }
  // The low 6 bits of the layer byte; the top two bits are kept.
  void SetLayer6(uint8_t layer) { layerByte = static_cast<uint8_t>((layerByte & 0xC0u) | (layer & 0x3Fu)); }

  uint32_t references = 1;
  PhysicsWorld* world = nullptr;
  bool pendingRemoval = false;
  uint8_t layerByte = 0;
  float boxMin[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float boxMax[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct MeshShape {
  uint32_t GetTriangleCount() const { return indexCount / 3; }
  uint32_t indexCount = 0;
  float cornerMin[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float cornerMax[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float extra[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace Platform
