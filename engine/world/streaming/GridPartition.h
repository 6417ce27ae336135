#pragma once
// The cells of a grid-streamed world: per cell its data block (the archive object that lists the
// cell's world objects), the external objects it shares with other cells, its loading range and
// its 2-bit streaming state. The grid streamer (GridStreamer.h) changes the states; the loading
// thread's completions change them too, so the state table is read and written under the
// partition's lock.
#include <atomic>
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class BufferedReader;
class World;

// How a world is divided in space (seam: the world subsystem owns the base; the grid partition is
// its only kind so far).
class SpatialTopology : public ManagedObject {
  GLS_CLASS(SpatialTopology)
  SpatialTopology() = default;
  SpatialTopology(const SpatialTopology&) = delete;
  SpatialTopology& operator=(const SpatialTopology&) = delete;

  bool SerializeProperties(BufferedReader&) override { return true; }
  // The managed-object part and the world pointer (retargeted when the world is cloned too).
  Object* Clone(Object* target) const override;
  virtual bool IsCurrentCellLoaded() const { return false; }
  virtual void SetWorld(World* world) { m_world = world; }
  World* GetWorld() const { return m_world; }

 protected:
  World* m_world = nullptr;
};

struct GridCell {
  GLS_STRUCT(GridCell)
  GridCell() = default;
  // Handles with their counts raised, the arrays copied, the range and the in-use count copied.
  GridCell(const GridCell& other);
  GridCell& operator=(const GridCell& other);
  ~GridCell() = default;

  // DataBlock (u32 object id), u32 count and that many external object ids, u16 LoadingRange.
  bool Serialize(BufferedReader& reader);
  bool HasData() const { return DataBlock.IsSet(); }
  // One owning reference per external object into ExternalDataRefs (room was reserved).
  void AcquireExternalRefs();
  // Every held external object loses one shared count; ExternalDataRefs empties.
  void ReleaseListedObjects();

  Handle DataBlock;
  SharedPtr DataBlockRef;
  EngineArray<Handle> ExternalData;
  EngineArray<SharedPtr> ExternalDataRefs;
  uint16_t LoadingRange = 0;
  // Requested or loaded cells of which this cell is an ancestor.
  std::atomic<uint32_t> DescendantsInUse{0};
};

// The engine-wide count of cells that hold each external object.
namespace GridExternalObjects {
// Adds one; true when the object was counted by nobody before (the caller asks for it then).
bool Acquire(uint32_t objectId);
// Removes one (nothing for an object nobody counts).
void Release(uint32_t objectId);
uint32_t GetCount(uint32_t objectId);
// Objects counted at all (tests check that nothing leaks).
uint32_t GetObjectCount();
}  // namespace GridExternalObjects

// The world objects of one cell.
class GridCellDataBlock : public ManagedObject {
  GLS_CLASS(GridCellDataBlock)
  static constexpr uint32_t kMaxObjects = EngineArray<SharedPtr>::MaxCount();
  GridCellDataBlock() = default;
  ~GridCellDataBlock() override;
  GridCellDataBlock(const GridCellDataBlock&) = delete;
  GridCellDataBlock& operator=(const GridCellDataBlock&) = delete;

  // u32 count, then one object reference each.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  // Posts the block's entry into (or exit from) the world to the engine command queue; false when
  // the queue refused it. The removal also holds the block for three frames on the loading thread
  // so that its objects outlive the frame in which they left the world.
  static bool AddToWorld(const SharedPtr& block, World* world);
  static bool RemoveFromWorld(SharedPtr& block, World* world);
  // What the commands run: entities not yet in a world join this one and navigation meshes attach;
  // the world's entities leave and the meshes detach.
  void EnterWorld(World* world);
  void LeaveWorld(World* world);
  // Installs the two above as the world's block command hooks (once, at start-up or in tests).
  static void InstallCommandHooks();

  EngineArray<SharedPtr> Objects;
};

class GridPartition : public SpatialTopology {
  GLS_CLASS(GridPartition)

  enum CellState : uint8_t { Unloaded = 0, Requested = 1, Loaded = 2, Unloading = 3 };
  static constexpr uint32_t kMaxCells = 1u << 24;
  static constexpr uint32_t kMaxExternal = EngineArray<Handle>::MaxCount();

  GridPartition() = default;
  ~GridPartition() override;
  GridPartition(const GridPartition&) = delete;
  GridPartition& operator=(const GridPartition&) = delete;

  // NumberOfLevels, the cell count, then each cell.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  // Loaded blocks' navigation meshes detach, every external count drops, then the references go.
  void Finalize() override;
  // The root of depth 0 (the last cell of depth 0) has its block loaded.
  bool IsCurrentCellLoaded() const override { return IsRootLoaded(); }
  void SetWorld(World* world) override { Initialize(world); }

  // Stores the world, resets the states and reserves every cell's external reference room.
  void Initialize(World* world);
  void ClearCellStates();
  void SetCellState(uint32_t index, uint8_t state);
  uint8_t GetCellState(uint32_t index) const;
  // Marks a cell whose read failed (it stays requested until the streamer lets it go).
  void SetCellFailed(uint32_t index, bool failed);
  bool IsCellFailed(uint32_t index) const;
  // The completion's store: the owning handle and the loaded state together, under the lock.
  void StoreLoaded(uint32_t index, const SharedPtr& block);
  // Takes the cell's owning block handle (under the lock), leaving it null.
  SharedPtr TakeLoadedBlock(uint32_t index);
  bool IsRootLoaded() const;
  // Number of depths x cells per depth of the layout this partition was built for.
  uint32_t GetStateCount() const { return m_stateCount; }
  Tolm::CriticalSection& GetLock() const { return m_lock; }

  uint32_t NumberOfLevels = 0;
  BigEngineArray<GridCell> Cells;
  // Cell loads wait for the read (tools and tests).
  bool SynchronousLoads = false;
  // Index of the root of depth 0 (set by the loader from its layout; the last cell otherwise).
  int32_t RootOfDepthZero = -1;

 private:
  mutable Tolm::CriticalSection m_lock;
  // Four 2-bit states a byte, the first cell in the two highest bits.
  BigEngineArray<uint8_t> m_states;
  BigEngineArray<uint8_t> m_failed;
  uint32_t m_stateCount = 0;
};
