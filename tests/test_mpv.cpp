// The mpv plugin in the real player: mpv started headless with the built tarvek.so on folders the tests
// make, its playlist and what it opens read through its IPC socket, its log read when it has quit.
#include "mpv_fixture.h"

namespace {

using namespace mpv_fixture;

const Names SEASON = {"Season/Show S01E1.mkv", "Season/Show S01E2.mkv", "Season/Show S01E9.mkv", "Season/Show S01E10.mkv",
                      "Season/show s01e011.mkv", "Season/Show S01E3.srt", "Season/poster.jpg", "Season/Thumbs.db",
                      "Season/.hidden.mkv", "Season/Subs/Show S01E1.srt"};
const Names EPISODES = {"Season/Show S01E1.mkv", "Season/Show S01E2.mkv", "Season/Show S01E9.mkv",
                        "Season/Show S01E10.mkv", "Season/show s01e011.mkv"};

TEST_F(MpvPluginTest, ASeasonFolderPlaysItsEpisodesInNaturalOrderWithTheirSubtitles) {
    make(SEASON);
    start({at("Season")});
    EXPECT_EQ(playlist_becomes(at(EPISODES)), at(EPISODES)) << "no poster, subtitle, hidden or housekeeping entries";
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.string_property("path") == at(EPISODES[0]); }))
        << mpv_.string_property("path");
    EXPECT_EQ(mpv_.int_property("playlist-pos"), 0);
    // The subtitle in the Subs folder is found for the first episode: the plugin added Subs to
    // mpv's subtitle paths for the folder's files.
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.int_property("track-list/count") >= 2; }));
    std::string subtitle;
    for (long long i = 0; i < mpv_.int_property("track-list/count"); ++i) {
        std::string track = "track-list/" + std::to_string(i) + "/";
        if (mpv_.string_property(track + "type") == "sub") subtitle = mpv_.string_property(track + "external-filename");
    }
    EXPECT_EQ(subtitle, at("Season/Subs/Show S01E1.srt"));
}

TEST_F(MpvPluginTest, OneFileGivenAloneGetsItsFolderQueuedAroundIt) {
    make(SEASON);
    make({"Album/Album.flac", "Album/Bonus.mkv"});
    write_file(at("Album/Album.cue"), CUE_SHEET);
    struct Case {
        const char *file;
        Names options;
        Names playlist;  // relative to the test's folder
        long long position;
    };
    const Case cases[] = {
        {"Season/Show S01E9.mkv", {}, EPISODES, 2},
        {"Season/Show S01E1.mkv", {}, EPISODES, 0},
        {"Season/show s01e011.mkv", {}, EPISODES, 4},
        {"Season/Show S01E9.mkv", {"--script-opts=tarvek-desc=yes"},
         {EPISODES[4], EPISODES[3], EPISODES[2], EPISODES[1], EPISODES[0]}, 2},
        // Turned off, and for files that the presented view leaves out: nothing is queued.
        {"Season/Show S01E9.mkv", {"--script-opts=tarvek-siblings=no"}, {"Season/Show S01E9.mkv"}, 0},
        {"Season/.hidden.mkv", {}, {"Season/.hidden.mkv"}, 0},
        // A cue sheet and its audio file are an album of their own, played by the cue sheet.
        {"Album/Album.cue", {}, {"Album/Album.cue"}, 0},
        {"Album/Album.flac", {}, {"Album/Album.flac"}, 0},
        // Another file of the album's folder gets the cue sheet queued, and not its audio file too.
        {"Album/Bonus.mkv", {}, {"Album/Album.cue", "Album/Bonus.mkv"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.options.empty() ? "" : " " + c.options[0]));
        Names args = c.options;
        args.push_back(at(c.file));
        start(args);
        // Once mpv has opened the file, the plugin's hook, which runs before, is done.
        ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.string_property("path") == at(c.file) && opened(); }))
            << mpv_.string_property("path");
        EXPECT_EQ(playlist_becomes(at(c.playlist)), at(c.playlist));
        EXPECT_EQ(mpv_.int_property("playlist-pos"), c.position);
        EXPECT_EQ(mpv_.string_property("path"), at(c.file)) << "playback stays on the chosen file";
        mpv_.stop();
    }
}

TEST_F(MpvPluginTest, ABluRayFolderIsOpenedAsADiscUnlessDiscsAreOff) {
    make({"Movie/BDMV/index.bdmv", "Movie/BDMV/STREAM/", "Movie/extra.mkv"});
    start({at("Movie")});
    // Not a playable disc: mpv reports the device it was told to open, and the entry stays.
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.flag_property("idle-active"); }));
    EXPECT_EQ(mpv_.playlist(), Names{at("Movie")});
    std::string text = log();
    EXPECT_TRUE(contains(text, "Opening bd://")) << text;
    EXPECT_TRUE(contains(text, "Couldn't open Blu-ray device: " + at("Movie"))) << text;

    start({"--script-opts=tarvek-disc=no", at("Movie")});
    EXPECT_EQ(playlist_becomes({at("Movie/extra.mkv")}), Names{at("Movie/extra.mkv")});
    EXPECT_FALSE(contains(log(), "bd://"));
}

