#include "engine/managed/services/ObjectDataBase.h"

#include <sqlite3.h>

#include <cstring>
#include <iterator>

#include "engine/managed/CloneScope.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/reflection/StringId.h"

namespace {

// The fixed queries, in the order of ObjectDataBase::Query; ids are bound, never formatted in.
const char* const kQueryTexts[] = {
    "SELECT DISTINCT ContainerID FROM ObjectDirTAB WHERE ObjectID IN (SELECT ObjectID FROM CrossRefTAB WHERE "
    "TargetObject IN (SELECT ObjectID FROM ObjectDirTAB WHERE ContainerID = ?1) AND DependType & ?2 != 0) AND "
    "ContainerID != ?3",
    "SELECT DISTINCT ContainerID FROM ObjectDirTAB WHERE ObjectID IN (SELECT TargetObject FROM CrossRefTAB Where "
    "ObjectID IN (SELECT ObjectID FROM ObjectDirTAB WHERE ContainerID = ?1) AND DependType & ?2 != 0) AND "
    "ContainerID != ?3",
    "SELECT DISTINCT ContainerID FROM ObjectDirTAB WHERE ObjectID IN (SELECT ObjectID FROM ObjectDirTAB WHERE "
    "FatherID = ?1)",
    "SELECT DISTINCT ContainerID FROM ObjectDirTAB WHERE FatherID IN (SELECT ObjectID FROM ObjectDirTAB WHERE "
    "ContainerID = ?1);",
    "SELECT DISTINCT ContainerID FROM ObjectDirTAB Where ObjectID IN (SELECT FatherID FROM ObjectDirTAB WHERE "
    "ContainerID = ?1);",
    "SELECT ObjectID FROM ObjectDirTAB WHERE ContainerID = ?1 AND ContainerID <> ObjectID;",
    "SELECT ContainerID FROM ObjectDirTAB WHERE ObjectID = ?1;",
    "SELECT ObjectID FROM FatTAB WHERE SCCStatusData = ?1 OR SCCStatusData = ?2 OR SCCStatusData = ?3 or "
    "SCCStatusData = ?4;",
    "SELECT ObjectID FROM FatTAB WHERE SCCStatusAttributes = ?1 OR SCCStatusAttributes = ?2 OR "
    "SCCStatusAttributes = ?3 or SCCStatusAttributes = ?4;",
    "SELECT DirectoryID FROM DirectoryTAB WHERE SCCStatus = ?1 OR SCCStatus = ?2 OR SCCStatus = ?3 or "
    "SCCStatus = ?4;",
};

// Functions a read-only query may call: pure computations on values.
const char* const kSafeFunctions[] = {
    "abs",    "avg",     "char",   "coalesce", "count", "glob",   "group_concat", "hex",   "ifnull", "iif",
    "instr",  "length",  "like",   "lower",    "ltrim", "max",    "min",          "nullif", "printf", "format",
    "quote",  "replace", "round",  "rtrim",    "sign",  "substr", "substring",    "sum",   "total",  "trim",
    "typeof", "unicode", "upper",  "unhex",    "concat", "concat_ws",
};

bool IsSafeFunction(const char* name) {
  if (!name) return false;
  for (const char* safe : kSafeFunctions)
    if (sqlite3_stricmp(safe, name) == 0) return true;
  return false;
}

int ReadOnlyAuthorizer(void*, int action, const char*, const char* name, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return IsSafeFunction(name) ? SQLITE_OK : SQLITE_DENY;
    default:  // writes, ATTACH, DETACH, PRAGMA, transactions, schema changes
      return SQLITE_DENY;
  }
}

