// The command-line host's use of the state store, run as the built program on folders the tests make,
// with a state database of each test's own (--state), seeded through `tarvek state import`: the marks
// of browse and its --json members, history, forget, export and import.
#include "cli_support.h"

#include <yyjson.h>

#include <map>
#include <memory>

namespace {

using namespace cli_test;

// Deleter for yyjson documents, so that a parsed document is freed when its Doc goes out of scope;
// std::unique_ptr never calls it for a null pointer.
struct DocFree {
    void operator()(yyjson_doc *doc) const { yyjson_doc_free(doc); }
};
using Doc = std::unique_ptr<yyjson_doc, DocFree>;

// Flags 0 is strict standard JSON. Text that does not parse gives an empty Doc, so callers check
// it with ASSERT_TRUE before they read it.
Doc parse(const std::string &text) { return Doc(yyjson_read(text.data(), text.size(), 0)); }

class CliStateTest : public CliTest {
protected:
    // Each test gets its own database path under root_. No file exists there at first, so the
    // first browse of a test sees no recorded state.
    void SetUp() override {
        CliTest::SetUp();
        // SetUp only names the database file. The first test checks that browsing alone does not
        // create it.
        state_ = (root_ / "state.db").string();
        // Four episodes of sizes of their own.
        for (int e = 1; e <= 4; ++e) write_file(dir_ / ("Show E" + std::to_string(e) + ".mkv"), std::string(100 + e, 'x'));
    }

    // The identifiers of the folder's presented files by name, and its resume key, as browse gives them.
    void identify(const fs::path &dir, std::map<std::string, std::string> &ids, std::string &key) {
        // Two runs of browse. The JSON one gives each presented file's id by name, and the plain
        // text view gives the resume key.
        Outcome o = run({"browse", dir.string(), "--json", "--state", state_});
        // A failed ASSERT here returns from identify only, not from the test. The caller then goes
        // on with whatever ids and key hold.
        ASSERT_EQ(o.status, 0) << o.err;
        Doc doc = parse(o.out);
        ASSERT_TRUE(doc);
        yyjson_val *items = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "items");
        ids.clear();
        for (std::size_t i = 0; i < yyjson_arr_size(items); ++i) {
            yyjson_val *item = yyjson_arr_get(items, i);
            ids[yyjson_get_str(yyjson_obj_get(item, "name"))] = yyjson_get_str(yyjson_obj_get(item, "id"));
        }
        Outcome view = run({"browse", dir.string(), "--state", state_});
        for (const std::string &line : lines_of(view.out)) {
            // "resume   " is 9 characters, so the key starts at offset 9 and ends at the next
            // space. Anything after it on that line is dropped.
            if (line.rfind("resume   ", 0) == 0) key = line.substr(9, line.find(' ', 9) - 9);
        }
        ASSERT_FALSE(key.empty()) << view.out;
    }

