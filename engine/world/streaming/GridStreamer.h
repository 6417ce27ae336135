#pragma once
// Streams a grid world's cells around a focus: each update gathers, depth by depth, the level-0
// cells within the loading distance, orders them by distance and by how much they lie ahead of the
// focus, requests their data blocks (ancestors before the cell) and unloads the cells it asked for
// earlier that are no longer wanted (finer cells first, so a parent can follow its last child in
// the same pass).
//
// Update, unloads, cancels and requests run on the thread that steps the world; completions run on
// the loading thread and touch only the partition's locked state and atomic counts.
#include <cstdint>

#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/math/Vector.h"

class GridDynamicLoader;
class GridLayout;
class GridPartition;
class World;

class GridStreamer {
 public:
  enum Flag : uint8_t {
    Flag_Started = 1,
    Flag_Enabled = 2,
    Flag_NothingPending = 4,
    Flag_FocusCellsReady = 8,
    Flag_FocusSet = 16,
  };
  // The gather keeps this many (cell, priority) pairs before its array grows.
  static constexpr uint32_t kGatherReserve = 1040;

  GridStreamer(World* world, GridDynamicLoader* loader);
  virtual ~GridStreamer();
  GridStreamer(const GridStreamer&) = delete;
  GridStreamer& operator=(const GridStreamer&) = delete;

  virtual uint32_t GetLoadingDistance(const zovVector4& position, uint32_t depth) const;
  virtual uint32_t GetDepthLoadingDistance(uint32_t depth) const;
  virtual zovVector4 GetFocusPosition() const;
  virtual void RequestRoots();
  virtual void Update();
  virtual void CancelPendingLoads();
  virtual bool IsOutsideLoadingRange(const zovVector4& position) const;

  bool IsTriangleOutOfRange(const zovVector4& a, const zovVector4& b, const zovVector4& c) const;
  // The focus direction, normalised over four components ((0, 1, 0, 0) without a focus entity).
  zovVector4 GetFocusDirection() const;
  void SetFocusPosition(float x, float y);

  bool HasFlag(Flag flag) const { return (m_flags & flag) != 0; }
  void SetFlag(Flag flag, bool on) { m_flags = static_cast<uint8_t>(on ? (m_flags | flag) : (m_flags & ~flag)); }
  float GetProgress() const { return m_progress; }
  const BigEngineArray<int32_t>& GetWorkingSet() const { return m_working; }
  uint32_t GetPendingFocusCells() const { return m_pendingFocus; }
  uint32_t GetPendingCells() const { return m_pending; }
  uint32_t GetWantedCells() const { return m_wanted; }

  // The focus entity used when the loader lists none.
  Handle FocusEntity;

 private:
  struct Gathered {
    int32_t cell;
    float priority;
  };
  GridPartition* Partition() const;
  const GridLayout& Layout() const;
  // The first of the loader's references that resolves, else the own focus handle's object.
  HandleObject* FocusObject() const;
  void Gather(int32_t radius, uint32_t depth, const zovVector4& p, const zovVector4& q, const zovVector4& f,
              bool focusPass);
  void Visit(GridPartition& partition, int32_t cell, uint32_t level, uint32_t depth, bool focusPass);
  bool RequestCell(GridPartition& partition, int32_t cell, uint32_t level, uint32_t depth);
  bool TryUnload(GridPartition& partition, int32_t cell, uint32_t level, uint32_t depth);
  // Adds delta to the in-use count of every ancestor of the cell up to the root of its depth.
  void AddToAncestors(GridPartition& partition, int32_t cell, uint32_t level, uint32_t depth, int32_t delta);
  void ReleaseExternals(GridPartition& partition, int32_t cell);

  World* m_world;
  GridDynamicLoader* m_loader;
  zovVector4 m_focus{0.0f, 0.0f, 0.0f, 0.0f};
  uint8_t m_flags = 0;
  float m_progress = 0.0f;
  BigEngineArray<int32_t> m_working;
  uint32_t m_pendingFocus = 0;
  uint32_t m_pending = 0;
  uint32_t m_wanted = 0;
  BigEngineArray<uint8_t> m_visited;
  BigEngineArray<Gathered> m_gathered;
};
