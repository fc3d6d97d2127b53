// The host layer's state store (host/state.h) on databases of the tests' own: its rules, next up,
// matching by name and size, forgetting, history, export and import, damaged and unwritable files, the
// schema's versions, and several processes writing at once or killed mid-write.
#include "state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvek_cli;

// fork() for a test that runs no threads of its own; under an emulator the system call itself (qemu-user
// can hang in the child of glibc's wrapper).
pid_t new_process() {
#if defined(TARVEK_EMULATED) && defined(SYS_fork)
    return static_cast<pid_t>(syscall(SYS_fork));
#else
    return fork();
#endif
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

FolderRecord folder_of(const std::string &key, const std::string &path = "/media/Show") {
    FolderRecord folder;
    folder.resume_key = key;
    folder.backend = "local";
    folder.path = path;
    return folder;
}

ItemKey item_of(const std::string &id, const std::string &name, std::int64_t size = 1000) {
    return ItemKey{id, name, size};
}

// Runs `sql` on the database `file` with SQLite itself, and gives the first column of the first row.
std::string query(const fs::path &file, const std::string &sql) {
    sqlite3 *db = nullptr;
    std::string first;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
        const char *next = sql.c_str();
        while (*next) {
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_prepare_v2(db, next, -1, &stmt, &next) != SQLITE_OK) {
                first = std::string("error: ") + sqlite3_errmsg(db);
                break;
            }
            if (!stmt) continue;  // white space at the end
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                if (first.empty() && sqlite3_column_text(stmt, 0)) {
                    first = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
                }
            }
            if (rc != SQLITE_DONE) first = std::string("error: ") + sqlite3_errmsg(db);
            sqlite3_finalize(stmt);
            if (rc != SQLITE_DONE) break;
        }
    }
    sqlite3_close(db);
    return first;
}

class StateStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvek-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
        root_ = pattern;
        file_ = root_ / "state" / "tarvek" / "state.db";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }

    // Opens the store at file_, failing the test when it cannot.
    void open(StateStore &store) {
        std::string notice, message;
        ASSERT_TRUE(store.open(file_.string(), notice, message)) << message;
        EXPECT_EQ(notice, "");
    }

    ItemState state_of(StateStore &store, const ItemKey &item) {
        std::vector<ItemState> states;
        std::string message;
        EXPECT_TRUE(store.lookup({item}, states, message)) << message;
        return states.empty() ? ItemState() : states[0];
    }

    void record(StateStore &store, const std::string &key, const ItemKey &item, Progress progress, std::int64_t now) {
        std::string message;
        ASSERT_TRUE(store.record(folder_of(key), item, progress, now, message)) << message;
    }

    fs::path root_, file_;
};

// MARK: - rules

struct RulesCase {
    const char *what;
    std::vector<Progress> writes;  // of an item of 1000 s unless the write says otherwise
    double position;
    bool played;
    std::int64_t play_count;
};

TEST_F(StateStoreTest, RulesForPositionsPlayedAndPlayCount) {
    const RulesCase cases[] = {
        {"under 5 %: no resume point", {{49.9, 1000, false}}, 0, false, 0},
        {"at 5 %: a resume point", {{50, 1000, false}}, 50, false, 0},
        {"in the middle", {{400, 1000, false}}, 400, false, 0},
        {"at 90 %: still a resume point", {{900, 1000, false}}, 900, false, 0},
        {"past 90 %: played, no position", {{900.5, 1000, false}}, 0, true, 1},
        {"the end reached anywhere: played", {{300, 1000, true}}, 0, true, 1},
        {"writes every 30 s past 90 % count once", {{910, 1000, false}, {940, 1000, false}, {970, 1000, false}, {1000, 1000, true}}, 0, true, 1},
        {"played twice through", {{950, 1000, false}, {100, 1000, false}, {950, 1000, false}}, 0, true, 2},
        {"played twice, the second from the start", {{1000, 1000, true}, {0, 1000, false}, {1000, 1000, true}}, 0, true, 2},
        {"watched again to the middle: played, with a resume point", {{1000, 1000, true}, {400, 1000, false}}, 400, true, 1},
        {"no duration: the position kept", {{12, 0, false}}, 12, false, 0},
        {"no duration, ended: played", {{12, 0, false}, {0, 0, true}}, 0, true, 1},
        {"a duration known before applies", {{500, 1000, false}, {950, 0, false}}, 0, true, 1},
        {"a negative position is none", {{-5, 1000, false}}, 0, false, 0},
    };
    StateStore store;
    open(store);
    int n = 0;
    for (const RulesCase &c : cases) {
        SCOPED_TRACE(c.what);
        ItemKey item = item_of(std::to_string(1000 + n), "rule " + std::to_string(n) + ".mkv");
        ++n;
        std::int64_t now = 1000;
        for (const Progress &write : c.writes) record(store, "F", item, write, now++);
        ItemState state = state_of(store, item);
        EXPECT_TRUE(state.known);
        EXPECT_DOUBLE_EQ(state.position, c.position);
        EXPECT_EQ(state.played, c.played);
        EXPECT_EQ(state.play_count, c.play_count);
        EXPECT_EQ(state.last_played_ms, now - 1);
        EXPECT_EQ(state.in_progress(), !c.played && c.position > 0);
    }
}

// MARK: - next up

