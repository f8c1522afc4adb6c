// The PostgreSQL store against the SQLite one: the same answers for the same submissions, the
// schema, lost connections, the write bound, bans and the operator's operations.

#include "postgres_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "admin_contract.h"
#include "postgres.h"
#include "postgres_admin_store.h"
#include "postgres_support.h"
#include "service.h"
#include "sqlite_store.h"
#include "support.h"

namespace vesquin::scored {
namespace {

using namespace std::chrono_literals;
using testing::AdminContract;
using testing::MakePlayer;
using testing::PostgresDatabase;
using testing::TempDir;

std::unique_ptr<PostgresStore> OpenPostgres(const std::string& uri) {
  auto s = PostgresStore::Open(uri);
  EXPECT_TRUE(s) << s.Error();
  return s ? std::move(*s) : nullptr;
}

postgres::Connection Connect(const std::string& uri) {
  auto c = postgres::Connection::Open(uri);
  EXPECT_TRUE(c) << c.Error();
  return std::move(*c);
}

// What a client gets for a GET, status and body, through the service over a store.
std::string Answer(Service& service, const std::string& uri) {
  std::string out;
  service.Handle({"GET", uri, "192.0.2.1"}, [&out](HttpResponse r) {
    out = std::to_string(r.status) + " " + r.contentType + "\n" + r.body;
  });
  return out;
}

TEST(PostgresUri, IsRecognisedAndLoggedWithoutItsPassword) {
  EXPECT_TRUE(postgres::IsConnectionUri("postgresql://db.example/scores"));
  EXPECT_TRUE(postgres::IsConnectionUri("postgres://db.example/scores"));
  EXPECT_FALSE(postgres::IsConnectionUri("/var/lib/vesquin/scores.db"));
  EXPECT_FALSE(postgres::IsConnectionUri("postgresql.db"));
  EXPECT_EQ(postgres::WithoutPassword("postgresql://vesquin:s3cret@db.example:5432/scores?sslmode=require"),
            "postgresql://vesquin:***@db.example:5432/scores?sslmode=require");
  EXPECT_EQ(postgres::WithoutPassword("postgresql:///scores?host=/run/postgresql&password=s3cret&user=v"),
            "postgresql:///scores?host=/run/postgresql&password=***&user=v");
  EXPECT_EQ(postgres::WithoutPassword("postgresql://vesquin@db.example/scores"),
            "postgresql://vesquin@db.example/scores");
  EXPECT_EQ(postgres::WithoutPassword("scores.db"), "scores.db");
}

TEST(PostgresStore, AnswersByteForByteAsSqliteDoes) {
  PostgresDatabase db;
  SKIP_WITHOUT_POSTGRES(db);
  TempDir dir;
  auto pg = OpenPostgres(db.Uri());
  ASSERT_TRUE(pg);
  auto lite = SqliteStore::Open(dir.File("scores.db"));
  ASSERT_TRUE(lite) << lite.Error();

  // Odd bytes in every field, ties at places ten and eleven, improvements, repeats, worse scores.
  std::vector<Submission> subs;
  const std::string odd[] = {"",          std::string("nul\0byte", 8), "\xff\xfe high", "quote ' \" \\",
                             "%41 & = +", "\xc3\xa9t\xc3\xa9",         "<b>tag</b>"};
  for (int i = 0; i < 9; ++i) subs.push_back({MakePlayer("top" + std::to_string(i)), 100 - i});
  subs.push_back({MakePlayer("tenth"), 40});
  subs.push_back({MakePlayer("eleventh"), 40});
  for (std::size_t i = 0; i < std::size(odd); ++i)
    subs.push_back({Player{odd[i], odd[(i + 1) % std::size(odd)], odd[(i + 2) % std::size(odd)], odd[i]},
                    static_cast<int>(30 + i)});
  subs.push_back({MakePlayer("eleventh"), 41});
  subs.push_back({MakePlayer("top3"), 20});
  subs.push_back({MakePlayer("top3"), 97});  // a repeat of its best keeps its first time
  subs.push_back({MakePlayer("tenth"), 40});

  std::int64_t now = 1'700'000'000'000;
  for (const auto& s : subs) {
    ++now;
    ASSERT_TRUE(pg->Submit(s, "198.51.100.7", now));
    ASSERT_TRUE((*lite)->Submit(s, "198.51.100.7", now));
  }
  auto pgTop = pg->Top(1000);
  auto liteTop = (*lite)->Top(1000);
  ASSERT_TRUE(pgTop && liteTop) << pgTop.Error();
  ASSERT_EQ(pgTop->size(), liteTop->size());
  for (std::size_t i = 0; i < pgTop->size(); ++i) {
    const TableRow &a = (*pgTop)[i], &b = (*liteTop)[i];
    EXPECT_EQ(std::tie(a.place, a.firstName, a.lastName, a.country, a.score, a.reachedAtMs),
              std::tie(b.place, b.firstName, b.lastName, b.country, b.score, b.reachedAtMs))
        << "row " << i;
  }
  for (const auto& s : subs) EXPECT_EQ(*pg->PlaceInTopTen(s.player), *(*lite)->PlaceInTopTen(s.player));
  auto pc = pg->Counts();
  auto lc = (*lite)->Counts();
  EXPECT_EQ(std::tie(pc->players, pc->submissions, pc->unlinkedSubmissions),
            std::tie(lc->players, lc->submissions, lc->unlinkedSubmissions));

  Service pgService(*pg, {});
  Service liteService(**lite, {});
  std::vector<std::string> uris = {"/vesquin/", "/vesquin/top.json"};
  for (const auto& s : subs) uris.push_back("/vesquin/top2.php?" + testing::GameQuery(s.player, s.score));
  for (const auto& uri : uris) EXPECT_EQ(Answer(pgService, uri), Answer(liteService, uri)) << uri;
}

TEST(PostgresStore, SchemaIsCreatedOnceKeptAndNeverDowngraded) {
  PostgresDatabase db;
  SKIP_WITHOUT_POSTGRES(db);
  {
    // Nodes starting together: each migrates or waits for the other, and all come up.
    std::vector<std::thread> starters;
    std::atomic<int> opened{0};
    for (int i = 0; i < 4; ++i)
      starters.emplace_back([&] {
        if (PostgresStore::Open(db.Uri())) ++opened;
      });
    for (auto& t : starters) t.join();
    EXPECT_EQ(opened, 4);
  }
  {
    auto store = OpenPostgres(db.Uri());
    ASSERT_TRUE(store);
    EXPECT_EQ(*store->SchemaVersion(), SqliteStore::kSchemaVersion);
    ASSERT_TRUE(store->Submit({MakePlayer("kept"), 70}, "192.0.2.1", 1));
  }
  auto reopened = OpenPostgres(db.Uri());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*reopened->PlaceInTopTen(MakePlayer("kept")), 1);
  reopened.reset();

