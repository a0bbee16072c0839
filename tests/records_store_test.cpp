// The records store on SQLite: a whole run back as it was stored, files
// created and migrated on open, a newer file left alone, history and run
// lists, and what --db and LANEWRIGHT_DB name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "records/soci_session.h"
#include "records/store.h"
#include "tests/records_test_support.h"

namespace {

using records::Location;
using records::Outcome;
using records::Store;
using records::StoreError;
using records_test::FullRun;
using records_test::ScratchDir;

Location SqliteAt(const std::string& path) {
  Location where;
  where.sqlite_path = path;
  where.display = path;
  return where;
}

void Exec(const Location& where, const std::string& statement) {
  soci::session session;
  records::OpenSession(session, where);
  session << statement;
}

TEST(RecordsSqlite, WholeRunComesBackAsStoredWithAbsentValuesAbsent) {
  ScratchDir dir("roundtrip");
  // The folder does not exist yet: created on open.
  const Location where = SqliteAt(dir.File("sub dir/results.db"));
  const records::RunRecord run = FullRun();
  int64_t id = 0;
  {
    auto store = Store::Open(where);
    id = store->Save(run);
    EXPECT_GT(id, 0);
  }
  auto store = Store::Open(where);  // again, from the file
  const records::RunRecord loaded = store->Load(id);
  EXPECT_EQ(loaded.id, id);
  records::RunRecord expected = run;
  expected.id = id;
  EXPECT_TRUE(loaded == expected);
  ASSERT_EQ(loaded.steps.size(), 3u);
  const auto& m = loaded.steps[1].measurements;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].value, 9.125);
  EXPECT_EQ(m[1].value, std::optional<double>(0.0));  // a zero is a zero
  EXPECT_EQ(m[1].low, std::nullopt);                  // a one-sided limit stays one-sided
  EXPECT_EQ(m[2].value, std::nullopt);                // never 0
  EXPECT_EQ(m[2].high, std::nullopt);
  EXPECT_EQ(loaded.steps[0].measurements[0].text, run.steps[0].measurements[0].text);
  EXPECT_EQ(loaded.plan_text, run.plan_text);
  EXPECT_EQ(loaded.steps[1].samples, run.steps[1].samples);
  EXPECT_EQ(loaded.flag_events, run.flag_events);

  records_test::ExpectRawTextsAndNaNsStored(*store);

  // Stored as NULL, not as a number.
  soci::session session;
  records::OpenSession(session, where);
  int nulls = 0;
  session << "SELECT COUNT(*) FROM measurements WHERE value IS NULL", soci::into(nulls);
  EXPECT_EQ(nulls, 2 + 3);  // the text measurement and the absent one, in each run

  try {
    store->Load(id + 100);
    FAIL() << "loaded a run that does not exist";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind, StoreError::Kind::kNotFound);
  }
}