TEST_F(MpvPluginTest, ACueSheetFolderPlaysTheCueSheetWithAChapterPerTrack) {
    make({"Album/Album.flac", "Album/cover.jpg", "Album/rip.log"});
    write_file(at("Album/Album.cue"), "FILE \"Album.flac\" WAVE\n"
                                      "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                                      "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:00\n");
    start({at("Album")});
    EXPECT_EQ(playlist_becomes({at("Album/Album.cue")}), Names{at("Album/Album.cue")});
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.string_property("path") == at("Album/Album.cue"); }));
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.int_property("chapters") == 2; }))
        << mpv_.int_property("chapters");
}

TEST_F(MpvPluginTest, AFolderOfSubfoldersQueuesThemInNaturalOrderAndOpensEachWhenReached) {
    // The picture is no reason to stop: with nothing to play in the folder itself, its subfolders are.
    make({"Show/Season 10/a.mkv", "Show/Season 2/b.mkv", "Show/Season 1/c.mkv", "Show/Season 1/d.mkv", "Show/poster.jpg"});
    start({at("Show")});
    Names expected = at(Names{"Show/Season 1/c.mkv", "Show/Season 1/d.mkv", "Show/Season 2", "Show/Season 10"});
    EXPECT_EQ(playlist_becomes(expected), expected);
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.string_property("path") == at("Show/Season 1/c.mkv"); }));
    // Reaching the next subfolder opens it too.
    ASSERT_TRUE(mpv_.command({"playlist-play-index", "2"}));
    expected[2] = at("Show/Season 2/b.mkv");
    EXPECT_EQ(playlist_becomes(expected), expected);
}

TEST_F(MpvPluginTest, AFolderOfMoreFilesThanMpvQueuesRepliesForIsQueuedWhole) {
    // Each queued file is a command whose reply waits in the plugin's event queue, which holds 1000.
    make({"Many/Episode 1.mkv", "Before/a.mkv", "After/z.mkv"});
    Names expected{at("Before/a.mkv")};
    add_episodes(2500, expected);
    expected.push_back(at("After/z.mkv"));
    // The folder in the middle of the playlist, reached by going to it.
    start({at("Before/a.mkv"), at("Many"), at("After/z.mkv")});
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.string_property("path") == at("Before/a.mkv"); }));
    ASSERT_TRUE(mpv_.command({"playlist-play-index", "1"}));
    EXPECT_EQ(playlist_becomes(expected), expected);
    EXPECT_EQ(mpv_.string_property("path"), at("Many/Episode 1.mkv"));
    EXPECT_EQ(mpv_.int_property("playlist-pos"), 1);
}

TEST_F(MpvPluginTest, AFolderWithNothingToPlayIsLeftOutAndMpvGoesOn) {
    make({"Empty/", "Housekeeping/Thumbs.db", "Housekeeping/.hidden.mkv", "Next/a.mkv", "Last/y.mkv", "Last/z.mkv"});
    start({at("Empty"), at("Housekeeping"), at("Next"), at("Last/z.mkv"), at("Last/y.mkv")});
    Names expected = at(Names{"Next/a.mkv", "Last/z.mkv", "Last/y.mkv"});
    EXPECT_EQ(playlist_becomes(expected), expected) << "the entries given after the folders keep their order";
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.string_property("path") == at("Next/a.mkv"); }));
    std::string text = log();
    EXPECT_TRUE(contains(text, at("Empty") + ": nothing to play")) << text;
    EXPECT_TRUE(contains(text, at("Housekeeping") + ": nothing to play")) << text;
}

