#include "engine/managed/services/ObjectDataBase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/managed/ObjectFactory.h"
#include "tests/common/TempFolder.h"

namespace {

using Ids = std::vector<uint32_t>;

uint32_t Crc(const char* text) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(strlen(text))));
}

// Containers 100, 200, 300 (each its own row). Object 201 (in 200) is a child of 101 (in 100)
// and references it; 301 (in 300) references 102 (in 100) with another dependency type.
void MakeFixture(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE ObjectDirTAB (ObjectID INTEGER, ContainerID INTEGER, FatherID INTEGER, ClassID INTEGER);"
      "CREATE TABLE CrossRefTAB (ObjectID INTEGER, TargetObject INTEGER, DependType INTEGER);"
      "CREATE TABLE FatTAB (ObjectID INTEGER, SCCStatusData INTEGER, SCCStatusAttributes INTEGER);"
      "CREATE TABLE DirectoryTAB (DirectoryID INTEGER, SCCStatus INTEGER);"
      "INSERT INTO ObjectDirTAB VALUES (100,100,0,0),(101,100,0," +
      std::to_string(Crc("Mesh")) +
      "),(102,100,101,16),(200,200,0,0),(201,200,101,0),(300,300,0,0),(301,300,0,0),"
      "(400,400,0,NULL),('402',400,0,0),(NULL,400,0,0);"
      "INSERT INTO CrossRefTAB VALUES (201,101,1),(301,102,4),(101,102,1);"
      "INSERT INTO FatTAB VALUES (101,16,0),(102,0,8),(201,1,1),(301,2048,32);"
      "INSERT INTO DirectoryTAB VALUES (7,32),(8,4);";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ObjectDataBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.Ok());
    path = folder.File("objects.db");
    MakeFixture(path);
    ASSERT_EQ(db.Open(path.c_str()), SQLITE_OK);
  }
  TextQueryResult Query(const char* text) {
    TextQueryResult result;
    db.ExecuteTextQuery(text, result);
    return result;
  }
  TempFolder folder{"gls-objectdb"};
  std::string path;
  ObjectDataBase db;
};

TEST_F(ObjectDataBaseTest, FixedQueriesReturnTheExpectedIds) {
  struct Case {
    const char* name;
    int (*run)(ObjectDataBase&, Ids&);
    Ids expected;
  };
  const Case cases[] = {
      {"referencing, every type", [](ObjectDataBase& d, Ids& i) { return d.GetReferencingContainersAll(100, i); },
       {200, 300}},
      {"referencing, type 1", [](ObjectDataBase& d, Ids& i) { return d.GetReferencingContainers(100, 1, i); },
       {200}},
      {"referenced", [](ObjectDataBase& d, Ids& i) { return d.GetReferencedContainersAll(300, i); }, {100}},
      {"referenced, other type", [](ObjectDataBase& d, Ids& i) { return d.GetReferencedContainers(300, 1, i); },
       {}},
      {"containers of children", [](ObjectDataBase& d, Ids& i) { return d.GetContainersOfChildren(101, i); },
       {100, 200}},
      {"child containers", [](ObjectDataBase& d, Ids& i) { return d.GetChildContainers(100, i); }, {100, 200}},
      {"parent containers", [](ObjectDataBase& d, Ids& i) { return d.GetParentContainers(200, i); }, {100}},
      {"objects, never the container's own row",
       [](ObjectDataBase& d, Ids& i) { return d.GetObjectsOfContainer(100, i); }, {101, 102}},
      // A NULL id and an id kept as digit text: the NULL row is passed over, the text is read.
      {"odd id columns", [](ObjectDataBase& d, Ids& i) { return d.GetObjectsOfContainer(400, i); }, {402}},
      {"no row", [](ObjectDataBase& d, Ids& i) { return d.GetObjectsOfContainer(999, i); }, {}},
      {"find objects", [](ObjectDataBase& d, Ids& i) { return d.FindObjects("FatTAB", "SCCStatusData = 16", i); },
       {101}},
  };
  for (const Case& c : cases) {
    Ids ids{7};  // the queries append
    EXPECT_EQ(c.run(db, ids), SQLITE_OK) << c.name;
    std::sort(ids.begin() + 1, ids.end());
    Ids expected{7};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(ids, expected) << c.name;
  }
}