TEST(RecordsSqlite, ExistingFilesAreMigratedOnOpenAndANewerOneIsNotWritten) {
  ScratchDir dir("migrate");
  // An empty file and one with a table of its own: both get the schema.
  const std::string empty = dir.File("empty.db");
  std::ofstream(empty).close();
  const std::string other = dir.File("other.db");
  Exec(SqliteAt(other), "CREATE TABLE notes (text TEXT)");
  Exec(SqliteAt(other), "INSERT INTO notes VALUES ('kept')");
  for (const std::string& path : {empty, other}) {
    SCOPED_TRACE(path);
    auto store = Store::Open(SqliteAt(path));
    EXPECT_EQ(store->SchemaVersion(), Store::ProgramSchemaVersion());
    EXPECT_EQ(store->Migrate(), Store::ProgramSchemaVersion());  // nothing left to do
    EXPECT_GT(store->Save(FullRun()), 0);
  }
  soci::session session;
  records::OpenSession(session, SqliteAt(other));
  std::string note;
  session << "SELECT text FROM notes", soci::into(note);
  EXPECT_EQ(note, "kept");

  // A file from a newer program: readable, never written, never migrated down.
  Exec(SqliteAt(other), "UPDATE schema_version SET version = version + 1");
  auto store = Store::Open(SqliteAt(other));
  EXPECT_EQ(store->SchemaVersion(), Store::ProgramSchemaVersion() + 1);
  EXPECT_EQ(store->History(FullRun().serial).size(), 1u);
  for (const auto& write : std::vector<std::function<void()>>{[&] { store->Save(FullRun()); },
                                                              [&] { store->Migrate(); }}) {
    try {
      write();
      ADD_FAILURE() << "wrote to a newer database";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind, StoreError::Kind::kSchemaNewer);
      EXPECT_NE(std::string(e.what()).find("the database is newer"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(store->History(FullRun().serial).size(), 1u);

  // Not a database at all: an open error naming the file.
  const std::string junk = dir.File("junk.db");
  std::ofstream(junk) << std::string(4096, 'x');
  try {
    Store::Open(SqliteAt(junk));
    FAIL() << "opened a file that is not a database";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind, StoreError::Kind::kOpen);
    EXPECT_NE(std::string(e.what()).find("junk.db"), std::string::npos) << e.what();
  }
}

TEST(RecordsSqlite, HistoryIsNewestFirstAndRunsFilter) {
  ScratchDir dir("history");
  auto store = Store::Open(SqliteAt(dir.File("results.db")));
  const int64_t day = 86400000, t0 = 1765324800000;  // 2025-12-10T00:00:00Z
  struct Row {
    const char* serial;
    int64_t started;
    Outcome verdict;
  };
  // Saved out of time order; two runs of A start at the same millisecond.
  const Row rows[] = {{"A", t0 + 2 * day, Outcome::kPass}, {"B", t0, Outcome::kFail},
                      {"A", t0, Outcome::kFail},           {"A", t0 + 5 * day, Outcome::kError},
                      {"A", t0 + 2 * day, Outcome::kPass}, {"AB", t0 + 3 * day, Outcome::kFail}};
  std::vector<int64_t> ids;
  for (const Row& r : rows) {
    auto run = FullRun(r.serial, r.started);
    run.verdict = r.verdict;
    ids.push_back(store->Save(run));
  }
  auto id_list = [](const std::vector<records::RunSummary>& list) {
    std::vector<int64_t> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  };
  const auto history = store->History("A");
  // Newest first; at the same start the later record first.
  EXPECT_EQ(id_list(history), (std::vector<int64_t>{ids[3], ids[4], ids[0], ids[2]}));
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].serial, "A");
  EXPECT_EQ(history[0].verdict, Outcome::kError);
  EXPECT_EQ(history[0].started_ms, t0 + 5 * day);
  EXPECT_EQ(history[0].ended_ms, t0 + 5 * day + 61234);
  EXPECT_EQ(history[0].part_number, "QDD-400G-FR4");
  EXPECT_EQ(history[0].plan_name, "fr4.toml");
  EXPECT_EQ(history[0].host, FullRun().host);
  EXPECT_TRUE(store->History("a").empty());  // serials are exact
  EXPECT_TRUE(store->History("%").empty());  // and not patterns

  records::RunFilter all;
  EXPECT_EQ(store->Runs(all).size(), 6u);
  records::RunFilter since;
  since.since_ms = t0 + 2 * day;  // at or after
  EXPECT_EQ(id_list(store->Runs(since)), (std::vector<int64_t>{ids[3], ids[5], ids[4], ids[0]}));
  records::RunFilter failed;
  failed.verdict = Outcome::kFail;
  EXPECT_EQ(id_list(store->Runs(failed)), (std::vector<int64_t>{ids[5], ids[2], ids[1]}));
  failed.since_ms = t0 + day;
  failed.limit = 5;
  EXPECT_EQ(id_list(store->Runs(failed)), (std::vector<int64_t>{ids[5]}));
  records::RunFilter limited;
  limited.limit = 2;
  EXPECT_EQ(id_list(store->Runs(limited)), (std::vector<int64_t>{ids[3], ids[5]}));
}

