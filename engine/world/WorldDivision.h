#pragma once
// World divisions: named parts of a world whose entities are loaded, added to the world and
// removed from it together. WorldArea is the colour-keyed kind; the container owns the divisions
// of one world and supplies a default one.
#include <cstdint>
#include <map>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class BufferedReader;
class Serializer;
class Entity;
class World;

class WorldDivision : public ManagedObject {
  GLS_CLASS(WorldDivision)

  WorldDivision() = default;
  ~WorldDivision() override;
  WorldDivision(const WorldDivision&) = delete;
  WorldDivision& operator=(const WorldDivision&) = delete;

  // A u32 count, then the references of the division's entities.
  bool SerializeProperties(BufferedReader& reader) override;
  // The same stored form through the serializer (compact mode; other modes frame the object with
  // no fields).
  void Serialize(Serializer& serializer) override;
  virtual bool SerializeStored(Serializer& serializer);
  void Finalize() override;

  bool IsEmpty() const { return Entities.IsEmpty(); }
  // Runtime membership, kept on both sides (the division's list and the entity's). Adding an
  // entity twice keeps one entry.
  bool AddEntity(Entity* entity);
  void RemoveEntity(Entity* entity);
  // Posts an add command for every present division entity.
  void AddEntitiesToWorld();
  // Posts a remove command for each runtime entity in list order and empties the list; clears
  // IsLoaded and writes false to unloaded (when given).
  void Unload(bool* loaded = nullptr);
  // Appends the runtime entities that count for the world's bounds: those without a visual whose
  // graphic object is a directional light (as the renderer answers; all of them without it).
  void CollectBoundsEntities(EngineArray<Entity*>& out) const;

  World* Owner = nullptr;
  BigEngineArray<Handle> Entities;
  BigEngineArray<SharedPtr> DivisionEntities;
  bool IsLoaded = false;
};

class WorldArea : public WorldDivision {
  GLS_CLASS(WorldArea)

  WorldArea() = default;
  ~WorldArea() override;

  // The division part, the colour, then the connected areas.
  bool SerializeProperties(BufferedReader& reader) override;
  bool SerializeStored(Serializer& serializer) override;
  // The copy has no owner; colour and connected areas are copied.
  Object* Clone(Object* target) const override;
  void Finalize() override;

  EngineArray<SharedPtr> ConnectedAreas;
  uint32_t AreaColor = 0;
};

class WorldDivisionContainer : public ManagedObject {
  GLS_CLASS(WorldDivisionContainer)

  static constexpr uint32_t kDefaultAreaColor = 0x789ABCDEu;

  // Makes the default division when area colours are off; null leaves the container without one.
  using DivisionFactory = WorldDivision* (*)();
  static void SetDivisionFactory(DivisionFactory factory);

  WorldDivisionContainer() = default;
  // Unloads every division (removals posted), then releases the divisions.
  ~WorldDivisionContainer() override;
  WorldDivisionContainer(const WorldDivisionContainer&) = delete;
  WorldDivisionContainer& operator=(const WorldDivisionContainer&) = delete;

  // The division references, then UseAreaColors.
  bool SerializeProperties(BufferedReader& reader) override;
  // The same through the serializer (compact mode; other modes frame the object with no fields).
  void Serialize(Serializer& serializer) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  // Owner, colour map (alpha forced to 255), default cache cleared; entries without object leave.
  void Attach(World* world);
  // The world goes: neither the container nor its divisions name it any longer.
  void Detach();
  WorldDivision* GetDefaultDivision();
  void UnloadAll();
  WorldDivision* FindByColor(uint32_t color) const;
  uint32_t GetColorMapSize() const { return static_cast<uint32_t>(m_colorMap.size()); }

  World* Owner = nullptr;
  EngineArray<SharedPtr> WorldDivisions;
  EngineArray<uint32_t> DivisionIDs;
  bool UseAreaColors = true;

 private:
  WorldDivision* m_default = nullptr;
  std::map<uint32_t, WorldDivision*> m_colorMap;
  std::map<uint32_t, WorldDivision*> m_secondMap;
};
