// Folders on an SFTP server: a real sshd that each test starts on 127.0.0.1 (sshd_server.h), reached by
// OpenSSH's own client (the server itself) and by the built program (the SFTP backend), with a home
// folder of the test's own that holds the client's key, known_hosts and ssh configuration.
#include "cli_support.h"
#include "loopback.h"
#include "sshd_server.h"

#ifdef TARVEK_SFTP
#include "backend.h"
#include "folder.h"
#include "network.h"
#endif

#include <gtest/gtest.h>
#include <tarvek.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using loopback::SilentServer;
using test_servers::SshdServer;

using cli_test::contains;
using cli_test::read_file;
using cli_test::write_file;

struct Outcome {
    int status = -1;  // the exit status, or -1 when the program died of a signal
    std::string out;
    std::string err;
    double seconds = 0;  // how long it ran
};

// A test with a temporary folder of its own (under TMPDIR), an sshd serving it, and a home folder for
// the client.
class SftpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = cli_test::temporary_folder() + "/tarvek-sftp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
        root_ = pattern;
        // sshd logs in the user who runs the test, who must reach the served folders: a 0700 folder
        // above the temporary one is no obstacle for them.
        fs::create_directories(root_ / "server");
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "media");
        home_ = root_ / "home";
        media_ = root_ / "media";
        ASSERT_TRUE(server_.start((root_ / "server").string())) << server_.error();
        ASSERT_TRUE(server_.make_client_home(home_.string())) << server_.error();
    }
    void TearDown() override {
        server_.stop();
        fs::remove_all(root_);
    }

    // Runs `args` (a program and its arguments) with HOME set to the test's home folder and no
    // ssh-agent, and with `input` on its standard input; what it printed and how it ended. The program
    // leads a process group of its own, which is killed when it outlives its bound.
    Outcome run(std::vector<std::string> args, const std::string &input = "",
                const std::vector<std::pair<std::string, std::string>> &env = {}) {
        fs::path in = root_ / "stdin", out = root_ / "stdout", err = root_ / "stderr";
        write_file(in, input);
        auto started = std::chrono::steady_clock::now();
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(126);
            int in_fd = open(in.c_str(), O_RDONLY);
            int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
            dup2(in_fd, 0);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            setenv("HOME", home_.c_str(), 1);
            unsetenv("SSH_AUTH_SOCK");
            setenv("LANG", "C", 1);
            for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            // A program that hangs ends within this time instead of the test.
            alarm(120);
            std::vector<char *> argv;
            for (std::string &arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        Outcome outcome;
        int status = 0;
        if (pid > 0) {
            setpgid(pid, pid);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            kill(-pid, SIGKILL);  // anything it left behind
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        outcome.out = read_file(out);
        outcome.err = read_file(err);
        return outcome;
    }

    // OpenSSH's sftp client, told everything on its command line (it reads the user's home from the
    // password database, not HOME), running the batch `commands`.
    Outcome openssh_sftp(const std::string &commands) {
        std::string ssh = (home_ / ".ssh").string();
        return run({"sftp", "-q", "-F", "/dev/null", "-b", "-", "-P", std::to_string(server_.port()), "-i",
                    ssh + "/id_ed25519", "-o", "UserKnownHostsFile=" + ssh + "/known_hosts", "-o",
                    "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
                    "-o", "IdentitiesOnly=yes", server_.user() + "@127.0.0.1"},
                   commands);
    }

    fs::path root_, home_, media_;
    SshdServer server_;
};

// The server lets the test's key in, checks out by its host key, and serves the test's folder.
TEST_F(SftpTest, ServerLetsTheTestsKeyInAndServesItsFolder) {
    write_file(media_ / "Episode 1.mkv", "x");
    write_file(media_ / "Episode 2.mkv", "xy");
    Outcome listed = openssh_sftp("ls -1 " + media_.string() + "\n");
    ASSERT_EQ(listed.status, 0) << listed.err << server_.log();
    EXPECT_TRUE(contains(listed.out, "Episode 1.mkv")) << listed.out;
    EXPECT_TRUE(contains(listed.out, "Episode 2.mkv")) << listed.out;

    // Another host key for the same address is refused: the client really checks it.
    fs::path other = root_ / "other_key";
    ASSERT_TRUE(SshdServer::make_key(other.string()));
    std::string key = read_file(other.string() + ".pub");
    key.resize(key.find(' ', key.find(' ') + 1));
    write_file(home_ / ".ssh" / "known_hosts", "[127.0.0.1]:" + std::to_string(server_.port()) + " " + key + "\n");
    Outcome refused = openssh_sftp("ls -1 " + media_.string() + "\n");
    EXPECT_NE(refused.status, 0);
    EXPECT_FALSE(contains(refused.out, "Episode 1.mkv"));
}

// stop() ends sshd: nothing listens on its port afterwards.
TEST_F(SftpTest, StoppedServerLeavesNothingListening) {
    ASSERT_TRUE(loopback::connects(server_.port()));
    server_.stop();
    EXPECT_FALSE(loopback::connects(server_.port()));
}

#ifdef TARVEK_SFTP

using tarvek_cli::BackendError;
using tarvek_cli::BackendOptions;
using tarvek_cli::BackendStatus;
using tarvek_cli::Folder;

// Sets an environment variable for the test process (the in-process backend reads HOME), and puts the
// old value back at the end of its scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// Every file's modification time on a whole second: SFTP gives times in seconds, a local listing in
// milliseconds, and the two are compared.
void whole_second_times(const fs::path &dir) {
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

// The identifier forming and path reading of sftp:// URLs.
TEST(SftpUrl, BackendIdentifierAndPath) {
    struct Case {
        const char *url;
        const char *backend;
        const char *path;
        const char *user;
        const char *password;
        const char *address;
        int port;
    };
    const Case cases[] = {
        {"sftp://Media.Example.ORG/Series/", "sftp://media.example.org", "/Series/", "", "", "Media.Example.ORG", 0},
        {"SFTP://Anna@HOST:22/x", "sftp://Anna@host", "/x", "Anna", "", "HOST", 22},
        {"sftp://anna@host:2222/x/y", "sftp://anna@host:2222", "/x/y", "anna", "", "host", 2222},
        {"sftp://anna:SECRETPW@host:2222/x", "sftp://anna@host:2222", "/x", "anna", "SECRETPW", "host", 2222},
        {"sftp://anna:p%40ss@host/x", "sftp://anna@host", "/x", "anna", "p@ss", "host", 0},
        {"sftp://[::1]:2200/m", "sftp://[::1]:2200", "/m", "", "", "::1", 2200},
        {"sftp://[::1]/m", "sftp://[::1]", "/m", "", "", "::1", 0},
        // The path is raw bytes: a '%' is a '%', and '?' and '#' belong to it.
        {"sftp://h/a%20b?c#d", "sftp://h", "/a%20b?c#d", "", "", "h", 0},
        {"sftp://h", "sftp://h", "/", "", "", "h", 0},
        {"sftp://h/", "sftp://h", "/", "", "", "h", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        tarvek_cli::SftpUrl url;
        BackendError error;
        ASSERT_TRUE(tarvek_cli::parse_sftp_url(c.url, url, error)) << error.message;
        EXPECT_EQ(url.backend, c.backend);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.password, c.password);
        EXPECT_EQ(url.address, c.address);
        EXPECT_EQ(url.port, c.port);
    }
    for (const char *bad : {"sftp:///x", "sftp://h?x/y", "sftp://h#x/y", "sftp://h:notaport/x", "http://h/x"}) {
        SCOPED_TRACE(bad);
        tarvek_cli::SftpUrl url;
        BackendError error;
        EXPECT_FALSE(tarvek_cli::parse_sftp_url(bad, url, error));
        EXPECT_EQ(error.status, BackendStatus::BAD_LOCATION);
    }
}

// A season on the server lists as the same folder does locally under the same backend identifier:
// the same names, order, action, sizes, times and identifiers.
TEST_F(SftpTest, SeasonListsAsTheLocalFolderDoes) {
    fs::path season = media_ / "Show" / "Season 1";
    fs::create_directories(season / "Subs");
    for (const char *name : {"Show S01E10.mkv", "Show S01E2.mkv", "Show S01E1.mkv", "Show S01E1.srt", "cover.jpg",
                             ".hidden.mkv", "Thumbs.db", "notes.nfo"}) {
        write_file(season / name, std::string(std::strlen(name), 'x'));
    }
    write_file(season / "Subs" / "Show S01E1.en.srt", "s");
    whole_second_times(media_);
    std::string path = fs::canonical(season).string();
    std::string backend = "sftp://" + server_.user() + "@127.0.0.1:" + std::to_string(server_.port());
    EXPECT_EQ(server_.url(""), backend);

    for (const char *trailing : {"", "/"}) {
        Outcome remote = run({TARVEK_CLI, "browse", "--json", server_.url(path + trailing)});
        ASSERT_EQ(remote.status, 0) << remote.err << server_.log();
        Outcome local = run({TARVEK_CLI, "browse", "--json", "--backend", backend, path});
        ASSERT_EQ(local.status, 0) << local.err;
        EXPECT_EQ(remote.out, local.out);
        EXPECT_TRUE(contains(remote.out, "\"backend_id\": \"" + backend + "\"")) << remote.out;
        EXPECT_TRUE(contains(remote.out, "\"folder_path\": \"" + path + "\"")) << remote.out;
        EXPECT_TRUE(contains(remote.out, "\"action_name\": \"OPEN_FILES\"")) << remote.out;
        EXPECT_LT(remote.out.find("Show S01E1.mkv"), remote.out.find("Show S01E2.mkv"));
        EXPECT_LT(remote.out.find("Show S01E2.mkv"), remote.out.find("Show S01E10.mkv"));
        EXPECT_TRUE(remote.err.empty()) << remote.err;
    }
    // The view on a terminal-less output agrees too, but for the line naming the folder.
    Outcome remote_view = run({TARVEK_CLI, "browse", "--all", server_.url(path)});
    Outcome local_view = run({TARVEK_CLI, "browse", "--all", "--backend", backend, path});
    ASSERT_EQ(remote_view.status, 0) << remote_view.err;
    EXPECT_EQ(remote_view.out, local_view.out);
}

// Names a server returns: those a path or URL can carry are kept as they are, and their child URLs
// name exactly them; the others are left out, counted and named in the warning.
TEST_F(SftpTest, HostileNamesAreKeptOrLeftOutAndNeverPointElsewhere) {
    const std::string long_name = std::string(251, 'n') + ".mkv";
    ASSERT_EQ(long_name.size(), 255u);
    const std::vector<std::string> kept = {"new\nline.mkv", "100%.mkv", "50%2F50.mkv", "what?.mkv", "#1.mkv",
                                           "a b.mkv", "..dots.mkv", long_name};
    const std::vector<std::string> left_out = {"back\\slash.mkv", "bad\xff.mkv"};
    for (const std::string &name : kept) write_file(media_ / name, "v");
    for (const std::string &name : left_out) write_file(media_ / name, "v");
    std::string path = fs::canonical(media_).string();

    Outcome listed = run({TARVEK_CLI, "browse", "--json", server_.url(path)});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(contains(listed.err, "2 names with a '/', '\\' or NUL, empty, \".\" or \"..\", not valid UTF-8 or too "
                                     "long, which the library cannot take, left out"))
        << listed.err;
    EXPECT_TRUE(contains(listed.err, "back\\\\slash.mkv")) << listed.err;
    EXPECT_TRUE(contains(listed.out, "\"name\": \"new\\nline.mkv\"")) << listed.out;
    // (..dots.mkv is a hidden name: it is checked in the listing below.)
    for (const char *name : {"100%.mkv", "50%2F50.mkv", "what?.mkv", "#1.mkv", "a b.mkv"}) {
        EXPECT_TRUE(contains(listed.out, "\"name\": \"" + std::string(name) + "\"")) << name;
    }
    EXPECT_TRUE(contains(listed.out, long_name));
    EXPECT_FALSE(contains(listed.out, "slash.mkv"));
    EXPECT_FALSE(contains(listed.out, "bad"));

    // Each kept name's URL, read back, names that very file of that folder.
    ScopedEnv home("HOME", home_.c_str());
    ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
    BackendError error;
    auto backend = tarvek_cli::open_backend(server_.url(path), BackendOptions(), error);
    ASSERT_TRUE(backend) << error.message;
    Folder folder;
    ASSERT_TRUE(backend->list(folder, error)) << error.message;
    EXPECT_EQ(folder.left_out, left_out.size());
    for (const std::string &name : kept) {
        SCOPED_TRACE(name);
        EXPECT_GE(folder.find(name), 0);
        std::string url = backend->child(name);
        EXPECT_EQ(url, server_.url(path + "/" + name));
        tarvek_cli::SftpUrl read;
        ASSERT_TRUE(tarvek_cli::parse_sftp_url(url, read, error));
        EXPECT_EQ(read.path, path + "/" + name);
        EXPECT_EQ(read.backend, backend->location().backend);
        // A file URL opens its folder, with the file's name.
        std::string file;
        auto parent = tarvek_cli::open_parent(url, BackendOptions(), file, error);
        ASSERT_TRUE(parent) << error.message;
        EXPECT_EQ(file, name);
        EXPECT_EQ(parent->location().path, path);
    }
}

// Links are looked up once: to a folder a folder, to a file a file with the target's size; a broken
// link and a loop are files without a size. FIFOs and sockets are counted as the local listing counts
// them: the server's listing and the local one hold the same entries.
TEST_F(SftpTest, LinksAndSpecialFilesListAsLocally) {
    fs::create_directory(media_ / "Extras");
    write_file(media_ / "Episode.mkv", "12345");
    fs::create_symlink("Extras", media_ / "to folder");
    fs::create_symlink("Episode.mkv", media_ / "to file.mkv");
    fs::create_symlink("missing.mkv", media_ / "broken.mkv");
    fs::create_symlink("loop b.mkv", media_ / "loop a.mkv");
    fs::create_symlink("loop a.mkv", media_ / "loop b.mkv");
    ASSERT_EQ(mkfifo((media_ / "pipe").c_str(), 0600), 0);
    // The socket is bound by a name relative to its folder, whose path may be longer than a socket
    // address holds.
    int unix_socket = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, "sock", 5);
    fs::path here = fs::current_path();
    fs::current_path(media_);
    int bound = bind(unix_socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
    int bind_error = errno;
    fs::current_path(here);
    close(unix_socket);
    ASSERT_EQ(bound, 0) << std::strerror(bind_error);
    whole_second_times(media_);
    std::string path = fs::canonical(media_).string();

    ScopedEnv home("HOME", home_.c_str());
    ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
    BackendError error;
    auto backend = tarvek_cli::open_backend(server_.url(path), BackendOptions(), error);
    ASSERT_TRUE(backend) << error.message;
    Folder remote, local;
    ASSERT_TRUE(backend->list(remote, error)) << error.message;
    ASSERT_TRUE(tarvek_cli::list_folder(path, local));

    struct Expected {
        const char *name;
        tarvek_cli::EntryType type;
        std::int64_t size;
    };
    const Expected expected[] = {
        {"Episode.mkv", tarvek_cli::TYPE_FILE, 5},   {"Extras", tarvek_cli::TYPE_FOLDER, -1},
        {"broken.mkv", tarvek_cli::TYPE_FILE, -1},   {"loop a.mkv", tarvek_cli::TYPE_FILE, -1},
        {"loop b.mkv", tarvek_cli::TYPE_FILE, -1},   {"pipe", tarvek_cli::TYPE_FIFO, 0},
        {"sock", tarvek_cli::TYPE_SOCKET, 0},        {"to file.mkv", tarvek_cli::TYPE_FILE, 5},
        {"to folder", tarvek_cli::TYPE_FOLDER, -1},
    };
    ASSERT_EQ(remote.entries.size(), std::size(expected));
    ASSERT_EQ(local.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(remote.name(i), expected[i].name);
        EXPECT_EQ(remote.entries[i].type, expected[i].type);
        EXPECT_EQ(remote.entries[i].size, expected[i].size);
        EXPECT_EQ(local.name(i), remote.name(i));
        EXPECT_EQ(local.entries[i].type, remote.entries[i].type);
        EXPECT_EQ(local.entries[i].size, remote.entries[i].size);
        // A loop has no time of its own locally (its attributes cannot be read); on a server, as a broken
        // link, it has the link's.
        if (local.entries[i].unreadable == 0) {
            EXPECT_EQ(local.entries[i].mtime_ms, remote.entries[i].mtime_ms);
        }
    }
    EXPECT_EQ(remote.count(), local.count());

    // A link to a folder is reached as a subfolder; a link to a file is no folder.
    auto sub = backend->subfolder("to folder", error);
    ASSERT_TRUE(sub) << error.message;
    EXPECT_EQ(sub->location().path, path + "/to folder");
    EXPECT_FALSE(backend->subfolder("to file.mkv", error));
    EXPECT_EQ(error.status, BackendStatus::NOT_A_FOLDER);
}

// A listing larger than the library takes is cut off at one more file or folder than that, however
// many more the server has, and reported as too large.
TEST_F(SftpTest, ListingLargerThanTheLibraryTakesIsCutOff) {
    const int files = TARVEK_MAX_ITEMS + 50;
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%07d.mkv", i);
        int fd = open((media_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
        close(fd);
    }
    std::string path = fs::canonical(media_).string();
    Outcome remote = run({TARVEK_CLI, "browse", "--json", server_.url(path)});
    EXPECT_EQ(remote.status, 1);
    EXPECT_TRUE(contains(remote.err, ": " + std::to_string(TARVEK_MAX_ITEMS + 1) + " files and folders, more than the " +
                                         std::to_string(TARVEK_MAX_ITEMS) + " a listing may hold"))
        << remote.err;
    EXPECT_TRUE(remote.out.empty());
}

// A URL that names a file is no folder; one that names nothing is not found.
TEST_F(SftpTest, FileAndMissingFolderAreReportedAsSuch) {
    write_file(media_ / "Episode.mkv", "x");
    std::string path = fs::canonical(media_).string();
    struct Case {
        std::string path;
        const char *message;
    };
    const Case cases[] = {
        {path + "/Episode.mkv", ": cannot list the folder: it names a file, not a folder\n"},
        {path + "/missing", ": cannot list the folder: no such folder on the server\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Outcome r = run({TARVEK_CLI, "browse", server_.url(c.path)});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// The host key is checked against ~/.ssh/known_hosts, which is never written: an unknown key, a changed
// one and one of another type refuse the folder, each with what to do.
TEST_F(SftpTest, UnknownChangedAndOtherHostKeysAreRefused) {
    write_file(media_ / "Episode.mkv", "x");
    std::string url = server_.url(fs::canonical(media_).string());
    fs::path known = home_ / ".ssh" / "known_hosts";
    auto key_line = [&](const std::string &type) {
        fs::path key = root_ / ("other_" + type);
        EXPECT_TRUE(SshdServer::make_key(key.string(), type));
        std::string text = read_file(key.string() + ".pub");
        text.resize(text.find(' ', text.find(' ') + 1));
        return "[127.0.0.1]:" + std::to_string(server_.port()) + " " + text + "\n";
    };
    struct Case {
        const char *what;
        std::string known_hosts;
        std::string message;
    };
    std::string own_key = server_.known_hosts_line();
    own_key = own_key.substr(own_key.find(' ') + 1);
    const Case cases[] = {
        {"unknown", "",
         "is not in ~/.ssh/known_hosts (it offers the ssh-ed25519 key SHA256:"},
        // The server's own key, known for another port only.
        {"unknown, known elsewhere", "[127.0.0.1]:1 " + own_key + "\n",
         "; check the key and add it with ssh-keyscan or by logging in once with ssh"},
        {"changed", key_line("ed25519"), "WARNING: the host key of 127.0.0.1 port " + std::to_string(server_.port()) +
                                             " has CHANGED"},
        {"other type", key_line("ecdsa"), "offers a host key of another type than the one in ~/.ssh/known_hosts"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(known, c.known_hosts);
        Outcome r = run({TARVEK_CLI, "browse", "--json", url});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "cannot list the folder")) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(read_file(known), c.known_hosts);
    }
    write_file(known, server_.known_hosts_line() + "\n");
    Outcome r = run({TARVEK_CLI, "browse", "--json", url});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A login that the server refuses says so, and never shows the password the URL gave; a password that
// was not needed stays out of the output and out of the URLs handed to the player.
TEST_F(SftpTest, LoginFailuresAndPasswordsStaySecret) {
    write_file(media_ / "Episode 1.mkv", "x");
    std::string path = fs::canonical(media_).string();
    std::string at = "@127.0.0.1:" + std::to_string(server_.port()) + path;
    const std::string secret = "SECRETPW";
    struct Case {
        std::string url;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"sftp://nosuchuser" + at, 1, "did not let nosuchuser in with ssh-agent or the keys in ~/.ssh; add your public key"},
        {"sftp://nosuchuser:" + secret + at, 1, "did not let nosuchuser in with ssh-agent, the keys in ~/.ssh or the URL's password"},
        {"sftp://" + server_.user() + ":" + secret + at + "/missing", 1, "no such folder on the server"},
        {"sftp://" + server_.user() + ":" + secret + at, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        for (const char *mode : {"--json", "--all"}) {
            Outcome r = run({TARVEK_CLI, "browse", mode, c.url});
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
            EXPECT_FALSE(contains(r.out, secret)) << r.out;
            EXPECT_FALSE(contains(r.err, secret)) << r.err;
            if (c.status == 0) {
                EXPECT_TRUE(contains(r.out, "Episode 1.mkv")) << r.out;
            }
        }
    }
    // A key the server does not know: the login fails as for an unknown user.
    ASSERT_TRUE(SshdServer::make_key((home_ / ".ssh" / "id_ed25519").string()));
    Outcome r = run({TARVEK_CLI, "browse", "sftp://" + server_.user() + ":" + secret + at});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "did not let " + server_.user() + " in")) << r.err;
    EXPECT_FALSE(contains(r.err + r.out, secret));
}

// The number of this process's open descriptors.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++count;
    return count;
}

// The password a login did not need is not in the children's URLs; a backend gone leaves no
// descriptor open (a plugin opens folder after folder).
TEST_F(SftpTest, ChildUrlsCarryNoPasswordThatKeysMadeNeedless) {
    write_file(media_ / "Episode 1.mkv", "x");
    fs::create_directory(media_ / "Extras");
    std::string path = fs::canonical(media_).string();
    ScopedEnv home("HOME", home_.c_str());
    ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
    std::size_t descriptors = open_descriptors();
    {
        BackendError error;
        auto backend = tarvek_cli::open_backend(
            "sftp://" + server_.user() + ":SECRETPW@127.0.0.1:" + std::to_string(server_.port()) + path + "/",
            BackendOptions(), error);
        ASSERT_TRUE(backend) << error.message;
        EXPECT_EQ(backend->child("Episode 1.mkv"), server_.url(path + "/Episode 1.mkv"));
        EXPECT_EQ(backend->location().shown, server_.url(path));
        EXPECT_EQ(backend->location().backend, server_.url(""));
        auto extras = backend->subfolder("Extras", error);
        ASSERT_TRUE(extras) << error.message;
        backend.reset();
        Folder folder;
        ASSERT_TRUE(extras->list(folder, error)) << error.message;
        EXPECT_EQ(extras->child("a.mkv"), server_.url(path + "/Extras/a.mkv"));
    }
    EXPECT_EQ(open_descriptors(), descriptors);
}

// With no key in ~/.ssh, the keys of ssh-agent log in.
TEST_F(SftpTest, AgentKeysLogIn) {
    write_file(media_ / "Episode 1.mkv", "x");
    std::string url = server_.url(fs::canonical(media_).string());
    fs::path key = root_ / "agent_key";
    fs::rename(home_ / ".ssh" / "id_ed25519", key);
    fs::remove(home_ / ".ssh" / "id_ed25519.pub");
    Outcome without = run({TARVEK_CLI, "browse", url});
    EXPECT_EQ(without.status, 1);
    EXPECT_TRUE(contains(without.err, "did not let " + server_.user() + " in with ssh-agent or the keys in ~/.ssh"))
        << without.err;

    fs::path socket = root_ / "agent.sock";
    test_servers::SshAgent agent;
    ASSERT_TRUE(agent.start(socket.string())) << agent.error();
    const std::vector<std::pair<std::string, std::string>> env = {{"SSH_AUTH_SOCK", socket.string()}};
    Outcome added = run({"ssh-add", key.string()}, "", env);
    ASSERT_EQ(added.status, 0) << added.err;
    Outcome with = run({TARVEK_CLI, "browse", "--json", url}, "", env);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_TRUE(contains(with.out, "Episode 1.mkv")) << with.out;
}

// ~/.ssh/config names the server: its alias, port and user are used, and the identifier keeps the
// alias as typed.
TEST_F(SftpTest, SshConfigAliasesAreHonoured) {
    write_file(media_ / "Episode 1.mkv", "x");
    std::string path = fs::canonical(media_).string();
    write_file(home_ / ".ssh" / "config", "Host Season-Box\n    HostName 127.0.0.1\n    Port " +
                                              std::to_string(server_.port()) + "\n    User " + server_.user() + "\n");
    Outcome r = run({TARVEK_CLI, "browse", "--json", "sftp://Season-Box" + path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"backend_id\": \"sftp://season-box\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "Episode 1.mkv")) << r.out;

    // The player, which reads no ssh configuration, is handed the server the alias stands for.
    ScopedEnv home("HOME", home_.c_str());
    ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
    BackendError error;
    auto backend = tarvek_cli::open_backend("sftp://Season-Box" + path, BackendOptions(), error);
    ASSERT_TRUE(backend) << error.message;
    EXPECT_EQ(backend->child("Episode 1.mkv"), server_.url(path + "/Episode 1.mkv"));
}

// A ProxyJump or ProxyCommand of ~/.ssh/config is not used: the server is reached directly, and a
// connection that fails says why it may have.
TEST_F(SftpTest, ProxiesOfTheSshConfigurationAreNotUsedAndAFailureSaysSo) {
    write_file(media_ / "Episode 1.mkv", "x");
    std::string path = fs::canonical(media_).string();
    int closed = loopback::free_port();
    ASSERT_NE(closed, 0);
    const std::string server = "    HostName 127.0.0.1\n    Port " + std::to_string(server_.port()) + "\n    User " +
                               server_.user() + "\n";
    const std::string nobody = "    HostName 127.0.0.1\n    Port " + std::to_string(closed) + "\n";
    write_file(home_ / ".ssh" / "config", "Host Proxied\n" + server + "    ProxyCommand false\n" +  //
                                              "Host Jumped\n" + nobody + "    ProxyJump bastion.invalid\n" +
                                              "Host Closed\n" + nobody);
    const std::string note = "reaches it through ProxyJump or ProxyCommand, which tarvek does not use";
    Outcome proxied = run({TARVEK_CLI, "browse", "sftp://Proxied" + path});
    EXPECT_EQ(proxied.status, 0) << proxied.err;
    EXPECT_TRUE(contains(proxied.out, "Episode 1.mkv")) << proxied.out;
    Outcome jumped = run({TARVEK_CLI, "browse", "sftp://Jumped" + path});
    EXPECT_EQ(jumped.status, 1);
    EXPECT_TRUE(contains(jumped.err, note)) << jumped.err;
    EXPECT_FALSE(contains(jumped.err, "bastion")) << jumped.err;
    Outcome closed_port = run({TARVEK_CLI, "browse", "sftp://Closed" + path});
    EXPECT_EQ(closed_port.status, 1);
    EXPECT_FALSE(contains(closed_port.err, note)) << closed_port.err;
}

// A server that accepts and never answers ends the listing within --timeout, with a message naming it.
TEST_F(SftpTest, SilentServerEndsWithinTheTimeout) {
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    Outcome r = run({TARVEK_CLI, "browse", "--timeout", "2", "sftp://someone@127.0.0.1:" + std::to_string(silent.port()) + "/m"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no answer from 127.0.0.1 port " + std::to_string(silent.port()) + " within 2 seconds") ||
                contains(r.err, "no answer from 127.0.0.1 within 2 seconds"))
        << r.err;
    // A generous bound: the timeout, not the 120 s that end a hung program.
    EXPECT_LT(r.seconds, 60) << r.err;
}

// A server that lets the user in and then never answers the SFTP session (its SFTP server is a
// command that reads nothing and says nothing) ends within --timeout too: libssh alone would wait.
TEST_F(SftpTest, SilentSftpSessionEndsWithinTheTimeout) {
    SshdServer silent;
    fs::create_directories(root_ / "silent");
    silent.set_sftp_server("/bin/sleep 600");
    ASSERT_TRUE(silent.start((root_ / "silent").string())) << silent.error();
    ASSERT_TRUE(silent.authorize(read_file(home_ / ".ssh" / "id_ed25519.pub")));
    write_file(home_ / ".ssh" / "known_hosts", server_.known_hosts_line() + "\n" + silent.known_hosts_line() + "\n");
    Outcome r = run({TARVEK_CLI, "browse", "--timeout", "3", silent.url("/")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no answer from 127.0.0.1 within 3 seconds")) << r.err << silent.log();
    EXPECT_LT(r.seconds, 60) << r.err;
}

// A server that stops answering in the middle (its session processes stopped once the folder is
// reached) ends the listing within the timeout, with the message naming it.
TEST_F(SftpTest, ServerThatStopsAnsweringEndsTheListingWithinTheTimeout) {
    for (int i = 0; i < 300; ++i) write_file(media_ / ("Episode " + std::to_string(i) + ".mkv"), "");
    ScopedEnv home("HOME", home_.c_str());
    ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
    BackendOptions options;
    options.timeout_seconds = 2;
    BackendError error;
    auto backend = tarvek_cli::open_backend(server_.url(fs::canonical(media_).string()), options, error);
    ASSERT_TRUE(backend) << error.message;
    ASSERT_GT(server_.pause_sessions(), 0);
    Folder folder;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(backend->list(folder, error));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(error.status, BackendStatus::TIMEOUT) << error.message;
    EXPECT_EQ(error.message, "no answer from 127.0.0.1 within 2 seconds");
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 60);
    backend.reset();
    server_.pause_sessions(false);
}

// The host's cancel flag ends a connection under way soon, whatever the timeout.
TEST_F(SftpTest, CancelEndsAWaitSoon) {
    std::size_t descriptors = open_descriptors();
    std::unique_ptr<tarvek_cli::Backend> backend;
    BackendError error;
    std::chrono::steady_clock::time_point cancelled, ended;
    {
        SilentServer silent;
        ASSERT_NE(silent.port(), 0);
        std::atomic<bool> cancel{false};
        // The flag is set once the connection is there, as the plugin sets it when mpv quits; the
        // connection stays open and silent.
        std::thread canceller([&] {
            silent.wait_accepted_more_than(0, std::chrono::seconds(60));
            cancelled = std::chrono::steady_clock::now();
            cancel = true;
        });
        ScopedEnv home("HOME", home_.c_str());
        ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
        BackendOptions options;
        options.timeout_seconds = 60;  // the cancel, not this, ends the wait
        options.cancel = &cancel;
        backend = tarvek_cli::open_backend("sftp://someone@127.0.0.1:" + std::to_string(silent.port()) + "/m", options, error);
        ended = std::chrono::steady_clock::now();
        canceller.join();
    }
    // The connection given up leaves no descriptor open (the server's own close with it).
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_FALSE(backend);
    EXPECT_EQ(error.status, BackendStatus::CANCELLED) << error.message;
    EXPECT_LT(std::chrono::duration<double>(ended - cancelled).count(), 30);
}

#else  // !TARVEK_SFTP

// A build without the backend says so of an sftp:// URL, and reaches nothing.
TEST_F(SftpTest, BuildWithoutTheBackendSaysSo) {
    Outcome r = run({TARVEK_CLI, "browse", server_.url(fs::canonical(media_).string())});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "this build of tarvek does not reach sftp:// folders")) << r.err;
    EXPECT_FALSE(contains(server_.log(), "Accepted publickey")) << server_.log();
}

#endif  // TARVEK_SFTP

}  // namespace