  auto c = Connect(db.Uri());
  ASSERT_TRUE(c.Exec("UPDATE schema_version SET version = 99"));
  auto newer = PostgresStore::Open(db.Uri());
  ASSERT_FALSE(newer);
  EXPECT_NE(newer.Error().find("newer"), std::string::npos) << newer.Error();
  EXPECT_FALSE(PostgresAdminStore::Open(db.Uri()));
}

TEST(PostgresStore, MigratesAVersionTwoDatabaseForward) {
  PostgresDatabase db;
  SKIP_WITHOUT_POSTGRES(db);
  {
    auto store = OpenPostgres(db.Uri());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Submit({MakePlayer("old"), 55}, "192.0.2.1", 1));
  }
  // Back to what version 2 had: no bans, no removal mark.
  auto c = Connect(db.Uri());
  ASSERT_TRUE(
      c.Exec("DROP TABLE bans; ALTER TABLE submissions DROP COLUMN removed_at; "
             "UPDATE schema_version SET version = 2"));
  auto store = OpenPostgres(db.Uri());
  ASSERT_TRUE(store);
  EXPECT_EQ(*store->SchemaVersion(), 3);
  EXPECT_EQ(*store->PlaceInTopTen(MakePlayer("old")), 1);
  EXPECT_EQ(*store->IsBanned("192.0.2.1"), false);
}