TEST_F(MpvPluginTest, OptionsChooseOrderAndHiddenNamesAndBadValuesKeepTheDefaults) {
    // Sizes and times run against the names' order; the files need not play.
    const Names names = {"F/b10.mkv", "F/B2.mkv", "F/a.mkv", "F/c.mp3"};
    make(names);
    const long long sizes[] = {100, 300, 200, 10};
    for (std::size_t i = 0; i < names.size(); ++i) {
        fs::resize_file(at(names[i]), static_cast<std::uintmax_t>(sizes[i]));
        fs::last_write_time(at(names[i]), fs::file_time_type::clock::now() - std::chrono::hours(24 * (i + 1)));
    }
    fs::create_directories(at("config/script-opts"));
    write_file(at("config/script-opts/tarvek.conf"), "# the order of this machine\nsort=name\ndesc=yes\n");
    struct Case {
        Names options;
        Names playlist;
        const char *logged;  // a line mpv's log must hold, or ""
        bool config = false;
    };
    const Case cases[] = {
        {{}, {"F/a.mkv", "F/B2.mkv", "F/b10.mkv", "F/c.mp3"}, ""},
        {{"--script-opts=tarvek-sort=name"}, {"F/B2.mkv", "F/a.mkv", "F/b10.mkv", "F/c.mp3"}, ""},
        {{"--script-opts=tarvek-sort=size"}, {"F/c.mp3", "F/b10.mkv", "F/a.mkv", "F/B2.mkv"}, ""},
        {{"--script-opts=tarvek-sort=date"}, {"F/c.mp3", "F/a.mkv", "F/B2.mkv", "F/b10.mkv"}, ""},
        {{"--script-opts=tarvek-sort=size,tarvek-desc=yes"}, {"F/B2.mkv", "F/a.mkv", "F/b10.mkv", "F/c.mp3"}, ""},
        {{"--script-opts=tarvek-hide=b*;*.MP3"}, {"F/a.mkv"}, ""},
        {{"--script-opts=tarvek-sort=random,tarvek-desc=maybe"},
         {"F/a.mkv", "F/B2.mkv", "F/b10.mkv", "F/c.mp3"},
         "bad value \"random\" for tarvek-sort (natural|name|size|date), natural is kept"},
        {{"--script-opts=tarvek-hide=" + std::string(300, 'x')},
         {"F/a.mkv", "F/B2.mkv", "F/b10.mkv", "F/c.mp3"},
         "the default patterns are kept"},
        // The configuration file, and script-opts over it.
        {{}, {"F/c.mp3", "F/b10.mkv", "F/a.mkv", "F/B2.mkv"}, "", true},
        {{"--script-opts=tarvek-desc=no"}, {"F/B2.mkv", "F/a.mkv", "F/b10.mkv", "F/c.mp3"}, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.options.empty() ? std::string("defaults") : c.options[0]) + (c.config ? " with tarvek.conf" : ""));
        Names args = c.options;
        args.push_back(at("F"));
        start(args, c.config ? at("config") : "");
        EXPECT_EQ(playlist_becomes(at(c.playlist)), at(c.playlist));
        std::string text = log();
        if (*c.logged) {
            EXPECT_TRUE(contains(text, c.logged)) << text;
        }
    }
}

TEST_F(MpvPluginTest, HostileNamesReachThePlaylistByteForByteAndRefusedOnesAreLogged) {
    const Names names = {"H/a b.mkv",   "H/quote\"d.mkv", "H/it's.mkv",  "H/#hash.mkv",          "H/-dash.mkv",
                         "H/new\nline.mkv", "H/naïve ü.mkv", "H/日本語.mkv", "H/back\\slash.mkv", "H/bad\xff.mkv"};
    make(names);
    start({at("H")});
    // Natural order: ASCII letters without case, other bytes as signed values (so UTF-8 first).
    const Names expected = {"H/日本語.mkv",  "H/#hash.mkv", "H/-dash.mkv",    "H/a b.mkv",
                            "H/it's.mkv", "H/naïve ü.mkv", "H/new\nline.mkv", "H/quote\"d.mkv"};
    EXPECT_EQ(playlist_becomes(at(expected)), at(expected));
    std::string text = log();
    EXPECT_TRUE(contains(text, at("H") + ": left out 2 names with a '\\' or not valid UTF-8: \"back\\\\slash.mkv\", "
                                          "\"bad\\xff.mkv\""))
        << text;
}

