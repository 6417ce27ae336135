#pragma once
// The answer of one free text query of the object database: column names (captured with the
// first row), every value of every row as text (NULL as ""), the error text and the success flag.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/reflection/ClassDescriptor.h"

class BufferedReader;

struct TextQueryResult {
  // The descriptor and its create, copy and destroy hooks are registered with the search tables
  // (engine/data), beside the stream read that needs the serializer's reader.
  GLS_STRUCT(TextQueryResult)

  std::vector<std::string> columns;
  std::vector<std::string> rowData;  // row r, column c at r * columns.size() + c
  std::string errorMessage;
  uint32_t resultTag = 0;
  bool success = false;
  bool columnsCaptured = false;  // a copy starts with it clear

  // Row callback: captures the names once, appends the values; returns 0 so the query goes on.
  static int AddRow(void* result, int count, const char* const* values, const char* const* names);

  // 0 while no column was captured (never a division by zero).
  size_t GetRowCount() const { return columns.empty() ? 0 : rowData.size() / columns.size(); }
  // "" outside the rows.
  const std::string& GetValue(size_t row, size_t column) const;
};

namespace TextQueryResultHooks {
// Reads column names, row values, error text, tag and flag (each text list as a u32 count and
// that many names); appends to the lists. False at the first failed read.
bool Read(void* instance, BufferedReader& reader);
}  // namespace TextQueryResultHooks