TEST(StateNextUp, FromThePresentedItemsStates) {
    auto S = [](bool played, double position, std::int64_t last) {
        ItemState state;
        state.known = last > 0;
        state.played = played;
        state.position = position;
        state.last_played_ms = last;
        return state;
    };
    const ItemState none;
    struct Case {
        const char *what;
        std::vector<ItemState> items;
        std::ptrdiff_t expected;
    } cases[] = {
        {"nothing played yet", {none, none, none}, -1},
        {"no items", {}, -1},
        {"the last played has a resume point", {S(true, 0, 10), S(false, 300, 20), none}, 1},
        {"the first unplayed after the last played", {S(true, 0, 10), S(true, 0, 20), none, none}, 2},
        {"played ones after the last played are passed", {S(true, 0, 30), S(true, 0, 10), none}, 2},
        {"an unplayed one with a position after it counts as unplayed", {S(true, 0, 30), S(false, 200, 10)}, 1},
        {"nothing after it: the first unplayed", {none, S(true, 0, 10), S(true, 0, 20)}, 0},
        {"all played", {S(true, 0, 10), S(true, 0, 20)}, -1},
        {"a played item watched again to the middle", {S(true, 0, 10), S(true, 250, 20), S(false, 0, 0)}, 1},
        {"the newest wins over the order", {S(true, 0, 50), S(false, 0, 0), S(true, 0, 20), S(false, 0, 0)}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(next_up(c.items), c.expected);
    }
}

// MARK: - matching

TEST_F(StateStoreTest, MatchesAMovedItemByNameAndSizeOnlyWhenOneRecordHasThem) {
    StateStore store;
    open(store);
    record(store, "OLD", item_of("11", "E1.mkv", 500), {400, 1000, false}, 100);
    record(store, "OLD", item_of("12", "E2.mkv", 600), {1000, 1000, true}, 200);
    // Two files named alike with the same size, recorded apart on two machines and merged: neither is a
    // match for a third. (Recorded here, the second would be matched to the first.)
    std::string message;
    ASSERT_TRUE(store.import_json(R"({"format":"tarvek-state","version":1,"items":[
        {"id":"21","name":"Same.mkv","size":700,"position":300,"duration":1000,"last_played_ms":300,"folder":"A"},
        {"id":"22","name":"Same.mkv","size":700,"position":600,"duration":1000,"last_played_ms":400,"folder":"B"}]})",
                                  message))
        << message;

    struct Case {
        const char *what;
        ItemKey item;
        bool known;
        double position;
    } cases[] = {
        {"by identifier", item_of("11", "E1.mkv", 500), true, 400},
        {"moved: a new identifier, same name and size", item_of("91", "E1.mkv", 500), true, 400},
        {"another size", item_of("92", "E1.mkv", 501), false, 0},
        {"size not known", item_of("93", "E1.mkv", -1), false, 0},
        {"another name", item_of("94", "E1 .mkv", 500), false, 0},
        {"an identifier of another name (a collision)", item_of("11", "Other.mkv", 500), false, 0},
        {"two records with that name and size", item_of("95", "Same.mkv", 700), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ItemState state = state_of(store, c.item);
        EXPECT_EQ(state.known, c.known);
        EXPECT_DOUBLE_EQ(state.position, c.position);
    }
    // The match was recorded under the new identifier, in the folder it was looked up for.
    std::vector<ItemState> states;
    ASSERT_TRUE(store.lookup("NEW", {item_of("81", "E2.mkv", 600)}, states, message)) << message;
    EXPECT_TRUE(states[0].played);
    EXPECT_EQ(query(file_, "SELECT folder FROM items WHERE id = '81'"), "NEW");
    EXPECT_EQ(query(file_, "SELECT count(*) FROM items WHERE id = '91' AND name = 'E1.mkv'"), "1");
    // Found by its identifier now even without its size, and still one file: no ambiguity with its first record.
    EXPECT_TRUE(state_of(store, item_of("91", "E1.mkv", -1)).known);
    EXPECT_TRUE(state_of(store, item_of("96", "E1.mkv", 500)).known);
    // A write under one identifier is a write to the file's other records.
    record(store, "NEW", item_of("91", "E1.mkv", 500), {1000, 1000, true}, 500);
    ItemState old = state_of(store, item_of("11", "E1.mkv", 500));
    EXPECT_TRUE(old.played);
    EXPECT_EQ(old.play_count, 1);
    EXPECT_EQ(old.last_played_ms, 500);
}

TEST_F(StateStoreTest, RecordingAnItemOfUnknownIdentifierGoesOnFromItsMatch) {
    StateStore store;
    open(store);
    record(store, "OLD", item_of("11", "E1.mkv", 500), {1000, 1000, true}, 100);
    record(store, "NEW", item_of("99", "E1.mkv", 500), {0, 1000, false}, 200);
    record(store, "NEW", item_of("99", "E1.mkv", 500), {1000, 1000, true}, 300);
    EXPECT_EQ(state_of(store, item_of("99", "E1.mkv", 500)).play_count, 2);
    EXPECT_EQ(state_of(store, item_of("11", "E1.mkv", 500)).play_count, 2);
}

// A folder of many files, few of them recorded: the lookup asks for the identifiers of the recorded
// names (and the few whose filter bits happen to be set too), not of every file.
class CountingItems final : public ItemSource {
public:
    explicit CountingItems(std::vector<ItemKey> items) : items_(std::move(items)) {}
    std::size_t count() const override { return items_.size(); }
    std::string_view name(std::size_t index) const override { return items_[index].name; }
    std::int64_t size(std::size_t index) const override { return items_[index].size; }
    std::string id(std::size_t index) const override {
        ++ids_made;
        return items_[index].id;
    }
    mutable std::size_t ids_made = 0;

private:
    std::vector<ItemKey> items_;
};

