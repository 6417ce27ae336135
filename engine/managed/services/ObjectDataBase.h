#pragma once
// Read access to the object directory database (SQLite 3, written by other tools): which
// container holds which object, fathers, cross references, pending source-control states, and
// free read-only text queries with Class(...), Property(...) and 0x... macros.
//
// The file is opened read-only. The fixed queries are prepared statements with bound ids. A text
// query must be exactly one statement that only reads: an authorizer refuses writes, ATTACH,
// DETACH, PRAGMA and every function not on a short safe list, and extension loading stays off.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/managed/services/TextQueryResult.h"
#include "engine/reflection/ClassDescriptor.h"

struct sqlite3;
struct sqlite3_stmt;

enum class SourceControlItemKind : uint32_t { ObjectData = 1, ObjectAttributes = 2, Directory = 3 };

// A reflected class without properties: nothing of it is stored.
class ObjectDataBase : public Object {
  GLS_CLASS(ObjectDataBase)

 public:
  static constexpr uint32_t kAllDependencies = 0xFFFFFFFFu;
  static constexpr size_t kMaxQueryLength = 16383;  // longer texts are refused, never cut
  static constexpr size_t kMaxMacroName = 255;
  static constexpr int kBusyTimeoutMs = 2000;
  // Bounds of one text query: virtual-machine steps (a recursive query may never end) and values
  // kept in the result (a recursive query may never stop giving rows).
  static constexpr uint64_t kDefaultStepBudget = 4000000000ull;
  static constexpr size_t kDefaultMaxResultValues = 16u << 20;

  ObjectDataBase() = default;
  ~ObjectDataBase() override;
  ObjectDataBase(const ObjectDataBase&) = delete;
  ObjectDataBase& operator=(const ObjectDataBase&) = delete;

  // A copy never shares or reopens the database: no connection, tag 0. The copy is built in
  // target (a new object when null) and the pair recorded with the current clone context.
  Object* Clone(Object* target) const override;

  // Opens the file read-only; a connection already open is closed first. Returns the SQLite
  // code; on failure no connection stays open.
  int Open(const char* path);
  void Close();
  bool IsOpen() const { return m_connection != nullptr; }

  // Each appends ids to the list and returns the SQLite code (the list keeps what came before an
  // error). No connection gives SQLITE_MISUSE.
  int GetReferencingContainers(uint32_t container, uint32_t mask, std::vector<uint32_t>& ids);
  int GetReferencedContainers(uint32_t container, uint32_t mask, std::vector<uint32_t>& ids);
  int GetReferencingContainersAll(uint32_t container, std::vector<uint32_t>& ids) {
    return GetReferencingContainers(container, kAllDependencies, ids);
  }
  int GetReferencedContainersAll(uint32_t container, std::vector<uint32_t>& ids) {
    return GetReferencedContainers(container, kAllDependencies, ids);
  }
  int GetContainersOfChildren(uint32_t father, std::vector<uint32_t>& ids);
  int GetChildContainers(uint32_t container, std::vector<uint32_t>& ids);
  int GetParentContainers(uint32_t container, std::vector<uint32_t>& ids);
  int GetObjectsOfContainer(uint32_t container, std::vector<uint32_t>& ids);
  // The last row wins; with no row *container keeps its value.
  int GetContainerOfObject(uint32_t object, uint32_t* container);
  // Clear the list, then the child (parent) containers and the referencing (referenced) ones;
  // not made distinct. Return the second query's code.
  int GetDependentContainers(uint32_t container, std::vector<uint32_t>& ids, uint32_t mask = kAllDependencies);
  int GetRequiredContainers(uint32_t container, std::vector<uint32_t>& ids, uint32_t mask = kAllDependencies);
  // Objects of a table matching a condition. The table must be a plain identifier; the condition
  // passes the same guard as a text query. Returns the SQLite code (SQLITE_AUTH or SQLITE_ERROR
  // for a refused text).
  int FindObjects(const char* table, const char* condition, std::vector<uint32_t>& ids);
  // Parallel lists of ids and their kinds; *failed stays true unless all three runs succeed.
  void GetSourceControlChanges(std::vector<uint32_t>& ids, std::vector<SourceControlItemKind>& kinds, bool* failed);

  // Rewrites the macros and runs the text into the result (success flag, error text).
  void ExecuteTextQuery(const char* query, TextQueryResult& result);
  // The macro rewrite alone; false (with the reason in *error) for an over-long text or name.
  static bool RewriteQuery(const char* query, std::string* out, std::string* error);

  void SetTextQueryLimits(uint64_t stepBudget, size_t maxResultValues) {
    m_stepBudget = stepBudget;
    m_maxResultValues = maxResultValues;
  }

  uint32_t GetResultTag() const { return m_resultTag; }
  void SetResultTag(uint32_t tag) { m_resultTag = tag; }

 private:
  enum Query : uint32_t {
    kReferencing,
    kReferenced,
    kContainersOfChildren,
    kChildContainers,
    kParentContainers,
    kObjectsOfContainer,
    kContainerOfObject,
    kObjectDataChanges,
    kObjectAttributeChanges,
    kDirectoryChanges,
    kQueryCount
  };
  int RunIdQuery(Query query, const uint32_t* params, int count, std::vector<uint32_t>& ids);

  sqlite3* m_connection = nullptr;
  // The fixed queries, prepared on first use and kept while the connection is open.
  sqlite3_stmt* m_statements[kQueryCount] = {};
  uint32_t m_resultTag = 0;
  uint64_t m_stepBudget = kDefaultStepBudget;
  size_t m_maxResultValues = kDefaultMaxResultValues;
};
