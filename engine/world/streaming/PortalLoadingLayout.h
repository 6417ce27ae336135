#pragma once
// The portal data of a world: which load units each division needs, which division changes the
// portals allow, and named teleport positions. Embedded by value in the portal dynamic loader.
#include <cstdint>

#include "engine/streams/BinaryStream.h"
#include "system/arrays/EngineArray.h"
#include "system/math/Vector.h"

class BufferedReader;

struct PortalLink {
  uint32_t DivisionID = 0;
  EngineArray<uint32_t> LoadUnitIds;  // object ids of PortalLoadUnit objects
};

struct PortalTransition {
  uint32_t DivisionIDFrom = 0;
  uint32_t DivisionIDTo = 0;
};

// A named position and the division that holds it; the loader carries these and reads none.
struct alignas(16) TeleportPosition {
  TeleportPosition() = default;
  // The copy owns a text of its own (an empty source gives an empty text).
  TeleportPosition(const TeleportPosition& source);
  TeleportPosition& operator=(const TeleportPosition& source);
  ~TeleportPosition() { Description.Free(); }
  // False (nothing changed) when out of memory.
  bool SetDescription(const char* text);
  const char* GetDescription() const { return Description.text ? Description.text : ""; }

  zovVector4 Position{0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t DivisionID = 0;
  SimpleString Description;
};

struct PortalLoadingLayout {
  // Counts a stream may announce: more is damage, not data.
  static constexpr uint32_t kMaxEntries = 65536;

  // Links, transitions, then teleport positions. All or nothing: on a failed read the layout keeps
  // what it had.
  bool Read(BufferedReader& reader);
  // The load unit ids of the first link of the division (empty when it has none). False only when
  // out of memory.
  bool GetLinkedUnits(uint32_t division, EngineArray<uint32_t>& out) const;
  bool HasTransition(uint32_t from, uint32_t to) const;
  void Clear();

  EngineArray<PortalLink> PortalLinks;
  EngineArray<PortalTransition> Transitions;
  EngineArray<TeleportPosition> TeleportPositions;
};
