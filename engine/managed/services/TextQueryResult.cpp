#include "engine/managed/services/TextQueryResult.h"

int TextQueryResult::AddRow(void* user, int count, const char* const* values, const char* const* names) {
  TextQueryResult& result = *static_cast<TextQueryResult*>(user);
  if (count < 0) count = 0;
  if (!result.columnsCaptured) {
    result.columns.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) result.columns.emplace_back(names && names[i] ? names[i] : "");
    result.columnsCaptured = true;
  }
  for (int i = 0; i < count; ++i) result.rowData.emplace_back(values && values[i] ? values[i] : "");
  return 0;
}

const std::string& TextQueryResult::GetValue(size_t row, size_t column) const {
  static const std::string kEmpty;
  if (column >= columns.size()) return kEmpty;
  const size_t index = row * columns.size() + column;
  return index < rowData.size() ? rowData[index] : kEmpty;
}
