// Fixed directory queries on a database of 10^6 objects (10^4 containers of 100) and 10^6 cross
// references: the object database's prepared statements with bound ids against the peer, the
// same SQL formatted as text and run with sqlite3_exec for every call. The database is written
// once into a temporary folder and reused by later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/managed/services/ObjectDataBase.h"

namespace {

constexpr uint32_t kObjects = 1000000;
constexpr uint32_t kPerContainer = 100;

std::string Path() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && tmp[0] ? tmp : "/tmp") + "/glissandor-objectdb-bench.db";
}

uint32_t ContainerOf(uint32_t object) { return (object - 1) / kPerContainer * kPerContainer + 1; }

bool EnsureDatabase() {
  static const bool ready = [] {
    const std::string path = Path();
    struct stat st {};
    const std::string done = path + ".complete";
    if (stat(done.c_str(), &st) == 0) return true;
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
                 "CREATE TABLE ObjectDirTAB (ObjectID INTEGER, ContainerID INTEGER, FatherID INTEGER);"
                 "CREATE TABLE CrossRefTAB (ObjectID INTEGER, TargetObject INTEGER, DependType INTEGER);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* object = nullptr;
    sqlite3_stmt* reference = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ObjectDirTAB VALUES (?,?,?)", -1, &object, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO CrossRefTAB VALUES (?,?,?)", -1, &reference, nullptr);
    for (uint32_t i = 1; i <= kObjects; ++i) {
      // Each object's father is the object of the same rank in the previous container.
      sqlite3_bind_int64(object, 1, i);
      sqlite3_bind_int64(object, 2, ContainerOf(i));
      sqlite3_bind_int64(object, 3, i > kPerContainer ? i - kPerContainer : 0);
      sqlite3_step(object);
      sqlite3_reset(object);
      sqlite3_bind_int64(reference, 1, i);
      sqlite3_bind_int64(reference, 2, (static_cast<uint64_t>(i) * 7919u) % kObjects + 1);
      sqlite3_bind_int64(reference, 3, 1 << (i % 4));
      sqlite3_step(reference);
      sqlite3_reset(reference);
    }
    sqlite3_finalize(object);
    sqlite3_finalize(reference);
    const int code = sqlite3_exec(db,
                                  "CREATE INDEX ObjectIndex ON ObjectDirTAB (ObjectID);"
                                  "CREATE INDEX ContainerIndex ON ObjectDirTAB (ContainerID);"
                                  "CREATE INDEX FatherIndex ON ObjectDirTAB (FatherID);"
                                  "CREATE INDEX ReferenceSource ON CrossRefTAB (ObjectID);"
                                  "CREATE INDEX ReferenceTarget ON CrossRefTAB (TargetObject);"
                                  "COMMIT;",
                                  nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (code != SQLITE_OK) return false;
    if (FILE* f = std::fopen(done.c_str(), "w")) std::fclose(f);
    return true;
  }();
  return ready;
}

uint32_t NextContainer(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return ContainerOf(state % kObjects + 1);
}

// --- the object database -------------------------------------------------------------------------

template <typename Query>
void RunOurs(benchmark::State& state, Query query) {
  if (!EnsureDatabase()) return state.SkipWithError("database not written");
  ObjectDataBase db;
  if (db.Open(Path().c_str()) != SQLITE_OK) return state.SkipWithError("database not opened");
  std::vector<uint32_t> ids;
  uint32_t seed = 1;
  for (auto _ : state) {
    ids.clear();
    query(db, NextContainer(seed), ids);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Ours_ContainerOfObject(benchmark::State& state) {
  RunOurs(state, [](ObjectDataBase& db, uint32_t c, std::vector<uint32_t>& ids) {
    uint32_t container = 0;
    db.GetContainerOfObject(c + 17, &container);
    ids.push_back(container);
  });
}
void BM_Ours_ObjectsOfContainer(benchmark::State& state) {
  RunOurs(state, [](ObjectDataBase& db, uint32_t c, std::vector<uint32_t>& ids) { db.GetObjectsOfContainer(c, ids); });
}
void BM_Ours_DependentContainers(benchmark::State& state) {
  RunOurs(state, [](ObjectDataBase& db, uint32_t c, std::vector<uint32_t>& ids) { db.GetDependentContainers(c, ids); });
}

// --- the peer: formatted text through sqlite3_exec -----------------------------------------------

int CollectRow(void* user, int, char** values, char**) {
  if (values[0]) static_cast<std::vector<uint32_t>*>(user)->push_back(static_cast<uint32_t>(std::strtoul(values[0], nullptr, 10)));
  return 0;
}

template <typename Format>
void RunPeer(benchmark::State& state, Format format) {
  if (!EnsureDatabase()) return state.SkipWithError("database not written");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return state.SkipWithError("database not opened");
  std::vector<uint32_t> ids;
  uint32_t seed = 1;
  char sql[16384];
  for (auto _ : state) {
    ids.clear();
    format(sql, sizeof(sql), NextContainer(seed), [&](const char* text) {
      sqlite3_exec(db, text, CollectRow, &ids, nullptr);
    });
    benchmark::DoNotOptimize(ids.data());
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

void BM_Peer_ContainerOfObject(benchmark::State& state) {
  RunPeer(state, [](char* sql, size_t size, uint32_t c, auto run) {
    std::snprintf(sql, size, "SELECT ContainerID FROM ObjectDirTAB WHERE ObjectID = %u;", c + 17);
    run(sql);
  });
}
void BM_Peer_ObjectsOfContainer(benchmark::State& state) {
  RunPeer(state, [](char* sql, size_t size, uint32_t c, auto run) {
    std::snprintf(sql, size, "SELECT ObjectID FROM ObjectDirTAB WHERE ContainerID = %u AND ContainerID <> ObjectID;", c);
    run(sql);
  });
}
void BM_Peer_DependentContainers(benchmark::State& state) {
  RunPeer(state, [](char* sql, size_t size, uint32_t c, auto run) {
    std::snprintf(sql, size,
                  "SELECT DISTINCT ContainerID FROM ObjectDirTAB WHERE FatherID IN (SELECT ObjectID FROM ObjectDirTAB "
                  "WHERE ContainerID = %u);",
                  c);
    run(sql);
    std::snprintf(sql, size,
                  "SELECT DISTINCT ContainerID FROM ObjectDirTAB WHERE ObjectID IN (SELECT ObjectID FROM CrossRefTAB "
                  "WHERE TargetObject IN (SELECT ObjectID FROM ObjectDirTAB WHERE ContainerID = %u) AND DependType & "
                  "%u != 0) AND ContainerID != %u",
                  c, 0xFFFFFFFFu, c);
    run(sql);
  });
}

BENCHMARK(BM_Ours_ContainerOfObject);
BENCHMARK(BM_Peer_ContainerOfObject);
BENCHMARK(BM_Ours_ObjectsOfContainer);
BENCHMARK(BM_Peer_ObjectsOfContainer);
BENCHMARK(BM_Ours_DependentContainers);
BENCHMARK(BM_Peer_DependentContainers);

}  // namespace