    // Seeds the state of `dir`, whose E1 and E2 are `base` + 1 and + 2 bytes long: E1 played, E2 stopped
    // at 40 %, played at `when`.
    void seed(const fs::path &dir, std::int64_t when = 2000, int base = 100) {
        // The files' ids are needed because imported items are matched by them. The key ties each
        // item to its folder record.
        std::map<std::string, std::string> ids;
        std::string key;
        identify(dir, ids, key);
        // Each count is 0 or 1, so a sum of 2 means both episodes were presented. Without them the
        // document below would carry empty ids.
        ASSERT_EQ(ids.count("Show E1.mkv") + ids.count("Show E2.mkv"), 2u);
        // The names, the key and dir.string() go into the JSON unescaped, so the path must hold no
        // quote or backslash. With the defaults, E1 is played at 1000 and E2 stands at 400 of 1000
        // (40 %) at 2000. The folder's next_up is E2.
        std::string doc = R"({"format":"tarvek-state","version":1,"folders":[{"resume_key":")" + key +
                          R"(","backend":"local","path":")" + dir.string() + R"(","last_played_ms":)" +
                          std::to_string(when) + R"(,"next_up":"Show E2.mkv"}],"items":[{"id":")" + ids["Show E1.mkv"] +
                          R"(","name":"Show E1.mkv","size":)" + std::to_string(base + 1) + R"(,"played":true,"play_count":1,"duration":1000,"last_played_ms":)" +
                          std::to_string(when - 1000) + R"(,"folder":")" + key + R"("},{"id":")" + ids["Show E2.mkv"] +
                          R"(","name":"Show E2.mkv","size":)" + std::to_string(base + 2) + R"(,"position":400,"duration":1000,"last_played_ms":)" +
                          std::to_string(when) + R"(,"folder":")" + key + R"("}]})";
        // "-" makes import read the second argument, given as standard input.
        Outcome o = run({"state", "import", "-", "--state", state_}, doc);
        ASSERT_EQ(o.status, 0) << o.err;
        // A successful import prints nothing.
        EXPECT_EQ(o.out, "");
    }

    // The marks of the browse view's rows, by name: the state column's text.
    std::map<std::string, std::string> marks(const fs::path &dir) {
        // The view is parsed by the header's column offsets, not by splitting on spaces, because
        // names contain spaces.
        Outcome o = run({"browse", dir.string(), "--state", state_});
        EXPECT_EQ(o.status, 0) << o.err;
        std::map<std::string, std::string> found;
        std::vector<std::string> lines = lines_of(o.out);
        std::size_t header = 0;
        while (header < lines.size() && lines[header].rfind("#  ", 0) != 0) ++header;
        // No header row means no table, so an empty map.
        if (header == lines.size()) return found;
        // The mark runs from the header's "state" up to "kind", which assumes that state comes
        // before kind. Trailing padding is trimmed below: for example "played    " becomes
        // "played".
        std::size_t state_at = lines[header].find("state"), kind_at = lines[header].find("kind");
        std::size_t name_at = lines[header].find("name");
        // The table ends at an empty line or at a line starting with 'o', the line that follows
        // the rows.
        for (std::size_t i = header + 1; i < lines.size() && !lines[i].empty() && lines[i][0] != 'o'; ++i) {
            // The name is cut at ".mkv", so only .mkv rows are read correctly. That covers every
            // file these tests make for marks.
            std::string name = lines[i].substr(name_at, lines[i].find(".mkv") + 4 - name_at);
            // Without a state column, every row gets an empty mark.
            std::string mark = state_at == std::string::npos ? "" : lines[i].substr(state_at, kind_at - state_at);
            while (!mark.empty() && mark.back() == ' ') mark.pop_back();
            found[name] = mark;
        }
        return found;
    }

    std::string state_;
};

TEST_F(CliStateTest, BrowseMarksPlayedInProgressAndNextUp) {
    // Nothing recorded: no state column, and browsing makes no database.
    std::map<std::string, std::string> none = marks(dir_);
    // All four episodes still get rows, each with an empty mark.
    EXPECT_EQ(none.size(), 4u);
    EXPECT_EQ(none["Show E1.mkv"], "");
    // With no state, the header leaves the column out entirely.
    EXPECT_FALSE(contains(run({"browse", dir_.string(), "--state", state_}).out, "state"));
    EXPECT_FALSE(fs::exists(state_));

    seed(dir_);
    std::map<std::string, std::string> shown = marks(dir_);
    EXPECT_EQ(shown["Show E1.mkv"], "played");
    EXPECT_EQ(shown["Show E2.mkv"], "next 40%");
    EXPECT_EQ(shown["Show E3.mkv"], "");
    EXPECT_EQ(shown["Show E4.mkv"], "");

    // Moved: new identifiers, the same names and sizes.
    fs::rename(dir_, root_ / "moved");
    // The stored path no longer matches the folder's new path. The marks can only come from
    // matching the files by name and size (101 and 102 bytes).
    shown = marks(root_ / "moved");
    EXPECT_EQ(shown["Show E1.mkv"], "played");
    EXPECT_EQ(shown["Show E2.mkv"], "next 40%");
}

// In a terminal the rows with marks fit its width as the others do: the state column comes after the
// name, aligned, and is the last one given up.
TEST_F(CliStateTest, MarksFitTheTerminalsWidth) {
    // A 120-character name forces shortening at every width tried. This leaves the marked rows to
    // keep their state column aligned.
    write_file(dir_ / (std::string(120, 'L') + ".mkv"), "");
    seed(dir_);
    for (unsigned short columns : {100, 60, 40, 24}) {
        SCOPED_TRACE(columns);
        Outcome r = run_in_terminal({"browse", dir_.string(), "--state", state_}, columns);
        ASSERT_EQ(r.status, 0) << r.out;
        std::size_t state_at = std::string::npos;
        bool kind = false;
        for (const std::string &line : lines_of(r.out)) {
            EXPECT_LE(display_width(line), columns) << line;
            if (line.rfind("#  ", 0) == 0) {
                state_at = line.find("state");
                kind = contains(line, "kind");
            }
        }
        // Given up after the kind.
        EXPECT_TRUE(!kind || state_at != std::string::npos) << r.out;
        // At 24 columns state may be given up as well, so the checks below start at 40.
        if (columns < 40) continue;
        ASSERT_NE(state_at, std::string::npos) << r.out;
        // At 40 columns the modified column is already gone while state remains.
        EXPECT_FALSE(columns == 40 && contains(r.out, "modified")) << r.out;
        int marked = 0;
        for (const std::string &line : lines_of(r.out)) {
            if (contains(line, "Show E2.mkv")) {
                // The mark starts at the header's "state" offset and is followed by at least one
                // blank of padding.
                EXPECT_EQ(line.substr(state_at, 9), "next 40% ") << line;
            }
            if (contains(line, "Show E1.mkv")) {
                EXPECT_EQ(line.substr(state_at, 7), "played ") << line;
            }
            marked += contains(line, "Show E1.mkv") || contains(line, "Show E2.mkv");
        }
        // Each marked episode appears on exactly one line.
        EXPECT_EQ(marked, 2) << r.out;
    }
}