TEST_F(StateStoreTest, ALookupMakesIdentifiersOnlyForNamesThatMayHaveBeenRecorded) {
    StateStore store;
    open(store);
    std::vector<ItemKey> items;
    for (int i = 0; i < 5000; ++i) items.push_back(item_of(std::to_string(i), "File " + std::to_string(i) + ".mkv", i));
    record(store, "F", items[10], {400, 1000, false}, 100);
    record(store, "F", items[4000], {1000, 1000, true}, 200);
    // Looked up for their own folder, whose records come in one scan, found by name: no identifier is
    // made. For no folder, by identifier: the recorded ones and few others.
    for (const std::string folder : {"F", ""}) {
        SCOPED_TRACE(folder);
        CountingItems source(items);
        std::vector<ItemState> states;
        std::string message;
        ASSERT_TRUE(store.lookup(folder, source, states, message)) << message;
        ASSERT_EQ(states.size(), items.size());
        std::size_t known = 0;
        for (const ItemState &state : states) known += state.known;
        EXPECT_EQ(known, 2u);
        EXPECT_DOUBLE_EQ(states[10].position, 400);
        EXPECT_TRUE(states[4000].played);
        EXPECT_GE(source.ids_made, folder.empty() ? 2u : 0u);
        EXPECT_LE(source.ids_made, 10u);
    }
}

// Two folders whose paths are so long that their resume keys are cut to the same text: their records
// of one name are told apart by identifier.
TEST_F(StateStoreTest, FoldersOfOneCutKeyAreToldApartByIdentifier) {
    StateStore store;
    open(store);
    const std::string key(6200, 'k');
    record(store, key, item_of("1", "E1.mkv", 10), {300, 1000, false}, 100);
    record(store, key, item_of("2", "E1.mkv", 20), {600, 1000, false}, 200);
    for (const auto &[id, position] : {std::pair<std::string, double>{"1", 300}, {"2", 600}}) {
        std::vector<ItemState> states;
        std::string message;
        ASSERT_TRUE(store.lookup(key, {item_of(id, "E1.mkv", -1)}, states, message)) << message;
        EXPECT_DOUBLE_EQ(states[0].position, position) << id;
    }
}

// A folder played through: every one of its files recorded, each with a state of its own, looked up in
// an order unlike the records' (and with files never recorded among them). Names of every length up to
// past two words, names alike but for their last byte or their length: each file gets its own record's
// state, and no identifier is made for a file of the folder's own records.
TEST_F(StateStoreTest, AFolderPlayedThroughGivesEveryFileItsOwnState) {
    StateStore store;
    open(store);
    std::vector<std::string> names;
    for (int i = 0; i < 1500; ++i) names.push_back("Show S01E" + std::to_string(i) + ".mkv");
    for (int length = 1; length <= 20; ++length) {
        names.push_back(std::string(static_cast<std::size_t>(length), 'x'));
        names.push_back(std::string(static_cast<std::size_t>(length - 1), 'x') + 'y');
    }
    auto expected = [](std::size_t r) {
        ItemState state;
        state.known = true;
        state.played = r % 3 == 0;
        state.position = state.played ? 0 : static_cast<double>(100 + r);
        state.duration = static_cast<double>(5000 + r);
        state.play_count = static_cast<std::int64_t>(r % 5);
        state.last_played_ms = static_cast<std::int64_t>(1000 + r);
        return state;
    };
    std::string doc = R"({"format":"tarvek-state","version":1,"items":[)";
    for (std::size_t r = 0; r < names.size(); ++r) {
        ItemState state = expected(r);
        doc += std::string(r ? "," : "") + R"({"id":")" + std::to_string(r + 1) + R"(","name":")" + names[r] +
               R"(","size":)" + std::to_string(r) + R"(,"position":)" + std::to_string(state.position) +
               R"(,"duration":)" + std::to_string(state.duration) + R"(,"played":)" +
               (state.played ? "true" : "false") + R"(,"play_count":)" + std::to_string(state.play_count) +
               R"(,"last_played_ms":)" + std::to_string(state.last_played_ms) + R"(,"folder":"F"})";
    }
    doc += "]}";
    std::string message;
    ASSERT_TRUE(store.import_json(doc, message)) << message;

    // Every record once, in a stride through them, each followed by a name never recorded.
    std::vector<ItemKey> items;
    std::vector<std::ptrdiff_t> record_of;
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::size_t r = k * 13 % names.size();
        items.push_back(item_of(std::to_string(r + 1), names[r], static_cast<std::int64_t>(r)));
        record_of.push_back(static_cast<std::ptrdiff_t>(r));
        items.push_back(item_of(std::to_string(90000 + k), names[r] + ".part", 1));
        record_of.push_back(-1);
    }
    ASSERT_EQ(std::gcd(names.size(), std::size_t{13}), 1u);  // the stride reaches every record
    CountingItems source(items);
    std::vector<ItemState> states;
    ASSERT_TRUE(store.lookup("F", source, states, message)) << message;
    ASSERT_EQ(states.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].name);
        ItemState want = record_of[i] < 0 ? ItemState() : expected(static_cast<std::size_t>(record_of[i]));
        EXPECT_EQ(states[i].known, want.known);
        EXPECT_DOUBLE_EQ(states[i].position, want.position);
        EXPECT_DOUBLE_EQ(states[i].duration, want.duration);
        EXPECT_EQ(states[i].played, want.played);
        EXPECT_EQ(states[i].play_count, want.play_count);
        EXPECT_EQ(states[i].last_played_ms, want.last_played_ms);
    }
    // Only files never recorded whose filter bits happen to be set are asked about by identifier.
    EXPECT_LE(source.ids_made, 20u);
}

