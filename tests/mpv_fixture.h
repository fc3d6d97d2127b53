// The plugin tests' fixture: mpv started headless with the built tarvek.so on folders the tests make,
// real media made once with mpv's own encoder, and helpers to read what mpv did.
#ifndef TARVEK_TESTS_MPV_FIXTURE_H
#define TARVEK_TESTS_MPV_FIXTURE_H

#include "mpv_client.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    void start(const Names &args, const std::string &config_dir = "") {
        Names all{config_dir.empty() ? "--no-config" : "--config-dir=" + config_dir,
                  "--idle=yes",
                  "--pause",
                  "--vo=null",
                  "--ao=null",
                  "--terminal=no",
                  "--script=" TARVEK_MPV_PLUGIN,
                  "--log-file=" + at("mpv.log")};
        all.insert(all.end(), args.begin(), args.end());
        fs::remove(at("mpv.log"));
        ASSERT_TRUE(mpv_.start(at("mpv.socket"), all, root_.string())) << mpv_.error();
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

    inline static fs::path media_;
    fs::path root_;
    Mpv mpv_;
};


}  // namespace mpv_fixture

#endif