TEST_F(CliStateTest, BrowseJsonAddsStatesAndNextUpAfterTheLibrarysMembers) {
    seed(dir_);
    Outcome o = run({"browse", dir_.string(), "--json", "--state", state_});
    ASSERT_EQ(o.status, 0) << o.err;
    Doc doc = parse(o.out);
    ASSERT_TRUE(doc) << o.out;
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    // The library's members first, then next_up last.
    yyjson_obj_iter iter = yyjson_obj_iter_with(root);
    std::vector<std::string> keys;
    for (yyjson_val *key; (key = yyjson_obj_iter_next(&iter));) keys.push_back(yyjson_get_str(key));
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "items");
    EXPECT_EQ(keys.back(), "next_up");
    yyjson_val *next = yyjson_obj_get(root, "next_up");
    // index is the zero-based place of next_up in items: E2 is the second item.
    EXPECT_EQ(yyjson_get_int(yyjson_obj_get(next, "index")), 1);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(next, "name")), "Show E2.mkv");
    yyjson_val *items = yyjson_obj_get(root, "items");
    yyjson_val *e1 = yyjson_obj_get(yyjson_arr_get(items, 0), "state");
    EXPECT_TRUE(yyjson_get_bool(yyjson_obj_get(e1, "played")));
    EXPECT_EQ(yyjson_get_int(yyjson_obj_get(e1, "play_count")), 1);
    yyjson_val *e2 = yyjson_obj_get(yyjson_arr_get(items, 1), "state");
    EXPECT_FALSE(yyjson_get_bool(yyjson_obj_get(e2, "played")));
    EXPECT_DOUBLE_EQ(yyjson_get_num(yyjson_obj_get(e2, "position")), 400);
    EXPECT_DOUBLE_EQ(yyjson_get_num(yyjson_obj_get(e2, "duration")), 1000);
    // Items with nothing recorded carry an explicit null "state", not a missing member.
    EXPECT_TRUE(yyjson_is_null(yyjson_obj_get(yyjson_arr_get(items, 2), "state")));
    // "state" follows the item's own members.
    yyjson_obj_iter item_iter = yyjson_obj_iter_with(yyjson_arr_get(items, 0));
    std::string last;
    for (yyjson_val *key; (key = yyjson_obj_iter_next(&item_iter));) last = yyjson_get_str(key);
    EXPECT_EQ(last, "state");

    // Without a database the document is the library's alone.
    Outcome plain = run({"browse", dir_.string(), "--json", "--state", (root_ / "none.db").string()});
    // none.db does not exist, so browse behaves as with no recorded state.
    ASSERT_EQ(plain.status, 0);
    EXPECT_FALSE(contains(plain.out, "next_up"));
    EXPECT_FALSE(contains(plain.out, "\"state\""));
}

TEST_F(CliStateTest, BrowseGoesOnWhenTheStateCannotBeRead) {
    Outcome before = run({"browse", dir_.string(), "--state", state_});
    ASSERT_EQ(before.status, 0);
    // Opening the database must fail here, because the path is a directory. Browse has to print
    // the same view as with no state, plus one warning line.
    fs::create_directories(root_ / "a folder.db");  // a folder where the database should be
    Outcome o = run({"browse", dir_.string(), "--state", (root_ / "a folder.db").string()});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, before.out);
    EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
    EXPECT_TRUE(contains(o.err, "warning:")) << o.err;
}