// An id column: an integer in 0..2^32-1, or text of decimal digits in that range. Anything else
// (NULL among it) is no id and the row is passed over.
bool ReadId(sqlite3_stmt* statement, uint32_t* id) {
  const int type = sqlite3_column_type(statement, 0);
  if (type == SQLITE_INTEGER) {
    const sqlite3_int64 value = sqlite3_column_int64(statement, 0);
    if (value < 0 || value > 0xFFFFFFFFll) return false;
    *id = static_cast<uint32_t>(value);
    return true;
  }
  if (type != SQLITE_TEXT) return false;
  const unsigned char* text = sqlite3_column_text(statement, 0);
  if (!text || !*text) return false;
  uint64_t value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + (*text - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  *id = static_cast<uint32_t>(value);
  return true;
}

bool OnlySpaceOrSemicolons(const char* text) {
  for (; text && *text; ++text)
    if (*text != ';' && *text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  return true;
}

// Prepares exactly one read-only statement; null and a code (with *error) otherwise.
sqlite3_stmt* PrepareGuarded(sqlite3* connection, const std::string& sql, int* code, std::string* error) {
  if (sql.size() > ObjectDataBase::kMaxQueryLength) {
    *code = SQLITE_TOOBIG;
    *error = "query text too long";
    return nullptr;
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  *code = sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()) + 1, &statement, &tail);
  if (*code != SQLITE_OK) {
    *error = sqlite3_errmsg(connection);
    sqlite3_finalize(statement);
    return nullptr;
  }
  const char* refusal = nullptr;
  if (!statement)
    refusal = "query text holds no statement";
  else if (!OnlySpaceOrSemicolons(tail))
    refusal = "query text holds more than one statement";
  else if (!sqlite3_stmt_readonly(statement))
    refusal = "query text does not only read";
  if (refusal) {
    sqlite3_finalize(statement);
    *code = SQLITE_AUTH;
    *error = refusal;
    return nullptr;
  }
  return statement;
}

void CopyRow(sqlite3_stmt* statement, TextQueryResult& result) {
  const int count = sqlite3_column_count(statement);
  std::vector<const char*> values(static_cast<size_t>(count)), names(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    values[static_cast<size_t>(i)] = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
    names[static_cast<size_t>(i)] = sqlite3_column_name(statement, i);
  }
  TextQueryResult::AddRow(&result, count, values.data(), names.data());
}

// Counts down the step budget of a text query; a non-zero answer interrupts the query.
constexpr int kStepsPerCheck = 1000;
int CountSteps(void* remaining) {
  uint64_t& left = *static_cast<uint64_t*>(remaining);
  if (left < kStepsPerCheck) return 1;
  left -= kStepsPerCheck;
  return 0;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

uint32_t HexValue(char c) {
  if (c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

}  // namespace

GLS_REGISTER_CLASS(ObjectDataBase, Object)
static_assert(ObjectDataBase::kClassId == 0x2975D243u);

ObjectDataBase::~ObjectDataBase() { Close(); }

Object* ObjectDataBase::Clone(Object* target) const {
  void* memory = target;
  if (!memory) memory = ClassDetail::AllocateObject(sizeof(ObjectDataBase), alignof(ObjectDataBase));
  if (!memory) return nullptr;
  if (target) target->~Object();
  auto* copy = ::new (memory) ObjectDataBase();
  CloneContext::RecordClone(this, copy);
  return copy;
}

void ObjectDataBase::Close() {
  for (sqlite3_stmt*& statement : m_statements) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  if (m_connection) sqlite3_close_v2(m_connection);
  m_connection = nullptr;
}

int ObjectDataBase::Open(const char* path) {
  Close();
  if (!path) return SQLITE_MISUSE;
  sqlite3* connection = nullptr;
  int code = sqlite3_open_v2(path, &connection, SQLITE_OPEN_READONLY, nullptr);
  if (code == SQLITE_OK) code = sqlite3_db_config(connection, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (code == SQLITE_OK) code = sqlite3_busy_timeout(connection, kBusyTimeoutMs);
  if (code == SQLITE_OK) code = sqlite3_set_authorizer(connection, ReadOnlyAuthorizer, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_close_v2(connection);  // a failed open still hands back a handle to release
    return code;
  }
  sqlite3_limit(connection, SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(kMaxQueryLength));
  m_connection = connection;
  return SQLITE_OK;
}

int ObjectDataBase::RunIdQuery(Query query, const uint32_t* params, int count, std::vector<uint32_t>& ids) {
  static_assert(std::size(kQueryTexts) == kQueryCount);
  if (!m_connection) return SQLITE_MISUSE;
  sqlite3_stmt*& statement = m_statements[query];
  int code = SQLITE_OK;
  if (!statement) code = sqlite3_prepare_v3(m_connection, kQueryTexts[query], -1, SQLITE_PREPARE_PERSISTENT,
                                            &statement, nullptr);
  for (int i = 0; code == SQLITE_OK && i < count; ++i)
    code = sqlite3_bind_int64(statement, i + 1, static_cast<sqlite3_int64>(params[i]));
  while (code == SQLITE_OK) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      code = step;
      break;
    }
    uint32_t id = 0;
    if (ReadId(statement, &id)) ids.push_back(id);
  }
  if (statement) sqlite3_reset(statement);  // ends the read, keeps the compiled statement
  return code;
}

int ObjectDataBase::GetReferencingContainers(uint32_t container, uint32_t mask, std::vector<uint32_t>& ids) {
  const uint32_t params[] = {container, mask, container};
  return RunIdQuery(kReferencing, params, 3, ids);
}

int ObjectDataBase::GetReferencedContainers(uint32_t container, uint32_t mask, std::vector<uint32_t>& ids) {
  const uint32_t params[] = {container, mask, container};
  return RunIdQuery(kReferenced, params, 3, ids);
}

int ObjectDataBase::GetContainersOfChildren(uint32_t father, std::vector<uint32_t>& ids) {
  return RunIdQuery(kContainersOfChildren, &father, 1, ids);
}

int ObjectDataBase::GetChildContainers(uint32_t container, std::vector<uint32_t>& ids) {
  return RunIdQuery(kChildContainers, &container, 1, ids);
}

int ObjectDataBase::GetParentContainers(uint32_t container, std::vector<uint32_t>& ids) {
  return RunIdQuery(kParentContainers, &container, 1, ids);
}

int ObjectDataBase::GetObjectsOfContainer(uint32_t container, std::vector<uint32_t>& ids) {
  return RunIdQuery(kObjectsOfContainer, &container, 1, ids);
}

int ObjectDataBase::GetContainerOfObject(uint32_t object, uint32_t* container) {
  std::vector<uint32_t> found;
  const int code = RunIdQuery(kContainerOfObject, &object, 1, found);
  if (!found.empty() && container) *container = found.back();
  return code;
}

int ObjectDataBase::GetDependentContainers(uint32_t container, std::vector<uint32_t>& ids, uint32_t mask) {
  ids.clear();
  GetChildContainers(container, ids);
  return GetReferencingContainers(container, mask, ids);
}

int ObjectDataBase::GetRequiredContainers(uint32_t container, std::vector<uint32_t>& ids, uint32_t mask) {
  ids.clear();
  GetParentContainers(container, ids);
  return GetReferencedContainers(container, mask, ids);
}

int ObjectDataBase::FindObjects(const char* table, const char* condition, std::vector<uint32_t>& ids) {
  if (!m_connection) return SQLITE_MISUSE;
  // The table is a name, never SQL: letters, digits and '_' only, then quoted.
  if (!table || !*table || (*table >= '0' && *table <= '9')) return SQLITE_ERROR;
  for (const char* p = table; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_'))
      return SQLITE_ERROR;
  const std::string sql = std::string("SELECT DISTINCT ObjectID FROM \"") + table + "\" WHERE " +
                          (condition && *condition ? condition : "0");
  int code = SQLITE_OK;
  std::string error;
  sqlite3_stmt* statement = PrepareGuarded(m_connection, sql, &code, &error);
  while (statement) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
      uint32_t id = 0;
      if (ReadId(statement, &id)) ids.push_back(id);
      continue;
    }
    if (step != SQLITE_DONE) code = step;
    break;
  }
  sqlite3_finalize(statement);
  return code;
}

void ObjectDataBase::GetSourceControlChanges(std::vector<uint32_t>& ids, std::vector<SourceControlItemKind>& kinds,
                                             bool* failed) {
  if (failed) *failed = true;
  static const uint32_t kStates[] = {16, 8, 2048, 32};
  struct Run {
    Query query;
    SourceControlItemKind kind;
  };
  static const Run kRuns[] = {
      {kObjectDataChanges, SourceControlItemKind::ObjectData},
      {kObjectAttributeChanges, SourceControlItemKind::ObjectAttributes},
      {kDirectoryChanges, SourceControlItemKind::Directory},
  };
  for (const Run& run : kRuns) {
    const int code = RunIdQuery(run.query, kStates, 4, ids);
    kinds.resize(ids.size(), run.kind);  // keeps the two lists parallel, also after an error
    if (code != SQLITE_OK) return;
  }
  if (failed) *failed = false;
}

bool ObjectDataBase::RewriteQuery(const char* query, std::string* out, std::string* error) {
  out->clear();
  const char* p = query ? query : "";
  while (*p) {
    const bool isClass = std::strncmp(p, "Class(", 6) == 0;
    const bool isProperty = !isClass && std::strncmp(p, "Property(", 9) == 0;
    if (isClass || isProperty) {
      p += isClass ? 6 : 9;
      const char* end = std::strchr(p, ')');
      const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
      if (length > kMaxMacroName) {
        *error = "name inside Class() or Property() too long";
        return false;
      }
      out->append(std::to_string(Crc32::Compute(p, length)));
      p += length;
      if (*p == ')') ++p;
    } else if (p[0] == '0' && p[1] == 'x') {
      p += 2;
      if (!IsHexDigit(*p)) continue;  // a bare "0x" is dropped
      uint32_t value = 0;
      for (; IsHexDigit(*p); ++p) value = (value << 4) | HexValue(*p);  // modulo 2^32
      out->append(std::to_string(value));
    } else {
      out->push_back(*p++);
    }
    if (out->size() > kMaxQueryLength) {
      *error = "query text too long";
      return false;
    }
  }
  return true;
}

void ObjectDataBase::ExecuteTextQuery(const char* query, TextQueryResult& result) {
  result.resultTag = m_resultTag;
  result.success = false;
  std::string sql;
  std::string error;
  if (!m_connection) {
    result.errorMessage = "no database open";
    return;
  }
  if (!RewriteQuery(query, &sql, &error)) {
    result.errorMessage = error;
    return;
  }
  int code = SQLITE_OK;
  sqlite3_stmt* statement = PrepareGuarded(m_connection, sql, &code, &error);
  uint64_t stepsLeft = m_stepBudget;
  if (statement) sqlite3_progress_handler(m_connection, kStepsPerCheck, CountSteps, &stepsLeft);
  while (statement) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
      if (result.rowData.size() + static_cast<size_t>(sqlite3_column_count(statement)) > m_maxResultValues) {
        code = SQLITE_FULL;
        error = "query result too large";
        break;
      }
      CopyRow(statement, result);
      continue;
    }
    if (step != SQLITE_DONE) {
      code = step;
      error = step == SQLITE_INTERRUPT ? "query ran past its step budget" : sqlite3_errmsg(m_connection);
    }
    break;
  }
  sqlite3_progress_handler(m_connection, 0, nullptr, nullptr);
  sqlite3_finalize(statement);
  result.success = code == SQLITE_OK;
  if (!result.success) result.errorMessage = error;
}