TEST_F(ObjectDataBaseTest, CombinedQueriesClearTheListAndKeepDuplicates) {
  Ids ids{1, 2, 3};
  EXPECT_EQ(db.GetDependentContainers(100, ids), SQLITE_OK);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Ids{100, 200, 200, 300}));  // 200 is both a child and a referencing container
  EXPECT_EQ(db.GetRequiredContainers(200, ids), SQLITE_OK);
  EXPECT_EQ(ids, (Ids{100, 100}));
  EXPECT_EQ(db.GetDependentContainers(100, ids, 4), SQLITE_OK);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Ids{100, 200, 300}));
}

TEST_F(ObjectDataBaseTest, ContainerOfObjectKeepsTheValueWithoutARow) {
  uint32_t container = 5;
  EXPECT_EQ(db.GetContainerOfObject(201, &container), SQLITE_OK);
  EXPECT_EQ(container, 200u);
  container = 5;
  EXPECT_EQ(db.GetContainerOfObject(999, &container), SQLITE_OK);
  EXPECT_EQ(container, 5u);
}

TEST_F(ObjectDataBaseTest, SourceControlChangesAreParallelLists) {
  Ids ids;
  std::vector<SourceControlItemKind> kinds;
  bool failed = true;
  db.GetSourceControlChanges(ids, kinds, &failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(ids, (Ids{101, 301, 102, 301, 7}));
  using K = SourceControlItemKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::ObjectData, K::ObjectData, K::ObjectAttributes, K::ObjectAttributes,
                                   K::Directory}));
}

TEST_F(ObjectDataBaseTest, TextQueriesRewriteMacrosAndCollectRows) {
  TextQueryResult result = Query("SELECT ObjectID, ContainerID FROM ObjectDirTAB WHERE ClassID = Class(Mesh) OR ClassID = 0x10");
  EXPECT_TRUE(result.success) << result.errorMessage;
  EXPECT_EQ(result.columns, (std::vector<std::string>{"ObjectID", "ContainerID"}));
  EXPECT_EQ(result.rowData, (std::vector<std::string>{"101", "100", "102", "100"}));
  EXPECT_EQ(result.GetRowCount(), 2u);

  db.SetResultTag(42);
  result = Query("SELECT ObjectID, ClassID FROM ObjectDirTAB WHERE ObjectID = 400");
  EXPECT_EQ(result.resultTag, 42u);
  EXPECT_EQ(result.rowData, (std::vector<std::string>{"400", ""}));  // NULL as ""

  result = Query("SELECT ObjectID FROM ObjectDirTAB WHERE ObjectID = 12345");
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.columns.empty());  // names come with the first row
  EXPECT_EQ(result.GetRowCount(), 0u);
}

TEST_F(ObjectDataBaseTest, AFailedQueryKeepsItsRowsAndTheErrorText) {
  // abs() of the smallest integer fails when the scan reaches object 102, after two rows.
  TextQueryResult result =
      Query("SELECT ObjectID, CASE WHEN ObjectID = 102 THEN abs(-9223372036854775807 - 1) ELSE 0 END FROM ObjectDirTAB");
  EXPECT_FALSE(result.success);
  EXPECT_NE(result.errorMessage.find("overflow"), std::string::npos) << result.errorMessage;
  EXPECT_EQ(result.GetRowCount(), 2u);

  result = Query("SELECT Missing FROM NoSuchTable");
  EXPECT_FALSE(result.success);
  EXPECT_NE(result.errorMessage.find("NoSuchTable"), std::string::npos) << result.errorMessage;
}

// Everything that writes, attaches, changes a setting, loads code or runs a second statement is
// refused before it runs, and the file is unchanged afterwards.
TEST_F(ObjectDataBaseTest, TextQueriesThatDoMoreThanReadAreRefused) {
  const std::string before = ReadAll(path);
  const std::string attached = folder.File("attached.db");
  const std::string attach = "ATTACH DATABASE '" + attached + "' AS other";
  const std::string attachSelect = "SELECT 1 FROM (SELECT 1); ATTACH DATABASE '" + attached + "' AS other";
  const std::string refused[] = {
      "DELETE FROM FatTAB",
      "INSERT INTO FatTAB VALUES (1,2,3)",
      "UPDATE FatTAB SET SCCStatusData = 0",
      "DROP TABLE FatTAB",
      "CREATE TABLE t (a)",
      "CREATE TEMP TABLE t (a)",
      attach,
      attachSelect,
      "DETACH DATABASE main",
      "PRAGMA user_version = 5",
      "PRAGMA journal_mode = WAL",
      "PRAGMA table_info(FatTAB)",
      "PRAGMA query_only = 0",
      "SELECT load_extension('libnothing.so')",
      "SELECT 1; SELECT 2",
      "SELECT 1; DELETE FROM FatTAB",
      "BEGIN",
      "VACUUM",
      "WITH x AS (SELECT 1) DELETE FROM FatTAB",
      "SELECT randomblob(1000000000)",
      "",
      "   ;  ",
      "-- only a comment",
  };
  for (const std::string& text : refused) {
    TextQueryResult result = Query(text.c_str());
    EXPECT_FALSE(result.success) << text;
    EXPECT_FALSE(result.errorMessage.empty()) << text;
  }
  Ids ids;
  EXPECT_NE(db.FindObjects("FatTAB", "1; DELETE FROM FatTAB", ids), SQLITE_OK);
  EXPECT_NE(db.FindObjects("FatTAB WHERE 1; DROP TABLE FatTAB; --", "1", ids), SQLITE_OK);
  EXPECT_NE(db.FindObjects("FatTAB", "load_extension('x') IS NULL", ids), SQLITE_OK);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_FALSE(std::ifstream(attached).good());
  EXPECT_TRUE(Query("SELECT count(*) FROM FatTAB; ").success);  // a trailing ';' is still one statement
}