TEST_F(MpvPluginTest, SubfoldersThatTheHiddenNameRulesHideAreNotQueued) {
    // A share's root: recycle bins and a NAS's thumbnail folder beside the media folders.
    make({"Share/#recycle/x.mkv", "Share/@eaDir/x.mkv", "Share/$RECYCLE.BIN/x.mkv", "Share/.Trashes/x.mkv",
          "Share/Movies/m.mkv", "Share/Series/s.mkv"});
    struct Case {
        Names options;
        Names playlist;
    };
    const Case cases[] = {
        {{}, {"Share/Movies/m.mkv", "Share/Series"}},
        // The plugin's own rules judge folders as they judge files.
        {{"--script-opts=tarvek-hide=#*;$*;.*;@*;Mov*"}, {"Share/Series/s.mkv"}},
        {{"--script-opts=tarvek-hide=Series"}, {"Share/#recycle/x.mkv", "Share/$RECYCLE.BIN", "Share/.Trashes", "Share/@eaDir",
                                                "Share/Movies"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? std::string("defaults") : c.options[0]);
        Names args = c.options;
        args.push_back(at("Share"));
        start(args);
        EXPECT_EQ(playlist_becomes(at(c.playlist)), at(c.playlist));
        mpv_.stop();
    }
}

TEST_F(MpvPluginTest, AFolderThatContainsItselfOrNestsTooDeepEndsItsExpansionWithAMessage) {
    make({"Loop/", "Next/a.mkv"});
    fs::create_directory_symlink(".", at("Loop/self"));
    std::string deep = "Deep";
    for (int level = 0; level < 20; ++level) deep += "/d";
    make({deep + "/x.mkv"});
    struct Case {
        const char *folder;
        std::string logged;
    };
    const Case cases[] = {
        {"Loop", at("Loop/self") + ": skipped: it is " + at("Loop") + " again, a folder it was reached through"},
        {"Deep", "levels of folders below " + at("Deep") + ", and at most 16 are opened"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        start({at(c.folder), at("Next")});
        // The expansion ends, and mpv goes on with the next entry.
        EXPECT_EQ(playlist_becomes({at("Next/a.mkv")}), Names{at("Next/a.mkv")});
        std::string text = log();
        EXPECT_TRUE(contains(text, c.logged)) << text;
    }
}

TEST_F(MpvPluginTest, AnotherClientAddingToThePlaylistMeanwhileLeavesTheFolderWholeAndInOrder) {
    // Another script appends an entry as soon as the plugin's first one arrives, while the plugin
    // is still adding the folder's files.
    make({"Many/Episode 1.mkv", "Before/a.mkv", "After/z.mkv", "After/other.mkv"});
    Names expected{at("Before/a.mkv")};
    add_episodes(2500, expected);
    expected.push_back(at("After/z.mkv"));
    expected.push_back(at("After/other.mkv"));
    write_file(at("other.lua"), "local done = false\n"
                                "mp.observe_property('playlist-count', 'number', function(_, count)\n"
                                "    if not done and count and count > 3 then\n"
                                "        done = true\n"
                                "        mp.commandv('loadfile', '" + at("After/other.mkv") + "', 'append')\n"
                                "    end\n"
                                "end)\n");
    start({"--script=" + at("other.lua"), at("Before/a.mkv"), at("Many"), at("After/z.mkv")});
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.string_property("path") == at("Before/a.mkv"); }));
    ASSERT_TRUE(mpv_.command({"playlist-play-index", "1"}));
    EXPECT_EQ(playlist_becomes(expected), expected);
    EXPECT_EQ(mpv_.string_property("path"), at("Many/Episode 1.mkv"));
}

TEST_F(MpvPluginTest, ABadOptionIsLoggedOnceAndWhatThePluginRemembersStaysBounded) {
    make({"F/a.mkv", "G/b.mkv"});
    for (int i = 2; i <= 300; ++i) fs::create_hard_link(at("G/b.mkv"), at("G/b" + std::to_string(i) + ".mkv"));
    start({"--script-opts=tarvek-sort=random,tarvek-colour=blue", at("F"), at("G")});
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.string_property("path") == at("F/a.mkv"); }));
    // G, its 300 files queued four times over: when it is reached, then in place of the whole playlist.
    long long last_first = -1;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(round == 0 ? mpv_.command({"playlist-play-index", "1"}) : mpv_.command({"loadfile", at("G"), "replace"}));
        ASSERT_TRUE(Mpv::wait_until([&] {
            long long first = mpv_.int_property("playlist/0/id");
            return mpv_.int_property("playlist-count") == (round == 0 ? 301 : 300) && first != last_first &&
                   mpv_.string_property("playlist/0/filename") == at(round == 0 ? "F/a.mkv" : "G/b.mkv") && opened();
        }));
        last_first = mpv_.int_property("playlist/0/id");
    }
    ASSERT_TRUE(mpv_.command({"script-message-to", "tarvek", "status"}));
    std::string line;
    ASSERT_TRUE(Mpv::wait_until([&] {
        std::string text = read_file(at("mpv.log"));
        std::size_t found = text.find("tarvek: status: remembers ");
        if (found == std::string::npos) return false;
        line = text.substr(found, text.find('\n', found) - found);
        return true;
    }));
    // Forgetting what has left the playlist once it has grown past twice 256, it remembers at most
    // 512 besides the folder it added last, not the 1,201 entries it ever added.
    long long remembered = std::atoll(line.c_str() + std::strlen("tarvek: status: remembers "));
    EXPECT_GE(remembered, 300) << line;
    EXPECT_LE(remembered, 512 + 300) << line;
    std::string text = log();
    EXPECT_EQ(occurrences(text, "bad value \"random\" for tarvek-sort"), 1u) << text;
    EXPECT_EQ(occurrences(text, "unknown option tarvek-colour is ignored"), 1u) << text;
}

