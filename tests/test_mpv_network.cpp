// The mpv plugin on folders on servers: the real mpv with the built tarvek.so on sftp:// and WebDAV
// URLs of folders that the tests make and serve from servers they start on 127.0.0.1 (sshd_server.h,
// dav_server.h), and on servers that never answer. HOME points at a folder of the test's own, which holds
// the client's ~/.ssh and ~/.netrc, for mpv and the plugin alike.
#include "dav_server.h"
#include "loopback.h"
#include "mpv_fixture.h"
#include "sshd_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

using namespace mpv_fixture;
using loopback::SilentServer;

// The plugin's lines in mpv's log `text`.
std::string plugin_lines(const std::string &text) {
    std::string lines;
    for (std::size_t at = text.find("tarvek: "); at != std::string::npos; at = text.find("tarvek: ", at + 1)) {
        lines += text.substr(at, text.find('\n', at) - at) + "\n";
    }
    return lines;
}

// The lines of mpv's log `text` at the levels its terminal shows by default: all but verbose, debug
// and trace ("[   0.030][v][cplayer] ...").
std::string shown_lines(const std::string &text) {
    std::string lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        std::size_t level = line.find("][");
        if (level != std::string::npos && level + 3 < line.size() && line[level + 3] == ']' &&
            std::string("vdt").find(line[level + 2]) == std::string::npos) {
            lines += line + "\n";
        }
        start = end + 1;
    }
    return lines;
}

// "a b%" as a URL path segment: every byte but RFC 3986's unreserved characters percent-encoded.
std::string encoded(const std::string &name) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                     c == '_' || c == '~';
        if (plain) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += HEX[c >> 4];
            text += HEX[c & 15];
        }
    }
    return text;
}

// "Folder/a b.mkv" as a URL path: each segment encoded.
std::string encoded_path(const std::string &path) {
    std::string text;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        if (start > 0) text += '/';
        text += encoded(path.substr(start, end - start));
        start = end + 1;
    }
    return text;
}

std::string base64(const std::string &text) {
    static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) value |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size()) value |= static_cast<unsigned char>(text[i + 2]);
        out += DIGITS[(value >> 18) & 63];
        out += DIGITS[(value >> 12) & 63];
        out += i + 1 < text.size() ? DIGITS[(value >> 6) & 63] : '=';
        out += i + 2 < text.size() ? DIGITS[value & 63] : '=';
    }
    return out;
}

const Names SEASON = {"Season/Show S01E1.mkv", "Season/Show S01E2.mkv", "Season/Show S01E9.mkv", "Season/Show S01E10.mkv",
                      "Season/show s01e011.mkv", "Season/Show S01E3.srt", "Season/poster.jpg", "Season/Thumbs.db",
                      "Season/.hidden.mkv", "Season/Subs/Show S01E1.srt", "Season/Subs/Show S01E2.en.srt"};
const Names EPISODES = {"Season/Show S01E1.mkv", "Season/Show S01E2.mkv", "Season/Show S01E9.mkv",
                        "Season/Show S01E10.mkv", "Season/show s01e011.mkv"};