// A recursive query may never end or never stop giving rows: both are cut off with an error.
TEST_F(ObjectDataBaseTest, TextQueriesAreBoundedInStepsAndValues) {
  db.SetTextQueryLimits(1000000, 100);
  TextQueryResult endless = Query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c");
  EXPECT_FALSE(endless.success);
  EXPECT_EQ(endless.rowData.size(), 100u);
  TextQueryResult silent =
      Query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  EXPECT_FALSE(silent.success);
  EXPECT_FALSE(silent.errorMessage.empty());
  EXPECT_TRUE(silent.rowData.empty());
  // The limits are per query: a small query still runs afterwards.
  EXPECT_TRUE(Query("SELECT count(*) FROM ObjectDirTAB").success);
  Ids ids;
  EXPECT_EQ(db.GetObjectsOfContainer(100, ids), SQLITE_OK);
}

TEST(ObjectDataBaseRewriteTest, MacrosBecomeDecimalNumbers) {
  struct Case {
    std::string query;
    std::string expected;
  };
  const Case cases[] = {
      {"a = Class(Foo) AND b = Property(Bar) x",
       "a = " + std::to_string(Crc("Foo")) + " AND b = " + std::to_string(Crc("Bar")) + " x"},
      {"c = Class(Foo", "c = " + std::to_string(Crc("Foo"))},
      {"Class()", "0"},
      {"v = 0x", "v = "},
      {"v = 0xg", "v = g"},
      {"0xFFFFFFFF", "4294967295"},
      {"0x1FFFFFFFF", "4294967295"},  // modulo 2^32
      {"0x10+0x0a", "16+10"},
      {"class(Foo) 0X10", "class(Foo) 0X10"},  // macros are case-sensitive
  };
  for (const Case& c : cases) {
    std::string out, error;
    EXPECT_TRUE(ObjectDataBase::RewriteQuery(c.query.c_str(), &out, &error)) << c.query;
    EXPECT_EQ(out, c.expected) << c.query;
  }
  std::string out, error;
  EXPECT_TRUE(ObjectDataBase::RewriteQuery(nullptr, &out, &error));
  EXPECT_EQ(out, "");
  // Over-long names and texts are refused, never cut.
  const std::string longName = "Class(" + std::string(ObjectDataBase::kMaxMacroName + 1, 'n') + ")";
  EXPECT_FALSE(ObjectDataBase::RewriteQuery(longName.c_str(), &out, &error));
  const std::string longText(ObjectDataBase::kMaxQueryLength + 1, ' ');
  EXPECT_FALSE(ObjectDataBase::RewriteQuery(longText.c_str(), &out, &error));
  const std::string longest(ObjectDataBase::kMaxQueryLength, ' ');
  EXPECT_TRUE(ObjectDataBase::RewriteQuery(longest.c_str(), &out, &error));
}