TEST(RecordsSqlite, StationsWritingAtOnceAllGetTheirRunsStored) {
  // Boards run in parallel, each saving through a store of its own, and one
  // store shared between threads: every run is stored, none is refused busy.
  ScratchDir dir("parallel");
  const Location where = SqliteAt(dir.File("results.db"));
  auto shared = Store::Open(where);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      try {
        auto own = t % 2 ? Store::Open(where) : nullptr;
        Store& store = own ? *own : *shared;
        for (int i = 0; i < 10; ++i) store.Save(FullRun("SN" + std::to_string(t), 1000 + i));
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(shared->Runs({}).size(), 60u);
  EXPECT_EQ(shared->History("SN3").size(), 10u);
}

// Sets or unsets environment variables for one scope.
struct Env {
  Env(std::vector<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  ~Env() {
    for (auto& [name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST(RecordsLocation, OptionEnvironmentAndDefaultNameTheDatabase) {
  using B = Location::Backend;
  struct Case {
    const char* option;
    const char* env_db;
    const char* xdg;
    B backend;
    const char* path_or_connect;
    const char* display;
  };
  const Case cases[] = {
      // The default, with and without XDG_DATA_HOME (a relative one does not count).
      {"", nullptr, "/data", B::kSqlite, "/data/lanewright/results.db",
       "/data/lanewright/results.db"},
      {"", nullptr, nullptr, B::kSqlite, "/home/qa/.local/share/lanewright/results.db", nullptr},
      {"", "", "rel", B::kSqlite, "/home/qa/.local/share/lanewright/results.db", nullptr},
      // LANEWRIGHT_DB, and the option before it.
      {"", "/srv/env.db", "/data", B::kSqlite, "/srv/env.db", "/srv/env.db"},
      {"mine.db", "/srv/env.db", nullptr, B::kSqlite, "mine.db", "mine.db"},
      {"sqlite:///var/lib/qa%20lab/results.db", nullptr, nullptr, B::kSqlite,
       "/var/lib/qa lab/results.db", "/var/lib/qa lab/results.db"},
      {"postgresql://qa@dbhost/lanewright", nullptr, nullptr, B::kPostgresql,
       "postgresql://qa@dbhost/lanewright", "postgresql://qa@dbhost/lanewright"},
      {"postgresql:///lanewright?host=/run/postgresql", nullptr, nullptr, B::kPostgresql,
       "postgresql:///lanewright?host=/run/postgresql",
       "postgresql:///lanewright?host=/run/postgresql"},
      // Passwords reach libpq, never the display.
      {"postgres://qa:s3cret@dbhost:5433/lw?sslmode=require", nullptr, nullptr, B::kPostgresql,
       "postgres://qa:s3cret@dbhost:5433/lw?sslmode=require",
       "postgres://qa@dbhost:5433/lw?sslmode=require"},
      {"", "postgresql://qa@/lw?password=s3cret&host=%2Frun%2Fpostgresql", nullptr, B::kPostgresql,
       "postgresql://qa@/lw?password=s3cret&host=%2Frun%2Fpostgresql",
       "postgresql://qa@/lw?host=%2Frun%2Fpostgresql"},
      {"POSTGRESQL://qa:s3cret@h/lw?user=qa&password=s3cret", nullptr, nullptr, B::kPostgresql,
       "POSTGRESQL://qa:s3cret@h/lw?user=qa&password=s3cret", "POSTGRESQL://qa@h/lw?user=qa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " | " + (c.env_db ? c.env_db : "-"));
    Env env({{"LANEWRIGHT_DB", c.env_db}, {"XDG_DATA_HOME", c.xdg}, {"HOME", "/home/qa"}});
    const Location where = records::ResolveLocation(c.option);
    EXPECT_EQ(where.backend, c.backend);
    EXPECT_EQ(c.backend == B::kSqlite ? where.sqlite_path : where.connect, c.path_or_connect);
    EXPECT_EQ(where.display, c.display ? c.display : c.path_or_connect);
    EXPECT_EQ(where.display.find("s3cret"), std::string::npos);
  }

  Env env({{"LANEWRIGHT_DB", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}});
  for (const char* bad :
       {"mysql://qa@host/lw", "sqlite://relative.db", "sqlite:///bad%zz.db", ""}) {
    SCOPED_TRACE(bad);
    try {
      records::ResolveLocation(bad);  // "" without HOME: no default folder
      ADD_FAILURE() << "accepted";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind, StoreError::Kind::kBadUrl);
    }
  }
}

TEST(RecordsLocation, ConnectionFailuresNeverShowThePassword) {
  ScratchDir dir("nopg");  // no server listens here
  const std::string url = "postgresql://qa:s3cret@/lw?host=" + dir.path.string();
  try {
    Store::Open(records::ResolveLocation(url));
    FAIL() << "connected to nothing";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind, StoreError::Kind::kOpen);
    EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("postgresql://qa@/lw"), std::string::npos) << e.what();
  }
}

}  // namespace