// MARK: - folders: history, folders below, forget

TEST_F(StateStoreTest, HistoryFoldersBelowAndForget) {
    StateStore store;
    open(store);
    std::string message;
    auto record_in = [&](const std::string &key, const std::string &path, const ItemKey &item, std::int64_t now,
                         const std::string &next) {
        FolderRecord folder = folder_of(key, path);
        folder.next_up = next;
        ASSERT_TRUE(store.record(folder, item, {500, 1000, false}, now, message)) << message;
    };
    record_in("S1", "/media/Show/Season 1", item_of("1", "a.mkv"), 100, "a.mkv");
    record_in("S2", "/media/Show/Season 2", item_of("2", "b.mkv"), 300, "b.mkv");
    record_in("X", "/media/Show/Season 2/Extras", item_of("3", "c.mkv"), 200, "c.mkv");
    record_in("O", "/media/Shows", item_of("4", "d.mkv"), 400, "d.mkv");
    record_in("S1", "/media/Show/Season 1", item_of("5", "e.mkv"), 250, "e.mkv");
    record_in("", "", item_of("6", "alone.mkv"), 500, "");  // a file of no known folder: no folder record

    std::vector<FolderRecord> folders;
    ASSERT_TRUE(store.history(10, folders, message)) << message;
    std::vector<std::string> keys;
    for (const FolderRecord &f : folders) keys.push_back(f.resume_key);
    EXPECT_EQ(keys, (std::vector<std::string>{"O", "S2", "S1", "X"}));
    EXPECT_EQ(folders[2].next_up, "e.mkv");
    EXPECT_EQ(folders[2].last_played_ms, 250);
    EXPECT_EQ(folders[2].path, "/media/Show/Season 1");
    ASSERT_TRUE(store.history(2, folders, message));
    EXPECT_EQ(folders.size(), 2u);

    ASSERT_TRUE(store.folders_below("local", "/media/Show", folders, message)) << message;
    keys.clear();
    for (const FolderRecord &f : folders) keys.push_back(f.resume_key);
    EXPECT_EQ(keys, (std::vector<std::string>{"S2", "S1"}));
    ASSERT_TRUE(store.folders_below("other", "/media/Show", folders, message));
    EXPECT_TRUE(folders.empty());
    // By the name of the folder they are in, wherever it is: the seasons of a show moved elsewhere,
    // not what lies deeper, nor a folder whose name only begins so.
    FolderRecord away = folder_of("W", "/srv/old/Show/Season 3");
    away.backend = "sftp://nas";
    ASSERT_TRUE(store.record(away, item_of("7", "f.mkv"), {500, 1000, false}, 50, message)) << message;
    ASSERT_TRUE(store.folders_in_folders_named("Show", folders, message)) << message;
    keys.clear();
    for (const FolderRecord &f : folders) keys.push_back(f.resume_key);
    EXPECT_EQ(keys, (std::vector<std::string>{"S2", "S1", "W"}));
    ASSERT_TRUE(store.folders_in_folders_named("Sho", folders, message));
    EXPECT_TRUE(folders.empty());
    ASSERT_TRUE(store.folders_in_folders_named("", folders, message));
    EXPECT_TRUE(folders.empty());

    std::size_t dropped = 0;
    ASSERT_TRUE(store.forget("S1", dropped, message)) << message;
    EXPECT_EQ(dropped, 3u);  // two items and the folder
    EXPECT_FALSE(state_of(store, item_of("1", "a.mkv")).known);
    EXPECT_FALSE(state_of(store, item_of("5", "e.mkv")).known);
    EXPECT_TRUE(state_of(store, item_of("2", "b.mkv")).known);
    ASSERT_TRUE(store.history(10, folders, message));
    EXPECT_EQ(folders.size(), 4u);
    ASSERT_TRUE(store.forget("nothing", dropped, message));
    EXPECT_EQ(dropped, 0u);

    ASSERT_TRUE(store.forget_all(message)) << message;
    ASSERT_TRUE(store.history(10, folders, message));
    EXPECT_TRUE(folders.empty());
    EXPECT_FALSE(state_of(store, item_of("2", "b.mkv")).known);
    EXPECT_EQ(query(file_, "SELECT count(*) FROM items"), "0");
}

TEST_F(StateStoreTest, ForgettingAFolderForgetsItsItemsRecordsElsewhere) {
    StateStore store;
    open(store);
    record(store, "OLD", item_of("11", "E1.mkv", 500), {400, 1000, false}, 100);
    std::vector<ItemState> states;
    std::string message;
    ASSERT_TRUE(store.lookup("NEW", {item_of("91", "E1.mkv", 500)}, states, message));
    ASSERT_TRUE(states[0].known);
    std::size_t dropped = 0;
    ASSERT_TRUE(store.forget("NEW", dropped, message)) << message;
    EXPECT_EQ(dropped, 2u);
    EXPECT_FALSE(state_of(store, item_of("77", "E1.mkv", 500)).known);
}