TEST_F(MpvPluginTest, LocalPathsThatLookLikeURLsAreOpenedAndRealURLsAreLeftToMpv) {
    // Every operand names a local folder, from the test's folder, where mpv runs.
    make({"a:/b/x.mkv", "a:/b/y.mkv", "http:/127.0.0.1:1/x/x.mkv", "sftp:/127.0.0.1:1/x/x.mkv", "-/x.mkv"});
    struct Case {
        std::string operand;
        Names playlist;  // what it becomes; empty: the operand, left to mpv
    };
    const Case cases[] = {
        {at("a://b"), {at("a://b/x.mkv"), at("a://b/y.mkv")}},
        // mpv knows no protocol "a": relative, the path is the folder "a:" and its folder "b".
        {"a://b", {"./a://b/x.mkv", "./a://b/y.mkv"}},
        // Protocols mpv opens, and its standard input: never listed, whatever exists locally.
        {"http://127.0.0.1:1/x", {}},
        {"sftp://127.0.0.1:1/x", {}},
        {"-", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operand);
        start({c.operand});
        if (!c.playlist.empty()) {
            EXPECT_EQ(playlist_becomes(c.playlist), c.playlist);
            ASSERT_TRUE(Mpv::wait_until([&] { return opened(); })) << "mpv opens the local file";
            mpv_.stop();
            continue;
        }
        // mpv tries it (no connection beyond this machine), fails and waits.
        ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.flag_property("idle-active"); }));
        EXPECT_EQ(mpv_.playlist(), Names{c.operand});
        std::string text = log();
        EXPECT_FALSE(contains(text, "tarvek: ")) << text;
    }
}