// A folder that cannot be listed (gone, unmounted) changes nothing stored, and its state stays for when
// it is back.
TEST_F(CliStateTest, AListingThatFailsChangesNothing) {
    seed(dir_);
    // The export before the failing browse is the reference: any change to the store would show as
    // a different export.
    std::string before = run({"state", "export", "--state", state_}).out;
    fs::rename(dir_, root_ / "away");
    Outcome o = run({"browse", dir_.string(), "--state", state_});
    // browse of the vanished path fails with status 1.
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, "cannot list the folder")) << o.err;
    EXPECT_EQ(run({"state", "export", "--state", state_}).out, before);
    fs::rename(root_ / "away", dir_);
    // After the folder is back, its marks come from the untouched records.
    EXPECT_EQ(marks(dir_)["Show E2.mkv"], "next 40%");
}

TEST_F(CliStateTest, HistoryNewestFirstWithNextUp) {
    fs::create_directories(root_ / "other");
    // Sizes 201 to 204 match seed's base 200, so E1 and E2 are 201 and 202 bytes.
    for (int e = 1; e <= 4; ++e) write_file(root_ / "other" / ("Show E" + std::to_string(e) + ".mkv"), std::string(200 + e, 'y'));
    Outcome empty = run({"history", "--state", state_});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "nothing played yet\n");
    // Played at 5000, older than the other folder's 9000. Newest first therefore puts "other" at
    // index 0.
    seed(dir_, 5000);
    seed(root_ / "other", 9000, 200);
    Outcome o = run({"history", "--json", "--state", state_});
    ASSERT_EQ(o.status, 0) << o.err;
    Doc doc = parse(o.out);
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    ASSERT_EQ(yyjson_arr_size(root), 2u) << o.out;
    EXPECT_EQ(std::string(yyjson_get_str(yyjson_obj_get(yyjson_arr_get(root, 0), "path"))), (root_ / "other").string());
    EXPECT_EQ(yyjson_get_int(yyjson_obj_get(yyjson_arr_get(root, 0), "last_played_ms")), 9000);
    EXPECT_EQ(std::string(yyjson_get_str(yyjson_obj_get(yyjson_arr_get(root, 1), "path"))), dir_.string());
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(yyjson_arr_get(root, 1), "next_up")), "Show E2.mkv");
    Outcome text = run({"history", "--limit", "1", "--state", state_});
    ASSERT_EQ(text.status, 0);
    // --limit 1 keeps only the newest folder, so one "(local)" line.
    EXPECT_EQ(lines_with(text.out, "(local)"), 1);
    EXPECT_TRUE(contains(text.out, (root_ / "other").string() + " (local)"));
    EXPECT_TRUE(contains(text.out, "next up: Show E2.mkv"));
    // A limit of 0 is a usage error, status 2.
    EXPECT_EQ(run({"history", "--limit", "0", "--state", state_}).status, 2);
}

TEST_F(CliStateTest, ForgetAFolderOrEverything) {
    fs::create_directories(root_ / "other");
    for (int e = 1; e <= 4; ++e) write_file(root_ / "other" / ("Show E" + std::to_string(e) + ".mkv"), std::string(200 + e, 'y'));
    seed(dir_, 5000);
    seed(root_ / "other", 9000, 200);
    // By a path of its own form: relative, from the folder above.
    Streams streams;
    // "folder" is resolved against the working directory root_. The reply names dir_'s full path.
    streams.cwd = root_.string();
    Outcome o = run_with({"forget", "folder", "--state", state_}, streams);
    ASSERT_EQ(o.status, 0) << o.err;
    // Three records: the folder and its two seeded items.
    EXPECT_TRUE(contains(o.out, "forgot " + dir_.string() + " (3 records)")) << o.out;
    std::map<std::string, std::string> shown = marks(dir_);
    EXPECT_EQ(shown["Show E1.mkv"], "");
    EXPECT_EQ(shown["Show E2.mkv"], "");
    // Forgetting one folder leaves the other's records.
    EXPECT_EQ(marks(root_ / "other")["Show E1.mkv"], "played");
    Outcome history = run({"history", "--json", "--state", state_});
    EXPECT_FALSE(contains(history.out, "\"" + dir_.string() + "\""));
    // Forgetting a folder with nothing recorded still succeeds, with a message.
    Outcome again = run({"forget", dir_.string(), "--state", state_});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(contains(again.out, "nothing was recorded")) << again.out;

    Outcome all = run({"forget", "--all", "--state", state_});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(run({"history", "--state", state_}).out, "nothing played yet\n");
    EXPECT_EQ(marks(root_ / "other")["Show E1.mkv"], "");
    // forget needs a path or --all. Neither, or both, is a usage error, status 2.
    EXPECT_EQ(run({"forget", "--state", state_}).status, 2);
    EXPECT_EQ(run({"forget", "--all", dir_.string(), "--state", state_}).status, 2);
}