TEST(PostgresStore, ComesBackAfterItsConnectionsAreCut) {
  PostgresDatabase db;
  SKIP_WITHOUT_POSTGRES(db);
  auto store = OpenPostgres(db.Uri());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Submit({MakePlayer("before"), 50}, "192.0.2.1", 1));
  ASSERT_TRUE(store->PlaceInTopTen(MakePlayer("before")));
  // What a database restart does to every open connection.
  auto c = Connect(db.Uri());
  ASSERT_TRUE(
      c.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
             "WHERE datname = current_database() AND pid <> pg_backend_pid()"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(*store->PlaceInTopTen(MakePlayer("before")), 1);
  // The writer's first try may meet the dead connection; it must say so, and recover.
  Status first = store->Submit({MakePlayer("after"), 60}, "192.0.2.1", 2);
  if (!first) {
    EXPECT_TRUE(store->Submit({MakePlayer("after"), 60}, "192.0.2.1", 3));
  }
  EXPECT_EQ(*store->PlaceInTopTen(MakePlayer("after")), 1);
  EXPECT_EQ(store->Counts()->players, 2);
}

TEST(PostgresStore, AStuckLockRefusesWithinTheBoundAndStoresNothing) {
  PostgresDatabase db;
  SKIP_WITHOUT_POSTGRES(db);
  auto store = OpenPostgres(db.Uri());
  ASSERT_TRUE(store);
  auto op = Connect(db.Uri());
  ASSERT_TRUE(op.Exec("BEGIN"));
  ASSERT_TRUE(op.Exec("LOCK TABLE players IN EXCLUSIVE MODE"));
  auto start = std::chrono::steady_clock::now();
  Status st = store->Submit({MakePlayer("blocked"), 50}, "192.0.2.1", 1);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(st);
  EXPECT_LT(waited, 10s);
  // Reads go on meanwhile.
  EXPECT_TRUE(store->Top(10));
  ASSERT_TRUE(op.Exec("ROLLBACK"));
  EXPECT_EQ(store->Counts()->submissions, 0);
  EXPECT_TRUE(store->Submit({MakePlayer("later"), 50}, "192.0.2.1", 2));
}

TEST(PostgresStore, ABanIsSeenAtOnceByEveryNode) {
  PostgresDatabase db;
  SKIP_WITHOUT_POSTGRES(db);
  auto a = OpenPostgres(db.Uri());
  auto b = OpenPostgres(db.Uri());
  auto admin = PostgresAdminStore::Open(db.Uri());
  ASSERT_TRUE(a && b && admin) << admin.Error();
  EXPECT_EQ(*a->IsBanned("2001:db8:1:2::/64"), false);
  ASSERT_TRUE(*(*admin)->Ban({"2001:db8:1:2::/64", "flood", 5}));
  EXPECT_EQ(*a->IsBanned("2001:db8:1:2::/64"), true);
  EXPECT_EQ(*b->IsBanned("2001:db8:1:2::/64"), true);
  EXPECT_EQ(*b->IsBanned("2001:db8:1:3::/64"), false);
  ASSERT_TRUE(*(*admin)->Unban("2001:db8:1:2::/64"));
  EXPECT_EQ(*a->IsBanned("2001:db8:1:2::/64"), false);
}

class PostgresAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db_.Available()) GTEST_SKIP() << "PostgreSQL test skipped: " << db_.Missing();
    store_ = OpenPostgres(db_.Uri());
    ASSERT_TRUE(store_);
    auto a = PostgresAdminStore::Open(db_.Uri());
    ASSERT_TRUE(a) << a.Error();
    admin_ = std::move(*a);
  }
  void Submit(const std::string& first, int score, const std::string& client = "192.0.2.1") {
    ASSERT_TRUE(store_->Submit({MakePlayer(first), score}, client, ++now_));
  }
  std::vector<std::string> Names(const TableQuery& q = {}) {
    std::vector<std::string> names;
    auto lines = admin_->ListTable(q);
    EXPECT_TRUE(lines) << lines.Error();
    for (const auto& l : *lines) names.push_back(std::to_string(l.place) + ":" + l.line.player.firstName);
    return names;
  }

  PostgresDatabase db_;
  std::unique_ptr<PostgresStore> store_;
  std::unique_ptr<AdminStore> admin_;
  std::int64_t now_ = 1'000;
};

TEST_F(PostgresAdmin, ListsTheTableWithPlacesOverTheWholeTable) {
  Submit("anna", 50);
  Submit("bob", 70);
  Submit("annabel", 50);
  Submit("carl", 10);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1:bob", "2:anna", "3:annabel", "4:carl"}));
  EXPECT_EQ(Names({"anna"}), (std::vector<std::string>{"2:anna", "3:annabel"}));
  EXPECT_EQ(Names({"", 1, 2}), (std::vector<std::string>{"2:anna", "3:annabel"}));
  EXPECT_EQ(Names({"Tester", 0, 100}).size(), 4u);  // the last name matches too
  EXPECT_TRUE(Names({"ANNA"}).empty());
}

TEST_F(PostgresAdmin, FiltersTheLogAndPagesThroughIt) {
  Submit("anna", 50, "192.0.2.1");
  Submit("bob", 70, "192.0.2.2");
  Submit("anna", 60, "192.0.2.1");
  Submit("carl", 10, "2001:db8::1");
  auto all = admin_->ListLog({});
  ASSERT_TRUE(all) << all.Error();
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[2].score, 60);
  EXPECT_EQ((*all)[3].client, "2001:db8::1");
  EXPECT_FALSE((*all)[0].removedAtMs);
  ASSERT_TRUE((*all)[0].playerId);

  LogQuery byClient;
  byClient.client = "192.0.2.1";
  EXPECT_EQ(admin_->ListLog(byClient)->size(), 2u);
  LogQuery byPlayer;
  byPlayer.playerId = (*all)[0].playerId;
  EXPECT_EQ(admin_->ListLog(byPlayer)->size(), 2u);
  LogQuery byTime;
  byTime.sinceMs = (*all)[1].receivedAtMs;
  byTime.untilMs = (*all)[3].receivedAtMs;
  auto window = admin_->ListLog(byTime);
  ASSERT_EQ(window->size(), 2u);
  EXPECT_EQ((*window)[0].player.firstName, "bob");
  LogQuery page;
  page.afterId = (*all)[1].id;
  page.limit = 1;
  page.name = "a";
  auto next = admin_->ListLog(page);
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ((*next)[0].id, (*all)[2].id);
}