// MARK: - export and import

TEST_F(StateStoreTest, ExportImportRoundTripAndNewestWins) {
    StateStore a;
    open(a);
    record(a, "F", item_of("1", "old here.mkv"), {400, 1000, false}, 100);
    record(a, "F", item_of("2", "new here.mkv"), {1000, 1000, true}, 500);
    record(a, "G", item_of("3", "only here.mkv"), {600, 1000, false}, 300);
    std::string json, message;
    ASSERT_TRUE(a.export_json(json, message)) << message;

    file_ = root_ / "other" / "state.db";
    StateStore b;
    open(b);
    record(b, "F", item_of("1", "old here.mkv"), {700, 1000, false}, 200);  // newer than a's
    record(b, "F", item_of("2", "new here.mkv"), {200, 1000, false}, 50);   // older than a's
    record(b, "H", item_of("4", "b only.mkv"), {100, 1000, false}, 60);
    ASSERT_TRUE(b.import_json(json, message)) << message;

    ItemState s1 = state_of(b, item_of("1", "old here.mkv"));
    EXPECT_DOUBLE_EQ(s1.position, 700);
    EXPECT_EQ(s1.last_played_ms, 200);
    ItemState s2 = state_of(b, item_of("2", "new here.mkv"));
    EXPECT_TRUE(s2.played);
    EXPECT_EQ(s2.play_count, 1);
    EXPECT_EQ(s2.last_played_ms, 500);
    EXPECT_DOUBLE_EQ(state_of(b, item_of("3", "only here.mkv")).position, 600);
    EXPECT_DOUBLE_EQ(state_of(b, item_of("4", "b only.mkv")).position, 100);
    std::vector<FolderRecord> folders;
    ASSERT_TRUE(b.history(10, folders, message));
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].resume_key, "F");
    EXPECT_EQ(folders[0].last_played_ms, 500);  // a's, newer than b's 200
    // Imported names are found by the name filter too: matched under a new identifier.
    EXPECT_TRUE(state_of(b, item_of("33", "only here.mkv")).known);

    // Exporting b and importing it into a brings a up to the same state.
    std::string merged;
    ASSERT_TRUE(b.export_json(merged, message));
    ASSERT_TRUE(a.import_json(merged, message)) << message;
    std::string again;
    ASSERT_TRUE(a.export_json(again, message));
    ASSERT_TRUE(b.export_json(merged, message));
    EXPECT_EQ(again, merged);
}

TEST_F(StateStoreTest, ABadDocumentChangesNothing) {
    StateStore store;
    open(store);
    record(store, "F", item_of("1", "a.mkv"), {400, 1000, false}, 100);
    std::string before, message;
    ASSERT_TRUE(store.export_json(before, message));
    const std::string good_item = R"({"id":"9","name":"new.mkv","position":300,"duration":1000,"last_played_ms":999})";
    const char *bad[] = {
        "",
        "not json",
        "[]",
        R"({"format":"other","version":1})",
        R"({"format":"tarvek-state","version":2})",
        R"({"format":"tarvek-state","version":1,"items":{}})",
        // One good item before a bad one: neither goes in.
        R"({"format":"tarvek-state","version":1,"items":[GOOD,{"id":"8","name":"b.mkv","position":"x"}]})",
        R"({"format":"tarvek-state","version":1,"items":[GOOD,{"id":"","name":"b.mkv"}]})",
        R"({"format":"tarvek-state","version":1,"items":[GOOD],"folders":[{"resume_key":"K"}]})",
        R"({"format":"tarvek-state","version":1,"items":[GOOD,{"id":"1","name":"a.mkv","play_count":-1}]})",
    };
    for (std::string text : bad) {
        SCOPED_TRACE(text);
        if (std::size_t at = text.find("GOOD"); at != std::string::npos) text.replace(at, 4, good_item);
        message.clear();
        EXPECT_FALSE(store.import_json(text, message));
        EXPECT_NE(message, "");
        std::string after;
        ASSERT_TRUE(store.export_json(after, message));
        EXPECT_EQ(after, before);
    }
}

// MARK: - files

TEST_F(StateStoreTest, DefaultFileFollowsXdgStateHome) {
    const char *saved_state = std::getenv("XDG_STATE_HOME");
    const char *saved_home = std::getenv("HOME");
    std::string state_value = saved_state ? saved_state : "", home_value = saved_home ? saved_home : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ(StateStore::default_file(), "/var/state/tarvek/state.db");
    setenv("XDG_STATE_HOME", "relative", 1);
    EXPECT_EQ(StateStore::default_file(), "/home/someone/.local/state/tarvek/state.db");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(StateStore::default_file(), "/home/someone/.local/state/tarvek/state.db");
    unsetenv("HOME");
    EXPECT_EQ(StateStore::default_file(), "");
    if (saved_state) setenv("XDG_STATE_HOME", state_value.c_str(), 1);
    if (saved_home) setenv("HOME", home_value.c_str(), 1);
}