TEST_F(CliStateTest, ExportImportRoundTripAndBadDocuments) {
    seed(dir_);
    Outcome exported = run({"state", "export", "--state", state_});
    ASSERT_EQ(exported.status, 0) << exported.err;
    ASSERT_TRUE(parse(exported.out)) << exported.out;
    write_file(root_ / "export.json", exported.out);
    std::string other = (root_ / "other.db").string();
    Outcome imported = run({"state", "import", (root_ / "export.json").string(), "--state", other});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // Re-importing an export into an empty database gives back the same export byte for byte.
    EXPECT_EQ(run({"state", "export", "--state", other}).out, exported.out);
    // From here on, identify and marks use the imported database.
    state_ = other;
    EXPECT_EQ(marks(dir_)["Show E2.mkv"], "next 40%");

    // Newest wins: an older record of E2 changes nothing, a newer one does.
    std::map<std::string, std::string> ids;
    std::string key;
    identify(dir_, ids, key);
    // An items-only document with no folders. Size 102 must match E2's, or the record would not
    // apply to it.
    auto e2_at = [&](int position, std::int64_t when) {
        return R"({"format":"tarvek-state","version":1,"items":[{"id":")" + ids["Show E2.mkv"] +
               R"(","name":"Show E2.mkv","size":102,"position":)" + std::to_string(position) +
               R"(,"duration":1000,"last_played_ms":)" + std::to_string(when) + "}]}";
    };
    // Last played at 10, older than the stored 2000: ignored, so E2 stays at 40 %.
    ASSERT_EQ(run({"state", "import", "-", "--state", state_}, e2_at(700, 10)).status, 0);
    EXPECT_EQ(marks(dir_)["Show E2.mkv"], "next 40%");
    // 99999 is newer, so position 700 of 1000 shows as 70 %.
    ASSERT_EQ(run({"state", "import", "-", "--state", state_}, e2_at(700, 99999)).status, 0);
    EXPECT_EQ(marks(dir_)["Show E2.mkv"], "next 70%");

    std::string before = run({"state", "export", "--state", state_}).out;
    // Offset 11, length 12 covers tarvek-state in the generated text, so the format name changes.
    // Each bad document would otherwise carry a newer E2 position, 500.
    for (const std::string &bad : {std::string("{"), std::string("[]"), e2_at(500, 999999).replace(11, 12, "other-format")}) {
        SCOPED_TRACE(bad);
        Outcome o = run({"state", "import", "-", "--state", state_}, bad);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.err, "standard input: ")) << o.err;
        // A rejected import leaves the store exactly as it was.
        EXPECT_EQ(run({"state", "export", "--state", state_}).out, before);
    }
    // An import file that does not exist fails with status 1. An extra argument to export, and an
    // unknown state subcommand, are usage errors with status 2.
    EXPECT_EQ(run({"state", "import", (root_ / "missing.json").string(), "--state", state_}).status, 1);
    EXPECT_EQ(run({"state", "export", "file", "--state", state_}).status, 2);
    EXPECT_EQ(run({"state", "forget", "--state", state_}).status, 2);
}

// Without --state, the database is the one under XDG_STATE_HOME.
TEST_F(CliStateTest, TheDefaultDatabaseFollowsXdgStateHome) {
    Streams streams;
    streams.env = {{"XDG_STATE_HOME", (root_ / "xdg").string()}, {"HOME", (root_ / "home").string()}};
    Outcome o = run_with({"history"}, streams);
    ASSERT_EQ(o.status, 0) << o.err;
    // Even history, which records nothing, creates the database at XDG_STATE_HOME/tarvek/state.db.
    // HOME is left alone.
    EXPECT_TRUE(fs::exists(root_ / "xdg" / "tarvek" / "state.db"));
    EXPECT_FALSE(fs::exists(root_ / "home"));
    // Not absolute: under HOME.
    streams.env = {{"XDG_STATE_HOME", "relative"}, {"HOME", (root_ / "home").string()}};
    o = run_with({"history"}, streams);
    ASSERT_EQ(o.status, 0) << o.err;
    // A relative XDG_STATE_HOME is ignored, and the path falls back to HOME/.local/state.
    EXPECT_TRUE(fs::exists(root_ / "home" / ".local" / "state" / "tarvek" / "state.db"));
}

}  // namespace