TEST(TextQueryResultTest, RowsAreAppendedUnderTheFirstNames) {
  TextQueryResult result;
  EXPECT_EQ(result.GetRowCount(), 0u);
  const char* names[] = {"a", "b"};
  const char* rows[3][2] = {{"1", "2"}, {"3", nullptr}, {"5", "6"}};
  for (const auto& row : rows) EXPECT_EQ(TextQueryResult::AddRow(&result, 2, row, names), 0);
  const char* other[] = {"z"};
  TextQueryResult::AddRow(&result, 0, nullptr, other);
  EXPECT_EQ(result.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(result.rowData, (std::vector<std::string>{"1", "2", "3", "", "5", "6"}));
  EXPECT_EQ(result.GetRowCount(), 3u);
  EXPECT_EQ(result.GetValue(2, 1), "6");
  EXPECT_EQ(result.GetValue(3, 0), "");
  // Columns never captured: rows of zero columns count as none.
  TextQueryResult empty;
  TextQueryResult::AddRow(&empty, 0, nullptr, nullptr);
  EXPECT_EQ(empty.GetRowCount(), 0u);
}

TEST(ObjectDataBaseOpenTest, OpenFailuresAndReopening) {
  TempFolder folder{"gls-objectdb"};
  ASSERT_TRUE(folder.Ok());
  ObjectDataBase db;
  Ids ids;
  EXPECT_EQ(db.GetChildContainers(1, ids), SQLITE_MISUSE);  // nothing open
  TextQueryResult result;
  db.ExecuteTextQuery("SELECT 1", result);
  EXPECT_FALSE(result.success);
  EXPECT_NE(db.Open(folder.File("missing.db").c_str()), SQLITE_OK);  // read-only: never created
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(std::ifstream(folder.File("missing.db")).good());
  EXPECT_NE(db.Open(nullptr), SQLITE_OK);

  const std::string path = folder.File("objects.db");
  MakeFixture(path);
  // A second open closes the first connection (the leak check of the sanitizer build sees it).
  ASSERT_EQ(db.Open(path.c_str()), SQLITE_OK);
  ASSERT_EQ(db.Open(path.c_str()), SQLITE_OK);
  EXPECT_EQ(db.GetChildContainers(100, ids), SQLITE_OK);
  // A copy never shares the connection.
  db.SetResultTag(9);
  auto* copy = static_cast<ObjectDataBase*>(db.Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->IsOpen());
  EXPECT_EQ(copy->GetResultTag(), 0u);
  EXPECT_EQ(copy->GetClassID(), 0x2975D243u);
  EXPECT_EQ(ObjectDataBase::GetStaticDescriptor()->propertyCount, 0u);
  DeleteObject(copy);
  EXPECT_TRUE(db.IsOpen());

  std::ofstream(folder.File("text.db")) << "this is not a database at all, only some text";
  ObjectDataBase other;
  const int code = other.Open(folder.File("text.db").c_str());
  // SQLite opens lazily: the damage shows at the first query at the latest.
  if (code == SQLITE_OK) {
    EXPECT_EQ(other.GetChildContainers(100, ids), SQLITE_NOTADB);
  }
}

// Seeded damage to a valid database file: every query answers with a code and never reads or
// writes outside its buffers (run under AddressSanitizer).
TEST(ObjectDataBaseMutationTest, DamagedFilesNeverCrash) {
  TempFolder folder{"gls-objectdb"};
  ASSERT_TRUE(folder.Ok());
  const std::string seedPath = folder.File("seed.db");
  MakeFixture(seedPath);
  const std::string seed = ReadAll(seedPath);
  ASSERT_FALSE(seed.empty());
  std::mt19937 random(140);
  const std::string damagedPath = folder.File("damaged.db");
  for (int round = 0; round < 300; ++round) {
    std::string bytes = seed;
    const int flips = 1 + static_cast<int>(random() % 16);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
    if (round % 10 == 9) bytes.resize(random() % bytes.size());
    std::ofstream(damagedPath, std::ios::binary | std::ios::trunc) << bytes;
    ObjectDataBase db;
    if (db.Open(damagedPath.c_str()) != SQLITE_OK) continue;
    Ids ids;
    std::vector<SourceControlItemKind> kinds;
    bool failed = false;
    uint32_t container = 0;
    db.GetDependentContainers(100, ids);
    db.GetRequiredContainers(200, ids);
    db.GetContainersOfChildren(101, ids);
    db.GetObjectsOfContainer(100, ids);
    db.GetContainerOfObject(201, &container);
    db.FindObjects("FatTAB", "SCCStatusData > 0", ids);
    db.GetSourceControlChanges(ids, kinds, &failed);
    EXPECT_EQ(ids.size() >= kinds.size(), true);
    TextQueryResult result;
    db.ExecuteTextQuery("SELECT * FROM ObjectDirTAB", result);
    if (!result.success) {
      EXPECT_FALSE(result.errorMessage.empty());
    }
    EXPECT_EQ(result.rowData.size() % std::max<size_t>(result.columns.size(), 1), 0u);
  }
}

}  // namespace