TEST_F(MpvPluginTest, ATestThatIsKilledLeavesNeitherMpvNorWhatMpvStartedRunning) {
    // A process in the test's place starts mpv, has it start a program in a session of its own (as
    // mpv's "run" does), tells the process ids of mpv's guard, mpv and the program, and waits to be
    // killed, as CTest kills a test that has run too long. This process adopts the guard then, so that
    // it can see it end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(pipe_ends[0]);
        long long guard = 0, mpv_pid = 0, started_pid = 0;
        Mpv mpv;
        if (mpv.start(at("mpv.socket"), {"--no-config", "--idle=yes", "--vo=null", "--ao=null", "--terminal=no"})) {
            guard = mpv.guard();
            mpv_pid = mpv.int_property("pid");
            // The shell writes its process id (its child cut's parent) and becomes sleep.
            std::string file = at("started.pid");
            mpv.command({"run", "/bin/sh", "-c",
                         "cut -d ' ' -f 4 /proc/self/stat > '" + file + ".new' && mv '" + file + ".new' '" + file +
                             "' && exec sleep 600"});
            Mpv::wait_until([&] { return fs::exists(file); });
            started_pid = std::atoll(read_file(file).c_str());
        }
        std::string line = std::to_string(guard) + " " + std::to_string(mpv_pid) + " " + std::to_string(started_pid) + "\n";
        ssize_t written = write(pipe_ends[1], line.data(), line.size());
        (void)written;
        for (;;) pause();
    }
    close(pipe_ends[1]);
    std::string line;
    char chunk[64];
    for (ssize_t got; !contains(line, "\n") && (got = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) {
        line.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    long long guard = 0, pids[2] = {0, 0};
    std::sscanf(line.c_str(), "%lld %lld %lld", &guard, &pids[0], &pids[1]);
    EXPECT_GT(pids[0], 0) << "mpv did not come up: " << line;
    EXPECT_GT(pids[1], 0) << "mpv did not start the program: " << line;
    bool guard_ended = false;
    if (guard > 0) {
        int status = 0;
        guard_ended = Mpv::wait_until([&] { return waitpid(static_cast<pid_t>(guard), &status, WNOHANG) == guard; });
        EXPECT_TRUE(guard_ended) << "mpv's guard is still running";
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    auto running = [](long long pid) {
        // A process that has ended but is not yet reaped is no longer running.
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::size_t name_end = stat.rfind(')');
        return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
    };
    for (long long pid : pids) {
        if (pid <= 0) continue;
        SCOPED_TRACE(pid == pids[0] ? "mpv" : "the program mpv started");
        bool gone = Mpv::wait_until([&] { return !running(pid); });
        EXPECT_TRUE(gone);
        if (!gone) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (guard > 0 && !guard_ended) {
        kill(-static_cast<pid_t>(guard), SIGKILL);
        waitpid(static_cast<pid_t>(guard), nullptr, 0);
    }
}

// MARK: - Remembering

const Names FOUR = {"Season/Show S01E1.mkv", "Season/Show S01E2.mkv", "Season/Show S01E3.mkv", "Season/Show S01E4.mkv"};

TEST_F(MpvPluginTest, AFolderStartsAtItsNextUpAtItsResumePointWhereverItIs) {
    make(FOUR);
    // E1 watched to its end: the folder starts at E2 the next time, and mpv never opens E1.
    start({"--reset-on-next-file=pause", at("Season")});
    ASSERT_TRUE(at_file(FOUR[0]));
    ASSERT_TRUE(play_to_end(FOUR[1]));
    mpv_.stop();
    start({at("Season")});
    ASSERT_TRUE(at_file(FOUR[1]));
    EXPECT_EQ(mpv_.playlist(), at(FOUR)) << "the whole folder is queued";
    EXPECT_EQ(mpv_.int_property("playlist-pos"), 1);
    EXPECT_NEAR(position(), 0, 0.06);
    // E3 left at 0.4 s of its 0.9, E2 only looked at (that leaves nothing behind).
    ASSERT_TRUE(mpv_.command({"playlist-play-index", "2"}));
    ASSERT_TRUE(at_file(FOUR[2]));
    ASSERT_TRUE(seek_to(0.4));
    std::string text = log();
    EXPECT_FALSE(contains(text, "Opening " + at(FOUR[0]))) << text;

    struct Case {
        const char *what;
        Names args;
        const char *file;  // where mpv starts, and at what position
        double position;
        const char *logged;  // a line mpv's log must hold, or ""
    };
    const Case cases[] = {
        {"the folder", {at("Season")}, "Season/Show S01E3.mkv", 0.4, "tarvek: Show S01E3.mkv: resuming at 0:00"},
        {"remembering off", {"--script-opts=tarvek-remember=no", at("Season")}, "Season/Show S01E1.mkv", 0, ""},
        {"a file given alone", {at("Season/Show S01E2.mkv")}, "Season/Show S01E2.mkv", 0, ""},
        // Moved elsewhere, the folder's items are known by their names and sizes.
        {"the folder moved", {at("Elsewhere/Moved")}, "Elsewhere/Moved/Show S01E3.mkv", 0.4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "the folder moved") {
            fs::create_directories(at("Elsewhere"));
            fs::rename(at("Season"), at("Elsewhere/Moved"));
        }
        start(c.args);
        ASSERT_TRUE(at_file(c.file)) << mpv_.string_property("path");
        EXPECT_TRUE(position_becomes(c.position)) << mpv_.number_property("time-pos");
        EXPECT_EQ(mpv_.int_property("playlist-count"), 4);
        text = log();
        if (*c.logged) {
            EXPECT_TRUE(contains(text, c.logged)) << text;
        }
    }
}

TEST_F(MpvPluginTest, AShowStartsInTheSeasonOfItsNextUpWithItsSeasonsBeforeItsExtras) {
    make({"Show/Season 1/S1E1.mkv", "Show/Season 1/S1E2.mkv", "Show/Season 2/S2E1.mkv", "Show/Season 2/S2E2.mkv",
          "Show/Season 10/S10E1.mkv", "Show/Extras/Making of.mkv", "Show/specials/S1.mkv", "Show/Season 0/S0E1.mkv"});
    const Names folders = {"Show/Season 2", "Show/Season 10", "Show/Extras", "Show/Season 0", "Show/specials"};
    // Seasons in natural order, then the extras and specials in natural order.
    start({"--reset-on-next-file=pause", at("Show")});
    Names expected = at(Names{"Show/Season 1/S1E1.mkv", "Show/Season 1/S1E2.mkv"});
    for (const Names &more : {at(folders)}) expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(playlist_becomes(expected), expected);
    // Season 1 watched to its end: Season 2 is reached and opened.
    ASSERT_TRUE(at_file("Show/Season 1/S1E1.mkv"));
    ASSERT_TRUE(play_to_end("Show/Season 1/S1E2.mkv"));
    ASSERT_TRUE(play_to_end("Show/Season 2/S2E1.mkv"));
    mpv_.stop();
    // The season played last has no next up: the show starts in the season after it.
    start({at("Show")});
    ASSERT_TRUE(at_file("Show/Season 2/S2E1.mkv")) << mpv_.string_property("path");
    expected = at(Names{"Show/Season 1", "Show/Season 2/S2E1.mkv", "Show/Season 2/S2E2.mkv", "Show/Season 10", "Show/Extras",
                        "Show/Season 0", "Show/specials"});
    EXPECT_EQ(playlist_becomes(expected), expected);
    ASSERT_TRUE(seek_to(0.4));
    std::string text = log();
    EXPECT_FALSE(contains(text, "Opening " + at("Show/Season 1/S1E1.mkv"))) << text;
    // The season played last has a next up: the show starts there, at its position.
    start({at("Show")});
    ASSERT_TRUE(at_file("Show/Season 2/S2E1.mkv")) << mpv_.string_property("path");
    EXPECT_TRUE(position_becomes(0.4)) << mpv_.number_property("time-pos");
    mpv_.stop();
    // Moved elsewhere, the show is found by its name and its seasons by theirs.
    fs::create_directories(at("Moved"));
    fs::rename(at("Show"), at("Moved/Show"));
    start({at("Moved/Show")});
    ASSERT_TRUE(at_file("Moved/Show/Season 2/S2E1.mkv")) << mpv_.string_property("path");
    EXPECT_TRUE(position_becomes(0.4)) << mpv_.number_property("time-pos");
}

TEST_F(MpvPluginTest, TwoPlayersAtOnceBothRecordWhatTheyPlay) {
    // Files of one name and size are taken for one file moved (the clips are copies of one): other names.
    make({"A/a1.mkv", "A/a2.mkv", "B/b1.mkv", "B/b2.mkv"});
    Mpv other;
    start({at("A")});
    start(other, "other", {at("B")});
    ASSERT_TRUE(at_file("A/a1.mkv"));
    ASSERT_TRUE(at_file(other, "B/b1.mkv"));
    // Their writes cross: each seek is written by its player as the other's is.
    for (int frame = 2; frame <= 6; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(seek_to(frame / 10.0));
        ASSERT_TRUE(seek_to(other, (frame + 1) / 10.0));
    }
    other.stop();
    mpv_.stop();
    struct Case {
        const char *folder, *file;
        double position;
    };
    for (const Case &c : {Case{"A", "A/a1.mkv", 0.6}, Case{"B", "B/b1.mkv", 0.7}}) {
        SCOPED_TRACE(c.folder);
        start({at(c.folder)});
        ASSERT_TRUE(at_file(c.file));
        EXPECT_TRUE(position_becomes(c.position)) << mpv_.number_property("time-pos");
        mpv_.stop();
    }
}

TEST_F(MpvPluginTest, MpvsOwnResumePointWinsAndThePluginDoesNotSeekAgain) {
    make(FOUR);
    // mpv keeps no watch-later files without a configuration folder: an empty one.
    fs::create_directories(at("config"));
    const std::string later = "--watch-later-directory=" + at("later");
    // The plugin records E1 at 0.3 s; then mpv alone, with its watch-later, keeps E1 at 0.7 s.
    start({at("Season")});
    ASSERT_TRUE(at_file(FOUR[0]));
    ASSERT_TRUE(seek_to(0.3));
    double recorded = mpv_.number_property("time-pos");
    mpv_.stop();
    start({"--save-position-on-quit", later, "--script-opts=tarvek-remember=no", at(FOUR[0])}, at("config"));
    ASSERT_TRUE(at_file(FOUR[0]));
    ASSERT_TRUE(seek_to(0.7));
    double kept = mpv_.number_property("time-pos");
    mpv_.stop();
    ASSERT_FALSE(fs::is_empty(at("later")));
    // The folder starts at its next up, E1, where mpv's own resume point says (within a frame).
    start({later, at("Season")}, at("config"));
    ASSERT_TRUE(at_file(FOUR[0]));
    double started = position();
    EXPECT_NEAR(started, kept, 0.11);
    EXPECT_GT(std::fabs(started - recorded), 0.2);
    std::string text = log();
    EXPECT_TRUE(contains(text, "tarvek: Show S01E1.mkv: starts where mpv's own start option says, not at 0:00")) << text;
    EXPECT_FALSE(contains(text, "resuming at")) << text;
}

TEST_F(MpvPluginTest, AStateFolderThatCannotBeWrittenLeavesPlaybackAsItIsAfterOneLine) {
    make(FOUR);
    // A file where the state folder would be made.
    write_file(at("blocked"), "");
    ASSERT_EQ(setenv("XDG_STATE_HOME", at("blocked").c_str(), 1), 0);
    start({"--reset-on-next-file=pause", at("Season")});
    EXPECT_EQ(playlist_becomes(at(FOUR)), at(FOUR));
    ASSERT_TRUE(at_file(FOUR[0]));
    ASSERT_TRUE(play_to_end(FOUR[1]));
    ASSERT_TRUE(seek_to(0.4));
    // Opened again, it starts at its first file as always.
    ASSERT_TRUE(mpv_.command({"loadfile", at("Season"), "replace"}));
    ASSERT_TRUE(Mpv::wait_until([&] { return mpv_.int_property("playlist-count") == 4 && mpv_.int_property("playlist-pos") == 0; }));
    ASSERT_TRUE(at_file(FOUR[0]));
    std::string text = log();
    EXPECT_EQ(occurrences(text, "tarvek: remembering is off"), 1u) << text;
    EXPECT_EQ(occurrences(text, "tarvek: "), 1u) << text;
}

TEST_F(MpvPluginTest, MpvKilledMidPlayLeavesAnIntactDatabaseWithItsLastWrite) {
    make(FOUR);
    start({at("Season")});
    ASSERT_TRUE(at_file(FOUR[0]));
    // Each seek is written.
    double position = 0;
    for (double target : {0.3, 0.6}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(seek_to(target));
        ASSERT_TRUE(Mpv::wait_until([&] { return std::fabs((position = stored_position("Show S01E1.mkv")) - target) < 0.05; }))
            << position;
    }
    // Playing on, slowly (nothing more is written for a while), when it is killed.
    ASSERT_TRUE(mpv_.command({"set", "speed", "0.01"}));
    ASSERT_TRUE(mpv_.command({"set", "pause", "no"}));
    ASSERT_TRUE(Mpv::wait_until([&] { return !mpv_.flag_property("pause") && mpv_.number_property("time-pos") > position; }));
    EXPECT_EQ(stored_position("Show S01E1.mkv"), position);
    long long pid = mpv_.int_property("pid");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
    mpv_.stop();
    EXPECT_EQ(integrity(), "ok");
    EXPECT_EQ(stored_position("Show S01E1.mkv"), position) << "the last write is there";
    start({at("Season")});
    ASSERT_TRUE(at_file(FOUR[0]));
    EXPECT_TRUE(position_becomes(position)) << mpv_.number_property("time-pos");
}

TEST_F(MpvPluginTest, AFilePassing90PercentIsRecordedPlayedBeforeItsEnd) {
    // Two-second tones, whose position runs smoothly (a clip's last frame is under 90 %).
    make({"Album/Track 1.flac", "Album/Track 2.flac"});
    start({at("Album")});
    ASSERT_TRUE(at_file("Album/Track 1.flac"));
    ASSERT_TRUE(seek_to(1.0));
    ASSERT_TRUE(Mpv::wait_until([&] { return std::fabs(stored_position("Track 1.flac") - 1.0) < 0.05; }));
    EXPECT_EQ(stored("played", "Track 1.flac"), 0);
    // Played on slowly past 90 % of its 2.09 s, and killed before it ends: it counts as played.
    ASSERT_TRUE(mpv_.command({"set", "speed", "0.1"}));
    ASSERT_TRUE(mpv_.command({"set", "pause", "no"}));
    ASSERT_TRUE(Mpv::wait_until([&] { return stored("played", "Track 1.flac") == 1; }));
    EXPECT_EQ(stored_position("Track 1.flac"), 0);
    EXPECT_EQ(mpv_.string_property("path"), at("Album/Track 1.flac")) << "written before the end of the file";
    long long pid = mpv_.int_property("pid");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
    mpv_.stop();
    start({at("Album")});
    ASSERT_TRUE(at_file("Album/Track 2.flac"));
}

// While a file plays on, where it stands is written every 30 seconds: a player that dies without a
// word keeps what it played since its last seek or pause.
TEST_F(MpvPluginTest, AFilePlayingOnIsWrittenEvery30Seconds) {
    make({"Album/Track 1.flac", "Album/Track 2.flac"});
    start({at("Album")});
    ASSERT_TRUE(at_file("Album/Track 1.flac"));
    ASSERT_TRUE(seek_to(0.3));
    ASSERT_TRUE(Mpv::wait_until([&] { return std::fabs(stored_position("Track 1.flac") - 0.3) < 0.05; }));
    // So slowly (mpv's slowest) that the look before 90 % of its 2.09 s is due only after 79 s: the
    // write that comes is the 30-second one, at about 0.3 + 30 * 0.01 s.
    ASSERT_TRUE(mpv_.command({"set", "speed", "0.01"}));
    ASSERT_TRUE(mpv_.command({"set", "pause", "no"}));
    auto playing = std::chrono::steady_clock::now();
    double position = 0.3;
    ASSERT_TRUE(Mpv::wait_until([&] { return (position = stored_position("Track 1.flac")) > 0.35; }))
        << "nothing written after " << Mpv::PATIENCE << " s of playback";
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - playing).count();
    EXPECT_GE(seconds, 25) << "written early, at " << position;
    EXPECT_LT(position, 1) << "written late";
    EXPECT_EQ(stored("played", "Track 1.flac"), 0);
}

TEST_F(MpvPluginTest, ACorruptStateFileIsKeptAsideOnceAndANewOneMade) {
    make(FOUR);
    fs::path folder = fs::path(state_file()).parent_path();
    fs::create_directories(folder);
    const std::string garbage = "not a state database\n" + std::string(8192, 'x');
    write_file(state_file(), garbage);
    start({"--reset-on-next-file=pause", at("Season")});
    EXPECT_EQ(playlist_becomes(at(FOUR)), at(FOUR));
    ASSERT_TRUE(at_file(FOUR[0]));
    ASSERT_TRUE(play_to_end(FOUR[1]));
    ASSERT_TRUE(seek_to(0.4));
    double position = 0.4;
    ASSERT_TRUE(Mpv::wait_until([&] { return std::fabs(stored_position("Show S01E2.mkv") - position) < 0.05; }));
    std::string text = log();
    EXPECT_EQ(occurrences(text, "tarvek: the state database " + state_file() + " was not a state database or was damaged: kept as "),
              1u) << text;
    Names aside;
    for (const auto &entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("state.db.broken-", 0) == 0) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u) << testing::PrintToString(aside);
    EXPECT_EQ(read_file(folder / aside[0]), garbage);
    // The new database holds what played since.
    EXPECT_EQ(integrity(), "ok");
    start({at("Season")});
    ASSERT_TRUE(at_file(FOUR[1]));
    EXPECT_TRUE(position_becomes(position)) << mpv_.number_property("time-pos");
}

}  // namespace
