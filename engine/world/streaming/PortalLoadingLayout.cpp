#include "engine/world/streaming/PortalLoadingLayout.h"

#include <cstring>
#include <utility>

#include "engine/data/loading/LoadContext.h"
#include "engine/streams/BufferedReader.h"

TeleportPosition::TeleportPosition(const TeleportPosition& source)
    : Position(source.Position), DivisionID(source.DivisionID) {
  SetDescription(source.Description.text);
}

TeleportPosition& TeleportPosition::operator=(const TeleportPosition& source) {
  if (this == &source) return *this;
  Position = source.Position;
  DivisionID = source.DivisionID;
  SetDescription(source.Description.text);
  return *this;
}

bool TeleportPosition::SetDescription(const char* text) {
  if (!text || !*text) {
    Description.Free();
    return true;
  }
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  SimpleString copy;
  if (!copy.Resize(length)) return false;
  std::memcpy(copy.text, text, length + 1);
  Description.Free();
  Description = copy;
  return true;
}

namespace {

bool PortalLoadingLayoutReadCount(BufferedReader& reader, uint32_t minimumBytesEach, uint32_t& count) {
  if (!reader.ReadU32(count)) return false;
  return count <= PortalLoadingLayout::kMaxEntries && count <= BinaryReader::BytesLeft(reader) / minimumBytesEach;
}

bool ReadIds(BufferedReader& reader, EngineArray<uint32_t>& ids) {
  uint32_t count = 0;
  if (!PortalLoadingLayoutReadCount(reader, 4, count)) return false;
  if (count && (!ids.Resize(count) || !reader.ReadU32Array(count, ids.Data()))) return false;
  return true;
}

bool PortalLoadingLayoutReadFloat(BufferedReader& reader, float& value) {
  uint32_t bits = 0;
  if (!reader.ReadU32(bits)) return false;
  std::memcpy(&value, &bits, 4);
  return true;
}

}  // namespace

bool PortalLoadingLayout::Read(BufferedReader& reader) {
  PortalLoadingLayout read;
  uint32_t count = 0;
  if (!PortalLoadingLayoutReadCount(reader, 8, count) || (count && !read.PortalLinks.Reserve(count))) return false;
  for (uint32_t i = 0; i < count; ++i) {
    PortalLink* link = read.PortalLinks.PushBack(PortalLink());
    if (!link || !reader.ReadU32(link->DivisionID) || !ReadIds(reader, link->LoadUnitIds)) return false;
  }
  if (!PortalLoadingLayoutReadCount(reader, 8, count) || (count && !read.Transitions.Reserve(count))) return false;
  for (uint32_t i = 0; i < count; ++i) {
    PortalTransition transition;
    if (!reader.ReadU32(transition.DivisionIDFrom) || !reader.ReadU32(transition.DivisionIDTo) ||
        !read.Transitions.PushBack(transition))
      return false;
  }
  if (!PortalLoadingLayoutReadCount(reader, 24, count) || (count && !read.TeleportPositions.Reserve(count))) return false;
  for (uint32_t i = 0; i < count; ++i) {
    TeleportPosition* position = read.TeleportPositions.PushBack(TeleportPosition());
    if (!position) return false;
    float* xyzw = &position->Position.x;
    for (int k = 0; k < 4; ++k)
      if (!PortalLoadingLayoutReadFloat(reader, xyzw[k])) return false;
    if (!reader.ReadU32(position->DivisionID) || !BinaryReader::ReadString(position->Description, reader)) return false;
  }
  std::swap(PortalLinks, read.PortalLinks);
  std::swap(Transitions, read.Transitions);
  std::swap(TeleportPositions, read.TeleportPositions);
  return true;
}

bool PortalLoadingLayout::GetLinkedUnits(uint32_t division, EngineArray<uint32_t>& out) const {
  out.Reset();
  for (const PortalLink& link : PortalLinks) {
    if (link.DivisionID != division) continue;
    for (uint32_t id : link.LoadUnitIds)
      if (!out.PushBack(id)) return false;
    return true;
  }
  return true;
}

bool PortalLoadingLayout::HasTransition(uint32_t from, uint32_t to) const {
  for (const PortalTransition& t : Transitions)
    if (t.DivisionIDFrom == from && t.DivisionIDTo == to) return true;
  return false;
}

void PortalLoadingLayout::Clear() {
  PortalLinks.Reset();
  Transitions.Reset();
  TeleportPositions.Reset();
}