class MpvNetworkTest : public MpvPluginTest {
protected:
    void SetUp() override {
        MpvPluginTest::SetUp();
        home_ = root_ / "home";
        fs::create_directories(home_);
        // mpv and the plugin read the client's files from HOME, never the real home.
        for (const char *name : {"HOME", "SSH_AUTH_SOCK"}) {
            const char *value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", home_.c_str(), 1);
        unsetenv("SSH_AUTH_SOCK");
    }
    void TearDown() override {
        mpv_.stop();
        sshd_.stop();
        dav_.stop();
        for (const auto &[name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        MpvPluginTest::TearDown();
    }

    // The SSH server, letting in the key it made in the test's home, which knows its host key; the
    // key is in an agent of the test's own too.
    void start_sshd() {
        fs::create_directories(root_ / "sshd");
        ASSERT_TRUE(sshd_.start((root_ / "sshd").string())) << sshd_.error();
        ASSERT_TRUE(sshd_.make_client_home(home_.string())) << sshd_.error();
        // mpv's own SFTP client (ffmpeg's) logs in by an agent, and reads no key from HOME.
        ASSERT_TRUE(agent_.start((root_ / "agent.socket").string())) << agent_.error();
        ASSERT_TRUE(agent_.add((home_ / ".ssh/id_ed25519").string()));
        setenv("SSH_AUTH_SOCK", agent_.socket().c_str(), 1);
    }
    // The URL of `name` under the test's folder on the SSH server: the bytes of the path as they are.
    std::string sftp(const std::string &name) const { return sshd_.url(at(name)); }
    Names sftp(const Names &names) const {
        Names urls;
        for (const std::string &name : names) urls.push_back(sftp(name));
        return urls;
    }

    // The WebDAV server on the test's folder ("served/" under it), with a login when a user is given.
    void start_dav(const std::string &user = "", const std::string &password = "") {
        ASSERT_TRUE(dav_.start(root_.string(), user, password)) << dav_.error();
    }
    // The http:// URL of `name` under the test's folder on the WebDAV server, each segment encoded.
    std::string http(const std::string &name) const { return dav_.url("/" + encoded_path(name)); }
    Names http(const Names &names) const {
        Names urls;
        for (const std::string &name : names) urls.push_back(http(name));
        return urls;
    }

    // Waits until mpv has opened `url`: it is the path, and its format was read.
    bool opens(const std::string &url) {
        return Mpv::wait_until([&] { return mpv_.string_property("path") == url && opened(); });
    }

    // The external subtitle tracks of the file mpv is at, once it has them.
    Names subtitle_tracks(std::size_t wanted) {
        Names found;
        Mpv::wait_until([&] {
            found.clear();
            for (long long i = 0; i < mpv_.int_property("track-list/count"); ++i) {
                std::string track = "track-list/" + std::to_string(i) + "/";
                if (mpv_.string_property(track + "type") == "sub") found.push_back(mpv_.string_property(track + "external-filename"));
            }
            return found.size() >= wanted;
        });
        return found;
    }

    fs::path home_;
    test_servers::SshdServer sshd_;
    test_servers::SshAgent agent_;
    dav_test::DavServer dav_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The same season as the local folder, over each protocol: the same episodes in the same natural
// order, queued as URLs mpv plays, the first opened, and the Subs folder's subtitles given to it.
TEST_F(MpvNetworkTest, ASeasonOnAServerQueuesTheSameEpisodesAsURLsAndMpvOpensTheFirst) {
    make(SEASON);
    start_sshd();
    start_dav();
    std::string dav = dav_.url("/" + encoded_path("Season") + "/");
    dav.replace(0, 4, "dav");
    struct Case {
        std::string url;
        Names playlist;
        Names subtitles;  // of the first episode
    };
    const Case cases[] = {
        {sftp("Season"), sftp(EPISODES), {sftp("Season/Subs/Show S01E1.srt")}},
        {sftp("Season") + "/", sftp(EPISODES), {sftp("Season/Subs/Show S01E1.srt")}},
        {http("Season") + "/", http(EPISODES), {http("Season/Subs/Show S01E1.srt")}},
        // dav:// is the same server, queued as http:// for mpv, which knows no dav://.
        {dav, http(EPISODES), {http("Season/Subs/Show S01E1.srt")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        start({c.url});
        EXPECT_EQ(playlist_becomes(c.playlist), c.playlist) << "no poster, subtitle, hidden or housekeeping entries";
        EXPECT_TRUE(opens(c.playlist[0])) << mpv_.string_property("path");
        EXPECT_EQ(mpv_.int_property("playlist-pos"), 0);
        EXPECT_EQ(subtitle_tracks(c.subtitles.size()), c.subtitles);
        mpv_.command({"playlist-next"});
        EXPECT_TRUE(opens(c.playlist[1])) << mpv_.string_property("path");
        EXPECT_EQ(subtitle_tracks(1), Names{c.subtitles[0].substr(0, c.subtitles[0].size() - 5) + "2.en.srt"})
            << "the second episode's subtitle with its language";
        EXPECT_EQ(plugin_lines(log()), "");
    }
}

TEST_F(MpvNetworkTest, AFileURLGivenAloneGetsItsSiblingsQueuedAroundIt) {
    make(SEASON);
    start_sshd();
    start_dav();
    struct Case {
        std::string url;
        Names playlist;
        long long position;
    };
    const Case cases[] = {
        {sftp("Season/Show S01E9.mkv"), sftp(EPISODES), 2},
        {http("Season/Show S01E9.mkv"), http(EPISODES), 2},
        {http("Season/Show S01E1.mkv"), http(EPISODES), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        start({c.url});
        EXPECT_EQ(playlist_becomes(c.playlist), c.playlist);
        EXPECT_EQ(mpv_.int_property("playlist-pos"), c.position);
        EXPECT_TRUE(opens(c.url)) << mpv_.string_property("path");
        mpv_.stop();
    }
}

// Subfolders queued as URLs and opened when reached, a cue sheet played, and a Blu-ray folder skipped
// with a message (mpv opens discs from local folders only), mpv going on to the next entry.
TEST_F(MpvNetworkTest, SubfoldersCueSheetsAndDiscsOnAServerAreOpenedAsLocalOnesAreOrSkipped) {
    make({"Show/Season 10/E1.mkv", "Show/Season 2/E1.mkv", "Show/Season 2/E2.mkv", "Album/Album.flac", "Album/cover.jpg",
          "Movie/BDMV/index.bdmv", "Movie/BDMV/STREAM/", "Movie/extra.mkv", "After/A.mkv"});
    write_file(at("Album/Album.cue"), CUE_SHEET);
    start_sshd();
    start_dav();

    start({sftp("Show")});
    EXPECT_EQ(playlist_becomes({sftp("Show/Season 2/E1.mkv"), sftp("Show/Season 2/E2.mkv"), sftp("Show/Season 10")}),
              Names({sftp("Show/Season 2/E1.mkv"), sftp("Show/Season 2/E2.mkv"), sftp("Show/Season 10")}));
    mpv_.command({"playlist-play-index", "2"});
    EXPECT_EQ(playlist_becomes({sftp("Show/Season 2/E1.mkv"), sftp("Show/Season 2/E2.mkv"), sftp("Show/Season 10/E1.mkv")}),
              Names({sftp("Show/Season 2/E1.mkv"), sftp("Show/Season 2/E2.mkv"), sftp("Show/Season 10/E1.mkv")}));
    EXPECT_TRUE(opens(sftp("Show/Season 10/E1.mkv")));
    mpv_.stop();

    start({http("Album") + "/"});
    EXPECT_EQ(playlist_becomes({http("Album/Album.cue")}), Names{http("Album/Album.cue")});
    EXPECT_TRUE(Mpv::wait_until([&] { return mpv_.int_property("chapters") == 2; })) << mpv_.int_property("chapters");
    mpv_.stop();

    start({http("Movie") + "/", http("After") + "/"});
    EXPECT_EQ(playlist_becomes({http("After/A.mkv")}), Names{http("After/A.mkv")});
    EXPECT_TRUE(opens(http("After/A.mkv")));
    EXPECT_TRUE(contains(log(), "tarvek: " + http("Movie") + "/: a Blu-ray folder on a server"));
}

// Names that a URL could misread: over SFTP each reaches the playlist as the folder's URL and its own
// bytes, and nothing else; the names no file can have on a server are left out and logged.
TEST_F(MpvNetworkTest, HostileNamesOnAnSftpServerNeverBecomeAURLThatPointsElsewhere) {
    const Names names = {"new\nline.mkv", "100%.mkv", "a%2Fb.mkv", "what?.mkv", "hash#x.mkv", "dots...mkv",
                         std::string(251, 'n') + ".mkv"};
    for (const std::string &name : names) make({"Hostile/" + name});
    make({"Hostile/back\\slash.mkv"});
    write_file(at("Hostile/\xff\xfe.mkv"), "x");
    start_sshd();
    start({sftp("Hostile")});
    std::string prefix = sftp("Hostile") + "/";
    Names seen;
    ASSERT_TRUE(Mpv::wait_until([&] { return (seen = mpv_.playlist()).size() == names.size(); }))
        << ::testing::PrintToString(seen);
    Names queued;
    for (const std::string &url : seen) {
        ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
        queued.push_back(url.substr(prefix.size()));
    }
    Names expected = names;
    std::sort(expected.begin(), expected.end());
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, expected) << "every entry is the folder's URL and one of its names, byte for byte";
    std::string lines = plugin_lines(log());
    EXPECT_TRUE(contains(lines, "left out 2 names")) << lines;
}

// A server that takes the connection and never answers: the plugin gives up after tarvek-timeout
// seconds with a line that says so, and mpv goes on with the next entry; quit while it waits ends mpv
// at once, not after the time bound.
TEST_F(MpvNetworkTest, ASilentServerEndsWithinTheTimeoutAndQuitDuringTheWaitEndsMpv) {
    make(SEASON);
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    const std::string urls[] = {"sftp://127.0.0.1:" + std::to_string(silent.port()) + "/Season",
                                "http://127.0.0.1:" + std::to_string(silent.port()) + "/Season/"};
    for (const std::string &url : urls) {
        SCOPED_TRACE(url);
        start({"--script-opts=tarvek-timeout=2", url, at("Season")});
        EXPECT_EQ(playlist_becomes(at(EPISODES)), at(EPISODES)) << "the silent server's entry is skipped";
        EXPECT_TRUE(opens(at(EPISODES[0])));
        std::string text = log();
        EXPECT_TRUE(contains(plugin_lines(text), "2 seconds")) << plugin_lines(text);

        // A bound far past the test's patience: mpv ends soon after quit, or this test times out.
        int accepted = silent.accepted();
        start({"--script-opts=tarvek-timeout=600", url});
        ASSERT_TRUE(Mpv::wait_until([&] { return silent.accepted() > accepted; }));
        auto asked = std::chrono::steady_clock::now();
        mpv_.stop();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_LT(seconds, Mpv::PATIENCE / 2) << "mpv ended only when it was killed";
    }
}

// A server that cannot be trusted: an SFTP host key that ~/.ssh/known_hosts does not hold, a
// certificate that no trusted authority signed. mpv's own protocols check neither, so the entry is
// skipped with the reason, not left to mpv, and mpv goes on with the next.
TEST_F(MpvNetworkTest, AServerThatCannotBeTrustedIsSkippedNotLeftToMpv) {
    make(SEASON);
    start_sshd();
    fs::remove(home_ / ".ssh/known_hosts");
    dav_.use_tls();
    start_dav();
    std::string davs = dav_.url("/Season/");
    ASSERT_EQ(davs.compare(0, 8, "https://"), 0) << davs;
    davs.replace(0, 5, "davs");
    struct Case {
        std::string url;
        std::string reason;
    };
    const Case cases[] = {
        {sftp("Season/Show S01E1.mkv"), "is not in ~/.ssh/known_hosts"},
        {sftp("Season"), "is not in ~/.ssh/known_hosts"},
        {dav_.url("/Season/"), "cannot be verified"},
        {davs, "cannot be verified"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        start({c.url, at("Season")});
        EXPECT_EQ(playlist_becomes(at(EPISODES)), at(EPISODES));
        EXPECT_TRUE(opens(at(EPISODES[0])));
        std::string lines = plugin_lines(log());
        EXPECT_TRUE(contains(lines, c.reason)) << lines;
        EXPECT_TRUE(contains(lines, "; skipped")) << lines;
    }
}

// A web server without WebDAV: the URL of a file there is mpv's to play, as without the plugin.
TEST_F(MpvNetworkTest, APlainWebServersFileIsLeftToMpv) {
    std::string clip = read_file(media_ / "clip.mkv");
    dav_test::Responder web([&clip](int socket, const dav_test::Request &request) {
        if (request.head.compare(0, 4, "GET ") == 0) {
            dav_test::send_all(socket, dav_test::http_answer("200 OK", clip, "Content-Type: video/x-matroska\r\n"));
        } else {
            dav_test::send_all(socket, dav_test::http_answer("405 Method Not Allowed", "", "Allow: GET, HEAD\r\n"));
        }
    });
    std::string url = web.url("/clip.mkv");
    start({url});
    EXPECT_TRUE(opens(url));
    EXPECT_EQ(mpv_.playlist(), Names{url});
    EXPECT_EQ(plugin_lines(log()), "");
}

// A WebDAV login by password, from ~/.netrc or in the URL: the files are queued and opened without it
// in any URL. With ~/.netrc it is nowhere in mpv's log; mpv's verbose record of the header the plugin
// gives each file holds it encoded, and no message mpv shows at its usual levels does.
TEST_F(MpvNetworkTest, AWebDAVPasswordReachesNoPlaylistEntryAndNoLog) {
    make(SEASON);
    const std::string user = "viewer", password = "Pass-w0rd.secret";
    start_dav(user, password);
    write_file(home_ / ".netrc", "machine 127.0.0.1 login " + user + " password " + password + "\n");
    fs::permissions(home_ / ".netrc", fs::perms::owner_read | fs::perms::owner_write);
    std::string with_user = http("Season") + "/";
    with_user.insert(7, user + "@");
    std::string with_password = http("Season") + "/";
    with_password.insert(7, user + ":" + password + "@");
    const std::string login = base64(user + ":" + password);
    for (const std::string &url : {with_user, with_password}) {
        SCOPED_TRACE(url);
        start({url});
        // The user stays in the URLs, the password goes.
        Names expected = http(EPISODES);
        for (std::string &entry : expected) entry.insert(7, user + "@");
        Names playlist = playlist_becomes(expected);
        EXPECT_EQ(playlist, expected);
        EXPECT_TRUE(opens(expected[0])) << "mpv logs in with what the plugin gave it";
        std::string text = log();
        std::string lines = plugin_lines(text);
        EXPECT_FALSE(contains(lines, password)) << lines;
        EXPECT_FALSE(contains(lines, login)) << lines;
        std::string shown = shown_lines(text);
        EXPECT_FALSE(contains(shown, login)) << shown;
        // mpv logs its own command line, where the user put the password.
        if (url == with_user) {
            EXPECT_FALSE(contains(text, password)) << shown;
        }
    }
}

// Remembering across backends: a season watched from its local folder, opened over SFTP, starts at its
// next up (its files, known under other identifiers there, found by name and size); what plays there
// is recorded under the server's backend identifier and path, and counts for the local folder too.
TEST_F(MpvNetworkTest, ASeasonWatchedLocallyGoesOnAtItsNextUpOverSFTPAndWhatPlaysThereIsRecorded) {
    const Names four = {"Season/Show S01E1.mkv", "Season/Show S01E2.mkv", "Season/Show S01E3.mkv", "Season/Show S01E4.mkv"};
    make(four);
    start_sshd();
    start({"--reset-on-next-file=pause", at("Season")});
    ASSERT_TRUE(at_file(four[0]));
    ASSERT_TRUE(play_to_end(four[1]));
    mpv_.stop();

    start({sftp("Season")});
    ASSERT_TRUE(opens(sftp(four[1]))) << mpv_.string_property("path");
    EXPECT_EQ(mpv_.playlist(), sftp(four)) << "the whole season is queued";
    EXPECT_EQ(mpv_.int_property("playlist-pos"), 1);
    ASSERT_TRUE(seek_to(0.4));
    mpv_.stop();
    // The folder as the server's backend names it, and E2's position recorded in it.
    struct Row {
        std::string backend, path, next_up;
        double position;
    };
    std::vector<Row> rows;
    query("SELECT f.backend, f.path, f.next_up, i.position FROM folders f JOIN items i ON i.folder = f.resume_key "
          "WHERE f.backend <> 'local' AND i.name = ?1",
          "Show S01E2.mkv", [&](sqlite3_stmt *row) {
              auto text = [row](int column) { return std::string(reinterpret_cast<const char *>(sqlite3_column_text(row, column))); };
              rows.push_back({text(0), text(1), text(2), sqlite3_column_double(row, 3)});
          });
    std::string url = sftp("Season");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].backend, url.substr(0, url.size() - at("Season").size()));
    EXPECT_EQ(rows[0].path, at("Season"));
    EXPECT_EQ(rows[0].next_up, "Show S01E2.mkv");
    EXPECT_NEAR(rows[0].position, 0.4, 0.05);

    // Opened again over SFTP, and locally: E2, where it was left over SFTP.
    for (const auto &[folder, file] : {std::pair(url, sftp(four[1])), std::pair(at("Season"), at(four[1]))}) {
        SCOPED_TRACE(folder);
        start({folder});
        ASSERT_TRUE(opens(file)) << mpv_.string_property("path");
        EXPECT_TRUE(position_becomes(0.4)) << mpv_.number_property("time-pos");
        mpv_.stop();
    }
}

// A show watched from its local folder starts over SFTP in the season it was left in, at its position.
TEST_F(MpvNetworkTest, AShowWatchedLocallyStartsOverSFTPInItsSeason) {
    make({"Show/Season 1/S1E1.mkv", "Show/Season 1/S1E2.mkv", "Show/Season 2/S2E1.mkv", "Show/Season 2/S2E2.mkv"});
    start_sshd();
    start({at("Show/Season 2")});
    ASSERT_TRUE(at_file("Show/Season 2/S2E1.mkv"));
    ASSERT_TRUE(seek_to(0.4));
    mpv_.stop();
    start({sftp("Show")});
    ASSERT_TRUE(opens(sftp("Show/Season 2/S2E1.mkv"))) << mpv_.string_property("path");
    EXPECT_TRUE(position_becomes(0.4)) << mpv_.number_property("time-pos");
}

}  // namespace