TEST_F(PostgresAdmin, RemovingKeepsTheLogAndAReturningPlayerStartsAgain) {
  Submit("anna", 50);
  Submit("anna", 60);
  Submit("bob", 40);
  auto lines = admin_->ListTable({});
  std::int64_t anna = (*lines)[0].line.id;
  auto removed = admin_->RemoveLine(anna, 9'999);
  ASSERT_TRUE(removed) << removed.Error();
  EXPECT_EQ(removed->lines, 1);
  EXPECT_EQ(removed->logEntries, 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1:bob"}));
  auto log = admin_->ListLog({});
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[0].removedAtMs, 9'999);
  EXPECT_FALSE((*log)[0].playerId);
  EXPECT_FALSE((*log)[2].removedAtMs);
  auto again = admin_->RemoveLine(anna, 10'000);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.Error(), "no line " + std::to_string(anna));

  Submit("anna", 30);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1:bob", "2:anna"}));
  auto gone = admin_->RemovePlayer({"anna", "Tester", std::nullopt, std::nullopt}, 11'000);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->lines, 1);
  EXPECT_EQ(gone->logEntries, 1);
  auto none = admin_->RemovePlayer({"anna", "Tester", std::string("elsewhere"), std::nullopt}, 12'000);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->lines, 0);
  EXPECT_EQ(store_->Counts()->submissions, 4);
}

TEST_F(PostgresAdmin, BansAreListedInByteOrderAndKeptOnce) {
  EXPECT_TRUE(*admin_->Ban({"192.0.2.9", "spam", 1}));
  EXPECT_TRUE(*admin_->Ban({"2001:db8::/64", "flood", 2}));
  EXPECT_TRUE(*admin_->Ban({"10.0.0.1", "test", 3}));
  EXPECT_FALSE(*admin_->Ban({"192.0.2.9", "other reason", 4}));
  auto bans = admin_->ListBans();
  ASSERT_TRUE(bans) << bans.Error();
  ASSERT_EQ(bans->size(), 3u);
  EXPECT_EQ((*bans)[0].network, "10.0.0.1");
  EXPECT_EQ((*bans)[1], (BanRecord{"192.0.2.9", "spam", 1}));
  EXPECT_EQ((*bans)[2].network, "2001:db8::/64");
  EXPECT_TRUE(*admin_->Unban("10.0.0.1"));
  EXPECT_FALSE(*admin_->Unban("10.0.0.1"));
}

TEST_F(PostgresAdmin, ExportAndImportKeepEverythingAndNewIdsFollow) {
  Submit("anna", 50);
  Submit("bob", 70);
  Submit("anna", 60);
  ASSERT_TRUE(*admin_->Ban({"192.0.2.66", "spam", 7}));
  ASSERT_TRUE(admin_->RemovePlayer({"bob", "Tester", std::nullopt, std::nullopt}, 8'000));
  auto dump = admin_->Export();
  ASSERT_TRUE(dump) << dump.Error();
  EXPECT_EQ(dump->lines.size(), 1u);
  EXPECT_EQ(dump->log.size(), 3u);
  EXPECT_EQ(dump->bans.size(), 1u);

  // Not over a table that holds anything, unless asked to replace it.
  EXPECT_FALSE(admin_->Import(*dump, false));
  PostgresDatabase other;
  auto target = PostgresAdminStore::Open(other.Uri());
  ASSERT_TRUE(target) << target.Error();
  ASSERT_TRUE((*target)->Import(*dump, false));
  auto copy = (*target)->Export();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->lines, dump->lines);
  EXPECT_EQ(copy->log, dump->log);
  EXPECT_EQ(copy->bans, dump->bans);
  ASSERT_TRUE((*target)->Import(*dump, true));

  // A server on the copy numbers on from the greatest imported id, so new scores rank after.
  auto server = OpenPostgres(other.Uri());
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->Submit({MakePlayer("dora"), 60}, "192.0.2.1", 9'000));
  auto lines = (*target)->ListTable({});
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].line.player.firstName, "anna");
  EXPECT_GT((*lines)[1].line.id, dump->lines.back().id);
  EXPECT_GT((*lines)[1].line.reachedSubmission, dump->log.back().id);
}

// The operator's operations as every store must have them, each case on a database of its own.
Result<testing::StorePair> FreshPostgres() {
  using R = Result<testing::StorePair>;
  static std::vector<std::unique_ptr<PostgresDatabase>> databases;
  auto& db = databases.emplace_back(std::make_unique<PostgresDatabase>());
  if (!db->Available()) return R::Fail(db->Missing());
  auto store = PostgresStore::Open(db->Uri());
  if (!store) return R::Fail(store.Error());
  auto admin = PostgresAdminStore::Open(db->Uri());
  if (!admin) return R::Fail(admin.Error());
  return R::Ok(testing::StorePair{std::move(*store), std::move(*admin)});
}

std::string PostgresMissing() {
  PostgresDatabase probe;
  return probe.Available() ? "" : "PostgreSQL test skipped: " + probe.Missing();
}

INSTANTIATE_TEST_SUITE_P(Postgres, AdminContract,
                         ::testing::Values(testing::AdminFactory{"postgres", FreshPostgres, PostgresMissing}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesquin::scored
