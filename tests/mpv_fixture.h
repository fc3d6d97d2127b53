// The plugin tests' fixture: mpv started headless with the built tarvek.so on folders the tests make,
// real media made once with mpv's own encoder, and helpers to read what mpv did.
#ifndef TARVEK_TESTS_MPV_FIXTURE_H
#define TARVEK_TESTS_MPV_FIXTURE_H

#include "mpv_client.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mpv_fixture {

namespace fs = std::filesystem;
using mpv_test::Mpv;
using Names = std::vector<std::string>;

inline std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A new folder in the temporary folder the environment names.
inline fs::path new_folder(const std::string &prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

const char SUBTITLE[] = "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
const char CUE_SHEET[] = "FILE \"Album.flac\" WAVE\n"
                         "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                         "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:00\n";

// How many times `part` occurs in `text`.
inline std::size_t occurrences(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class MpvPluginTest : public ::testing::Test {
protected:
    // One second of real video and two of real audio, made once with mpv's own encoder.
    static void SetUpTestSuite() {
        media_ = new_folder("tarvek-mpv-media-");
        ASSERT_FALSE(media_.empty());
        Names common{"--no-config", "--really-quiet", "--ao=null", "--vo=null", "-o"};
        Names video = common, audio = common;
        video.insert(video.end(), {(media_ / "clip.mkv").string(), "--ovc=mpeg4", "av://lavfi:testsrc=size=64x48:rate=10:d=1"});
        audio.insert(audio.end(), {(media_ / "tone.flac").string(), "--oac=flac", "av://lavfi:sine=frequency=440:duration=2"});
        ASSERT_EQ(Mpv::run(video), 0);
        ASSERT_EQ(Mpv::run(audio), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(media_); }

    void SetUp() override {
        root_ = new_folder("tarvek-mpv-");
        ASSERT_FALSE(root_.empty());
        // What the plugin remembers goes into a state folder of the test's own, never the user's.
        ASSERT_EQ(setenv("XDG_STATE_HOME", state_home().c_str(), 1), 0);
    }
    void TearDown() override {
        mpv_.stop();
        fs::remove_all(root_);
    }

    // Files and folders (names ending in '/') under the test's folder: a name ending in ".mkv" is the
    // real clip, ".flac" the real tone, ".srt" a real subtitle; anything else is `filler`.
    void make(const Names &names, const std::string &filler = "") {
        for (const std::string &name : names) {
            fs::path path = root_ / name;
            fs::create_directories(path.parent_path());
            auto ends = [&name](const std::string &tail) {
                return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
            };
            if (ends("/")) {
                fs::create_directories(path);
            } else if (ends(".mkv")) {
                fs::copy_file(media_ / "clip.mkv", path);
            } else if (ends(".flac")) {
                fs::copy_file(media_ / "tone.flac", path);
            } else if (ends(".srt")) {
                write_file(path, SUBTITLE);
            } else {
                write_file(path, filler);
            }
        }
    }

    std::string at(const std::string &name) const { return (root_ / name).string(); }
    Names at(const Names &names) const {
        Names paths;
        for (const std::string &name : names) paths.push_back(at(name));
        return paths;
    }

    // "Many/Episode 2.mkv" to "Many/Episode COUNT.mkv" as links to "Many/Episode 1.mkv", made first;
    // the paths of all COUNT go after `paths`, in natural order.
    void add_episodes(int count, Names &paths) {
        for (int i = 1; i <= count; ++i) {
            std::string name = "Many/Episode " + std::to_string(i) + ".mkv";
            if (i > 1) fs::create_hard_link(at("Many/Episode 1.mkv"), at(name));
            paths.push_back(at(name));
        }
    }

    // Starts mpv with the plugin, paused on the first file it opens, with `args` (options, then paths),
    // in the test's folder. Without its configuration files, unless `config_dir` names a configuration
    // folder to read.
    void start(const Names &args, const std::string &config_dir = "") { start(mpv_, "mpv", args, config_dir); }
    // The same for `player`, with its socket and log named after `name`.
    void start(Mpv &player, const std::string &name, const Names &args, const std::string &config_dir = "") {
        Names all{config_dir.empty() ? "--no-config" : "--config-dir=" + config_dir,
                  "--idle=yes",
                  "--pause",
                  "--vo=null",
                  "--ao=null",
                  "--terminal=no",
                  "--script=" TARVEK_MPV_PLUGIN,
                  "--log-file=" + at(name + ".log")};
        all.insert(all.end(), args.begin(), args.end());
        fs::remove(at(name + ".log"));
        ASSERT_TRUE(player.start(at(name + ".socket"), all, root_.string())) << player.error();
    }

    // Waits until the playlist is `expected`; gives the last one seen.
    Names playlist_becomes(const Names &expected) {
        Names seen;
        Mpv::wait_until([&] { return (seen = mpv_.playlist()) == expected; });
        return seen;
    }

    // Whether mpv has opened the file it is at.
    bool opened() { return !mpv_.string_property("file-format").empty(); }

    // What mpv logged, once it has quit.
    std::string log() {
        mpv_.stop();
        return read_file(root_ / "mpv.log");
    }

    // The state folder the plugin is given (XDG_STATE_HOME), and its database.
    std::string state_home() const { return (root_ / "state").string(); }
    std::string state_file() const { return (root_ / "state" / "tarvek" / "state.db").string(); }

    // What the state database holds, read with SQLite's own interface (read-only): the position of the
    // item named `name` (-1 when it has none), and the answer of its integrity check.
    double stored_position(const std::string &name) const { return stored("position", name); }
    // The same for another column of the item.
    double stored(const std::string &column, const std::string &name) const {
        double value = -1;
        query(("SELECT " + column + " FROM items WHERE name = ?1").c_str(), name,
              [&](sqlite3_stmt *row) { value = sqlite3_column_double(row, 0); });
        return value;
    }
    std::string integrity() const {
        std::string answer;
        query("PRAGMA integrity_check", "", [&](sqlite3_stmt *row) {
            answer += reinterpret_cast<const char *>(sqlite3_column_text(row, 0));
        });
        return answer;
    }
    template <typename Row>
    void query(const char *sql, const std::string &parameter, Row row) const {
        sqlite3 *db = nullptr;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_open_v2(state_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
            sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            if (!parameter.empty()) sqlite3_bind_text(statement, 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(statement) == SQLITE_ROW) row(statement);
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    // Waits until mpv (`player`, or the test's) is at the file `name` (under the test's folder) and
    // has opened it.
    bool at_file(Mpv &player, const std::string &name) {
        return Mpv::wait_until([&] { return player.string_property("path") == at(name) && !player.string_property("file-format").empty(); });
    }
    bool at_file(const std::string &name) { return at_file(mpv_, name); }
    // Waits until mpv's position in its file is `seconds`, within less than a frame of the clips.
    static bool position_becomes(Mpv &player, double seconds) {
        return Mpv::wait_until([&] { return std::fabs(player.number_property("time-pos") - seconds) < 0.05; });
    }
    bool position_becomes(double seconds) { return position_becomes(mpv_, seconds); }
    // mpv's position in the file it is at, once it has one (a file just opened has none for a moment);
    // NaN when none comes.
    double position() {
        double seconds = std::nan("");
        Mpv::wait_until([&] { return !std::isnan(seconds = mpv_.number_property("time-pos")); });
        return seconds;
    }
    // Seeks the file mpv is at, paused, to `seconds` (a frame's time: the clips run 0.9 s at 10 frames
    // a second), once it has started (a seek asked for while it loads may be lost), and waits until it
    // stands there.
    static bool seek_to(Mpv &player, double seconds) {
        return Mpv::wait_until([&] { return !player.flag_property("seeking") && !std::isnan(player.number_property("time-pos")); }) &&
               player.command({"seek", std::to_string(seconds), "absolute+exact"}) && position_becomes(player, seconds);
    }
    bool seek_to(double seconds) { return seek_to(mpv_, seconds); }
    // Plays the file mpv is at from its last frame to its end; mpv goes on with the next entry, paused
    // (--reset-on-next-file=pause), which must be `next`.
    bool play_to_end(const std::string &next) {
        return seek_to(0.8) && mpv_.command({"set", "pause", "no"}) && at_file(next);
    }

    inline static fs::path media_;
    fs::path root_;
    Mpv mpv_;
};


}  // namespace mpv_fixture

#endif