TEST_F(StateStoreTest, MakesItsFolderPrivate) {
    StateStore store;
    open(store);
    EXPECT_TRUE(store.is_open());
    struct stat info;
    ASSERT_EQ(stat(file_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file_.parent_path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(query(file_, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query(file_, "PRAGMA user_version"), "2");
}

TEST_F(StateStoreTest, ADamagedFileIsKeptAsideAndANewOneMade) {
    struct Case {
        const char *what;
        bool make_database;  // a state database first, then damaged
        std::string bytes;   // written over the file at `offset` (the whole file when not a database)
        long offset;
    } cases[] = {
        {"not a database", false, "these are somebody's notes, not a database\n", 0},
        {"a damaged database", true, std::string(64, '\xee'), 100},
        {"another SQLite database", false, "", 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        file_ = root_ / ("case" + std::to_string(n++)) / "state.db";
        fs::create_directories(file_.parent_path());
        if (c.make_database) {
            StateStore first;
            open(first);
            record(first, "F", item_of("1", "a.mkv"), {400, 1000, false}, 100);
        }
        if (std::string(c.what) == "another SQLite database") {
            EXPECT_EQ(query(file_, "CREATE TABLE notes (text TEXT)"), "");
        } else if (c.make_database) {
            // Checkpointed first, so that the damage is in the database file itself.
            EXPECT_EQ(query(file_, "PRAGMA wal_checkpoint(TRUNCATE)"), "0");
            int fd = ::open(file_.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, c.bytes.data(), c.bytes.size(), c.offset), static_cast<ssize_t>(c.bytes.size()));
            close(fd);
        } else {
            write_file(file_, c.bytes);
        }
        std::string damaged = read_file(file_);
        StateStore store;
        std::string notice, message;
        ASSERT_TRUE(store.open(file_.string(), notice, message)) << message;
        EXPECT_NE(notice.find("kept as"), std::string::npos) << notice;
        std::vector<fs::path> aside;
        for (const auto &entry : fs::directory_iterator(file_.parent_path())) {
            std::string name = entry.path().filename().string();
            if (name.rfind("state.db.broken-", 0) == 0 && name.find("-wal") == std::string::npos &&
                name.find("-shm") == std::string::npos) {
                aside.push_back(entry.path());
            }
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(notice.find(aside[0].filename().string()), std::string::npos);
        EXPECT_EQ(read_file(aside[0]), damaged);
        // The new database works.
        record(store, "F", item_of("2", "b.mkv"), {400, 1000, false}, 100);
        EXPECT_DOUBLE_EQ(state_of(store, item_of("2", "b.mkv")).position, 400);
        EXPECT_EQ(query(file_, "PRAGMA integrity_check"), "ok");
    }
}

TEST_F(StateStoreTest, AFolderThatCannotBeWrittenFailsWithOneMessage) {
    // A file where the state folder should be: no one can make the folder, root neither.
    write_file(root_ / "plain", "");
    StateStore store;
    std::string notice, message;
    EXPECT_FALSE(store.open((root_ / "plain" / "tarvek" / "state.db").string(), notice, message));
    EXPECT_FALSE(store.is_open());
    EXPECT_NE(message.find("cannot make the state folder"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
    std::vector<ItemState> states;
    EXPECT_FALSE(store.lookup({item_of("1", "a.mkv")}, states, message));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0].known);
    // A folder without write permission, for a user who is not root.
    if (geteuid() != 0) {
        fs::create_directories(root_ / "locked");
        fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        message.clear();
        EXPECT_FALSE(store.open((root_ / "locked" / "state.db").string(), notice, message));
        EXPECT_NE(message.find("state.db"), std::string::npos) << message;
    }
}

// MARK: - schema versions

// The schema of version 1 as it was first released; a database written by it must open with its data.
const char *const VERSION_1 = R"sql(
CREATE TABLE items (id TEXT NOT NULL, name TEXT NOT NULL, size INTEGER NOT NULL DEFAULT -1,
    position REAL NOT NULL DEFAULT 0, duration REAL NOT NULL DEFAULT 0, played INTEGER NOT NULL DEFAULT 0,
    play_count INTEGER NOT NULL DEFAULT 0, last_played_ms INTEGER NOT NULL DEFAULT 0,
    finished INTEGER NOT NULL DEFAULT 0, folder TEXT NOT NULL DEFAULT '', link TEXT NOT NULL,
    PRIMARY KEY (id, name)) WITHOUT ROWID;
CREATE INDEX items_by_name_size ON items (name, size);
CREATE INDEX items_by_folder ON items (folder, position, duration, played, play_count, last_played_ms);
CREATE TABLE folders (resume_key TEXT PRIMARY KEY NOT NULL, backend TEXT NOT NULL, path TEXT NOT NULL,
    last_played_ms INTEGER NOT NULL DEFAULT 0, next_up TEXT NOT NULL DEFAULT '') WITHOUT ROWID;
CREATE INDEX folders_by_place ON folders (backend, path);
CREATE INDEX folders_by_time ON folders (last_played_ms);
CREATE TABLE name_filter (only INTEGER PRIMARY KEY CHECK (only = 1), bits BLOB NOT NULL);
INSERT INTO name_filter VALUES (1, zeroblob(262144));
PRAGMA user_version = 1;
)sql";

// The index of a folder's records as the latest version has it, made anew or brought up to date.
const char *const LATEST_FOLDER_INDEX =
    "CREATE INDEX items_by_folder ON items (folder, name, position, duration, played, play_count, last_played_ms)";

// Sets the name filter's bits of `name` in the database `file` as version 1 writes them: FNV-1a (64
// bits) of the name's bytes, its low 32 bits and its high 32 bits each taken modulo 2^21.
void mark_name_as_version_1(const fs::path &file, const std::string &name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_blob *blob = nullptr;
    ASSERT_EQ(sqlite3_blob_open(db, "main", "name_filter", "bits", 1, 1, &blob), SQLITE_OK) << sqlite3_errmsg(db);
    for (std::uint32_t bit : {static_cast<std::uint32_t>(hash) & 0x1fffff, static_cast<std::uint32_t>(hash >> 32) & 0x1fffff}) {
        unsigned char byte = 0;
        ASSERT_EQ(sqlite3_blob_read(blob, &byte, 1, static_cast<int>(bit / 8)), SQLITE_OK);
        byte = static_cast<unsigned char>(byte | (1u << (bit % 8)));
        ASSERT_EQ(sqlite3_blob_write(blob, &byte, 1, static_cast<int>(bit / 8)), SQLITE_OK);
    }
    sqlite3_blob_close(blob);
    sqlite3_close(db);
}

TEST_F(StateStoreTest, DataWrittenByVersion1SurvivesOpening) {
    fs::create_directories(file_.parent_path());
    EXPECT_EQ(query(file_, VERSION_1), "");
    // Written as version 1 writes: the item, its folder, its name's bits in the filter.
    EXPECT_EQ(query(file_, "INSERT INTO items VALUES ('5', 'Old E3.mkv', 1000, 420, 1000, 0, 0, 77, 0, 'K', '5')"), "");
    EXPECT_EQ(query(file_, "INSERT INTO folders VALUES ('K', 'local', '/media/Old', 77, 'Old E3.mkv')"), "");
    mark_name_as_version_1(file_, "Old E3.mkv");

    StateStore store;
    open(store);
    ItemState old = state_of(store, item_of("5", "Old E3.mkv"));
    EXPECT_TRUE(old.known);
    EXPECT_DOUBLE_EQ(old.position, 420);
    EXPECT_EQ(old.last_played_ms, 77);
    EXPECT_DOUBLE_EQ(state_of(store, item_of("6", "Old E3.mkv", 1000)).position, 420);  // matched, moved
    std::vector<FolderRecord> folders;
    std::string message;
    ASSERT_TRUE(store.history(10, folders, message));
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].path, "/media/Old");
    EXPECT_EQ(folders[0].next_up, "Old E3.mkv");
    // Brought to version 2: the folder's records in its index by name, found by a lookup of the folder.
    EXPECT_EQ(query(file_, "PRAGMA user_version"), "2");
    EXPECT_EQ(query(file_, "SELECT sql FROM sqlite_schema WHERE name = 'items_by_folder'"), LATEST_FOLDER_INDEX);
    std::vector<ItemState> states;
    ASSERT_TRUE(store.lookup("K", {item_of("5", "Old E3.mkv", -1)}, states, message)) << message;
    EXPECT_DOUBLE_EQ(states[0].position, 420);
    record(store, "K", item_of("5", "Old E3.mkv"), {1000, 1000, true}, 100);
    EXPECT_EQ(state_of(store, item_of("5", "Old E3.mkv")).play_count, 1);
    EXPECT_EQ(query(file_, "PRAGMA integrity_check"), "ok");
}

// Where version 2 places a name's two bits in the name filter, written out byte by byte: the name in
// little-endian 64-bit words (the last padded with zeros), each mixed in, then finished as splitmix64.
std::pair<std::uint32_t, std::uint32_t> version_2_bits(const std::string &name) {
    std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ name.size();
    for (std::size_t at = 0; at < name.size(); at += 8) {
        std::uint64_t word = 0;
        for (std::size_t k = 0; k < 8 && at + k < name.size(); ++k) {
            word += static_cast<std::uint64_t>(static_cast<unsigned char>(name[at + k])) * (std::uint64_t{1} << (8 * k));
        }
        hash = (hash ^ word) * 0xbf58476d1ce4e5b9ull;
        hash ^= hash >> 31;
    }
    hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ull;
    hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebull;
    hash ^= hash >> 31;
    return {static_cast<std::uint32_t>(hash) & 0x1fffff, static_cast<std::uint32_t>(hash >> 32) & 0x1fffff};
}

// The filter is stored: a name recorded sets the bits that version 2 places, on every platform (a
// machine of either byte order, state moved between them).
TEST_F(StateStoreTest, ARecordedNameSetsItsBitsWhereVersion2PlacesThem) {
    const std::vector<std::string> recorded = {"E", "E1.mkv", "S01E02.", "S01E02.m", "S01E02.mk", "Épisode 10 — fin.mkv"};
    {
        StateStore store;
        open(store);
        for (const std::string &name : recorded) record(store, "K", item_of("1", name), {400, 1000, false}, 100);
    }
    // The filter as stored, read with SQLite itself.
    std::string bits;
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT bits FROM name_filter", -1, &stmt, nullptr), SQLITE_OK);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            bits.assign(static_cast<const char *>(sqlite3_column_blob(stmt, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    ASSERT_EQ(bits.size(), 262144u);
    auto bit_set = [&](std::uint32_t bit) { return (static_cast<unsigned char>(bits[bit / 8]) >> (bit % 8)) & 1; };
    for (const std::string &name : recorded) {
        SCOPED_TRACE(name);
        auto [a, b] = version_2_bits(name);
        EXPECT_EQ(bit_set(a), 1);
        EXPECT_EQ(bit_set(b), 1);
    }
    EXPECT_EQ(query(file_, "SELECT count(*) FROM items"), std::to_string(recorded.size()));
}

TEST_F(StateStoreTest, AnEmptyDatabaseIsMadeIntoTheLatestVersion) {
    fs::create_directories(file_.parent_path());
    EXPECT_EQ(query(file_, "PRAGMA user_version"), "0");
    StateStore store;
    open(store);
    EXPECT_EQ(query(file_, "PRAGMA user_version"), "2");
    EXPECT_EQ(query(file_, "SELECT length(bits) FROM name_filter"), "262144");
    EXPECT_EQ(query(file_, "SELECT sql FROM sqlite_schema WHERE name = 'items_by_folder'"), LATEST_FOLDER_INDEX);
}

TEST_F(StateStoreTest, ANewerSchemaIsLeftAlone) {
    fs::create_directories(file_.parent_path());
    EXPECT_EQ(query(file_, "CREATE TABLE future (x); PRAGMA user_version = 9"), "");
    std::string before = read_file(file_);
    StateStore store;
    std::string notice, message;
    EXPECT_FALSE(store.open(file_.string(), notice, message));
    EXPECT_NE(message.find("newer version"), std::string::npos) << message;
    EXPECT_EQ(query(file_, "PRAGMA user_version"), "9");
    EXPECT_EQ(query(file_, "SELECT count(*) FROM future"), "0");
}

// MARK: - processes

// Two processes play, at once and many times, each an item of its own through, a new item each round,
// and one item both: every write is there afterwards.
TEST_F(StateStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    {
        StateStore store;
        open(store);  // made before, so that both children open an existing database
    }
    constexpr int ROUNDS = 60;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = new_process();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            StateStore store;
            std::string notice, message;
            if (!store.open(file_.string(), notice, message)) _exit(10);
            std::string c = std::to_string(child);
            ItemKey shared = item_of("1", "shared.mkv"), own = item_of("1" + c, "own " + c + ".mkv");
            for (int round = 0; round < ROUNDS; ++round) {
                std::int64_t now = 1000 + 2 * round + child;
                ItemKey fresh = item_of(c + "-" + std::to_string(round), "round " + c + "-" + std::to_string(round));
                if (!store.record(folder_of("F"), own, {500, 1000, false}, now, message) ||
                    !store.record(folder_of("F"), shared, {500, 1000, false}, now, message) ||
                    !store.record(folder_of("F"), own, {0, 1000, true}, now, message) ||
                    !store.record(folder_of("F"), shared, {0, 1000, true}, now, message) ||
                    !store.record(folder_of("F"), fresh, {300, 1000, false}, now, message)) {
                    _exit(11);
                }
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    StateStore store;
    open(store);
    EXPECT_EQ(state_of(store, item_of("10", "own 0.mkv")).play_count, ROUNDS);
    EXPECT_EQ(state_of(store, item_of("11", "own 1.mkv")).play_count, ROUNDS);
    EXPECT_EQ(query(file_, "SELECT count(*) FROM items WHERE name LIKE 'round %' AND position = 300"),
              std::to_string(2 * ROUNDS));
    // The item both play: the other's middle write can come between one's own and its end (then both
    // ends count), or its end can (then the second end of that play-through adds nothing).
    ItemState shared = state_of(store, item_of("1", "shared.mkv"));
    EXPECT_GE(shared.play_count, ROUNDS);
    EXPECT_LE(shared.play_count, 2 * ROUNDS);
    EXPECT_GE(shared.last_played_ms, 1000 + 2 * (ROUNDS - 1));
    EXPECT_EQ(query(file_, "PRAGMA integrity_check"), "ok");
}

// A process killed with SIGKILL while it writes in a loop leaves a sound database with its last
// committed write: killed at whatever point of a write it is, and killed while it waits after a write
// it reported (which must be there whole).
TEST_F(StateStoreTest, KilledMidWriteKeepsTheLastCommit) {
    for (bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "killed between writes" : "killed mid-write");
        file_ = root_ / (pause ? "paused" : "running") / "state.db";
        {
            StateStore store;
            open(store);
        }
        int fds[2], hold[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(pipe(hold), 0);
        pid_t child = new_process();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            close(hold[1]);
            StateStore store;
            std::string notice, message;
            if (!store.open(file_.string(), notice, message)) _exit(10);
            for (std::int64_t i = 1;; ++i) {
                // Positions stay between 5 % and 90 %: each write is a resume point of its own.
                if (!store.record(folder_of("F"), item_of("1", "long.mkv"),
                                  {100 + static_cast<double>(i) / 1000, 1000, false}, i, message)) {
                    _exit(11);
                }
                if (write(fds[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(12);
                char byte;
                if (pause && i == 200 && read(hold[0], &byte, 1) != 1) _exit(13);  // waits to be killed
            }
        }
        close(fds[1]);
        close(hold[0]);
        std::int64_t last = 0, value = 0;
        while (last < 200 && read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) last = value;
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        while (read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) last = value;
        close(fds[0]);
        close(hold[1]);
        ASSERT_GE(last, 200);
        EXPECT_EQ(query(file_, "PRAGMA integrity_check"), "ok");
        StateStore store;
        open(store);
        ItemState state = state_of(store, item_of("1", "long.mkv"));
        // Every write reported was committed; the one under way when it died may have been too.
        EXPECT_GE(state.last_played_ms, last);
        EXPECT_LE(state.last_played_ms, pause ? last : last + 1);
        EXPECT_NEAR(state.position, 100 + static_cast<double>(state.last_played_ms) / 1000, 1e-9);
    }
}

}  // namespace
