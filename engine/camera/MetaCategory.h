#pragma once
// One node of the category tree that object meta data classifies objects by: texts, an id, two
// flags and the child categories it owns. A record without a virtual table; destroying a node
// destroys its subtree.
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"
#include "engine/streams/BinaryStream.h"
#include "system/arrays/EngineArray.h"

class BufferedReader;

struct MetaCategory {
  GLS_STRUCT(MetaCategory)
  // A stored tree deeper than this is refused (the read recurses once per level).
  static constexpr uint32_t kMaxDepth = 64;
  static constexpr uint32_t kMaxChildren = 16383;

  MetaCategory() = default;
  // Deep copies (the whole subtree).
  MetaCategory(const MetaCategory& other);
  MetaCategory& operator=(const MetaCategory& other);
  ~MetaCategory();

  // Name, flag A, id, flag B, text, usage description, child count, then each child as an
  // object pointer stored in place (or null). Stops at the first failing step; what was read
  // stays, and a sized child array keeps its null entries.
  bool Read(BufferedReader& reader, uint32_t depth = 0);
  // Releases the subtree and the texts; the node is empty afterwards.
  void Clear();
  // Nodes in the subtree, this one included.
  uint32_t CountNodes() const;

  SimpleString CategoryName;
  uint32_t CategoryID = 0;
  SimpleString CategoryText;
  SimpleString UsageDescription;
  EngineArray<MetaCategory*> SubCategories;  // owned; null entries allowed
  bool CategoryFlagA = false;
  bool CategoryFlagB = false;
};
