// Running the built command-line host from its tests: in a temporary folder of the test's own, with
// its standard streams as a test needs them (files, /dev/full, a pipe whose reader is gone, a
// pseudo-terminal of a fixed size), and what it printed and how it ended.
#ifndef TARVEK_TESTS_CLI_SUPPORT_H
#define TARVEK_TESTS_CLI_SUPPORT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace cli_test {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;  // the exit status, or -1 when the program died of a signal
    int signal = 0;   // the signal it died of, or 0
    std::string out;  // standard output (with a terminal: everything the terminal received)
    std::string err;
    long max_rss_kib = 0;  // the peak resident memory, in KiB
};

// How the program's standard streams and environment are set up.
struct Streams {
    std::string input;                                    // its standard input
    std::string stdout_path;                              // a file to write to instead of a capture
    std::string cwd;                                      // the folder it starts in, if not this one
    bool closed_pipe = false;                             // standard output: a pipe whose reader is gone
    bool ignore_sigpipe = false;                          // started with SIGPIPE ignored
    std::vector<int> ignored;                             // other signals it starts with ignored
    std::vector<std::pair<std::string, std::string>> env;  // variables set for it
    std::string terminal_input;                           // typed into its terminal (run_in_terminal)
    rlim_t address_space = 0;                             // a limit of its address space, if not 0
    // Another user to run it as (see CliTest::as_nobody), with no supplementary groups, and the
    // program that user runs: a copy it can reach.
    bool other_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string program;  // the program to run, if not the built one
};

// fork(), for a test process that runs no threads of its own. Under an emulator the fork system
// call is made directly: qemu-i386 7.2 spins for ever in the child of glibc's fork wrapper (the fork
// system call alone is fine).
inline pid_t new_process() {
#if defined(TARVEK_CLI_EMULATOR) && defined(SYS_fork)
    return static_cast<pid_t>(syscall(SYS_fork));
#else
    return fork();
#endif
}

// The folder for temporary files that the environment names (TMPDIR), /tmp when it names none.
inline std::string temporary_folder() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A state folder of the test process's own (XDG_STATE_HOME), made before the first test and removed
// after the last, so that no run of the program reads or writes the state of the real home.
class StateHome : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = temporary_folder() + "/tarvek-state-home-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
        folder_ = pattern;
        setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
};
inline ::testing::Environment *const state_home = ::testing::AddGlobalTestEnvironment(new StateHome);

// The arguments that start the program `program`: through the emulator on a cross build (the
// TARVEK_CLI_EMULATOR command, its words separated by spaces), else the program itself.
inline std::vector<std::string> command_line(const std::string &program) {
    std::vector<std::string> words;
#if defined(TARVEK_CLI_EMULATOR)
    std::string emulator = TARVEK_CLI_EMULATOR;
    for (std::size_t start = 0, end; start < emulator.size(); start = end + 1) {
        end = std::min(emulator.find(' ', start), emulator.size());
        if (end > start) words.push_back(emulator.substr(start, end - start));
    }
#endif
    words.push_back(program);
    return words;
}

inline std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines of a text that contain `part`.
inline int lines_with(const std::string &text, const std::string &part) {
    int count = 0;
    for (const std::string &line : lines_of(text)) count += contains(line, part);
    return count;
}

// The width of a UTF-8 text in terminal columns, by the C library's wcwidth under C.UTF-8.
inline std::size_t display_width(const std::string &text) {
    static const bool locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    EXPECT_TRUE(locale) << "C.UTF-8 is needed to measure display widths";
    std::mbstate_t state{};
    std::size_t width = 0, i = 0;
    while (i < text.size()) {
        wchar_t wide;
        std::size_t n = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
        if (n == 0 || n > text.size() - i) {
            state = {};
            ++width;
            ++i;
            continue;
        }
        int w = wcwidth(wide);
        width += w < 0 ? 1 : static_cast<std::size_t>(w);
        i += n;
    }
    return width;
}

// A test with a temporary folder of its own: `dir_` (root_/folder) for the fixture folder, root_
// for the program's input and output files.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = temporary_folder() + "/tarvek-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
        root_ = pattern;
        dir_ = root_ / "folder";
        fs::create_directory(dir_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Files (and folders, for names ending in '/') in the fixture folder.
    void make(const std::vector<std::string> &names) { make_in(dir_, names); }
    static void make_in(const fs::path &dir, const std::vector<std::string> &names) {
        for (const std::string &name : names) {
            if (name.back() == '/') {
                fs::create_directories(dir / name.substr(0, name.size() - 1));
            } else {
                write_file(dir / name, "");
            }
        }
    }

    Outcome run(const std::vector<std::string> &args, const std::string &input = "") {
        Streams streams;
        streams.input = input;
        return run_with(args, streams);
    }

    // Runs the program with `args`, its streams and environment as `streams` says.
    Outcome run_with(const std::vector<std::string> &args, const Streams &streams) {
        fs::path in = root_ / "stdin", out = root_ / "stdout", err = root_ / "stderr";
        write_file(in, streams.input);
        int pipe_fds[2] = {-1, -1};
        if (streams.closed_pipe) {
            EXPECT_EQ(pipe(pipe_fds), 0);
            close(pipe_fds[0]);  // the reader is gone before the program starts
        }
        pid_t pid = new_process();
        if (pid == 0) {
            int in_fd = open(in.c_str(), O_RDONLY);
            int out_fd = streams.closed_pipe            ? pipe_fds[1]
                         : !streams.stdout_path.empty() ? open(streams.stdout_path.c_str(), O_WRONLY)
                                                      : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
            dup2(in_fd, 0);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            exec(args, streams);
        }
        if (streams.closed_pipe) close(pipe_fds[1]);
        Outcome outcome = wait_for(pid);
        if (streams.stdout_path.empty() && !streams.closed_pipe) outcome.out = read_file(out);
        outcome.err = read_file(err);
        return outcome;
    }

    // The program started on a pseudo-terminal (start_in_terminal), until finish_in_terminal reads
    // what the terminal received and waits for the program's end. Left unfinished (a failed
    // assertion), it is killed with the processes of its session and reaped.
    class Terminal {
    public:
        Terminal() = default;
        Terminal(const Terminal &) = delete;
        Terminal &operator=(const Terminal &) = delete;
        ~Terminal() {
            if (pid > 0) {
                kill(-pid, SIGKILL);
                kill(pid, SIGKILL);
                wait_for(pid);
            }
            if (master >= 0) close(master);
            if (slave >= 0) close(slave);
        }
        pid_t pid = -1;
        int master = -1;
        int slave = -1;  // kept open by a terminal whose output is stopped (see stopped())
        fs::path out;
        bool stdout_to_file = false;

        // Types `text` into the terminal.
        void type(const std::string &text) {
            EXPECT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
        // Whether the terminal's output is stopped (by a Ctrl-S typed into it): nothing can be
        // written to it then.
        bool stopped() const {
            pollfd writable = {slave, POLLOUT, 0};
            return poll(&writable, 1, 0) == 0;
        }
    };

    // Starts the program on a pseudo-terminal of `columns` by 24 columns and rows. Its standard input
    // and error are the terminal, and so is its standard output unless `stdout_to_file`, which sends
    // it to a file. With `stop_output` the terminal's output is stopped first, as by a Ctrl-S, so
    // that the program's first write to it waits for a Ctrl-Q.
    void start_in_terminal(Terminal &terminal, const std::vector<std::string> &args, unsigned short columns,
                           const Streams &streams = {}, bool stdout_to_file = false, bool stop_output = false) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        terminal.master = master;
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        std::string slave_name = ptsname(master);
        int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        terminal.slave = slave;
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = columns;
        ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
        if (stop_output) {
            termios modes;
            ASSERT_EQ(tcgetattr(slave, &modes), 0);
            modes.c_iflag |= IXON;
            ASSERT_EQ(tcsetattr(slave, TCSANOW, &modes), 0);
            terminal.type("\x13");
            // The terminal reads what is typed into it on its own time.
            for (int waited = 0; !terminal.stopped() && waited < 60000; waited += 10) usleep(10000);
            ASSERT_TRUE(terminal.stopped()) << "a Ctrl-S did not stop the terminal's output";
        }
        terminal.out = root_ / "stdout";
        terminal.stdout_to_file = stdout_to_file;
        fs::path out = terminal.out;
        pid_t pid = new_process();
        if (pid == 0) {
            setsid();
            close(master);
            int out_fd = stdout_to_file ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : slave;
            if (out_fd < 0) _exit(126);
            dup2(slave, 0);
            dup2(out_fd, 1);
            dup2(slave, 2);
            exec(args, streams);
        }
        terminal.pid = pid;
        if (!stop_output) {
            close(slave);
            terminal.slave = -1;
        }
    }

    // Reads what the terminal receives until the program and its terminal are gone, and waits for
    // the program's end. What the terminal received is `out`, with the terminal's "\r\n" read as
    // "\n"; the text of standard output sent to a file goes to *file_out.
    static Outcome finish_in_terminal(Terminal &terminal, std::string *file_out = nullptr) {
        if (terminal.slave >= 0) {
            close(terminal.slave);
            terminal.slave = -1;
        }
        std::string received;
        char buffer[4096];
        for (;;) {
            ssize_t got = read(terminal.master, buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // EIO: the program and its terminal are gone
            }
        }
        close(terminal.master);
        terminal.master = -1;
        Outcome outcome = wait_for(terminal.pid);
        terminal.pid = -1;
        for (std::size_t at; (at = received.find("\r\n")) != std::string::npos;) received.replace(at, 2, "\n");
        outcome.out = received;
        if (file_out) *file_out = read_file(terminal.out);
        return outcome;
    }

    // Runs the program on a pseudo-terminal (start_in_terminal), types streams.terminal_input into
    // it, and returns what finish_in_terminal gives.
    Outcome run_in_terminal(const std::vector<std::string> &args, unsigned short columns, const Streams &streams = {},
                            bool stdout_to_file = false, std::string *file_out = nullptr) {
        Terminal terminal;
        start_in_terminal(terminal, args, columns, streams, stdout_to_file);
        if (terminal.pid < 0) return Outcome{};
        if (!streams.terminal_input.empty()) terminal.type(streams.terminal_input);
        return finish_in_terminal(terminal, file_out);
    }

    fs::path root_;
    fs::path dir_;

private:
    [[noreturn]] static void exec(const std::vector<std::string> &args, const Streams &streams) {
        signal(SIGPIPE, streams.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        // A program that waits for more input than it should ends within this time instead of the test.
        alarm(60);
        // One folder at a time, so that a folder deeper than the system's path limit can be entered.
        if (!streams.cwd.empty()) {
            if (streams.cwd[0] == '/' && chdir("/") != 0) _exit(126);
            for (std::size_t start = 0, end; start < streams.cwd.size(); start = end + 1) {
                end = std::min(streams.cwd.find('/', start), streams.cwd.size());
                std::string part = streams.cwd.substr(start, end - start);
                if (!part.empty() && chdir(part.c_str()) != 0) _exit(126);
            }
        }
        if (streams.address_space != 0) {
            struct rlimit limit = {streams.address_space, streams.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        for (int signal_number : streams.ignored) signal(signal_number, SIG_IGN);
        if (streams.other_user && !become(streams.uid, streams.gid)) _exit(126);
        for (const auto &[name, value] : streams.env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> words = command_line(streams.program.empty() ? TARVEK_CLI : streams.program);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }

    // Becomes the user `uid` of group `gid` alone: no supplementary group of the caller's stays.
    static bool become(uid_t uid, gid_t gid) { return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0; }

protected:
    // Sets `streams` up to run the program as the user nobody, who can read none of the test's
    // files unless they are made readable, or says why the machine cannot (the text for
    // GTEST_SKIP). Run by the superuser, the program is a copy in a folder of its own that nobody
    // can reach (the build folder may be under a folder only its owner can enter), with the
    // libraries it loads that nobody could not read beside it; `reachable` are the paths that
    // nobody must reach for the test (each checked as nobody). Anyone else runs the program as
    // themselves: they are not the superuser, whom no permission stops.
    std::string as_nobody(Streams &streams, const std::vector<fs::path> &reachable) {
        if (geteuid() != 0) return "";
        const passwd *user = getpwnam("nobody");
        if (!user) return "the test runs the program as the user nobody, and this machine has no such user";
        streams.other_user = true;
        streams.uid = user->pw_uid;
        streams.gid = user->pw_gid;
        const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
        fs::path bin = root_ / "bin";
        fs::create_directories(bin);
        fs::permissions(root_, readable);
        fs::permissions(bin, readable);
        streams.program = (bin / "tarvek").string();
        fs::copy_file(TARVEK_CLI, streams.program, fs::copy_options::overwrite_existing);
        fs::permissions(streams.program, readable);
        // The libraries the dynamic loader finds for the program, as ldd lists them.
        std::vector<std::string> libraries;
        std::string trace = "LD_TRACE_LOADED_OBJECTS=1 '" + std::string(TARVEK_CLI) + "' 2>/dev/null";
        if (FILE *pipe = popen(trace.c_str(), "r")) {
            char line[4096];
            while (std::fgets(line, sizeof line, pipe)) {
                std::string text = line;
                std::size_t arrow = text.find("=> /");
                if (arrow == std::string::npos) continue;
                std::size_t end = text.find(" (", arrow);
                libraries.push_back(text.substr(arrow + 3, end == std::string::npos ? std::string::npos : end - arrow - 3));
            }
            pclose(pipe);
        }
        bool copied = false;
        for (const std::string &library : libraries) {
            if (unreachable(streams, {library}) != 0) {
                fs::path copy = bin / fs::path(library).filename();
                fs::copy_file(library, copy, fs::copy_options::overwrite_existing);
                fs::permissions(copy, readable);
                copied = true;
            }
        }
        if (copied) streams.env.emplace_back("LD_LIBRARY_PATH", bin.string());
        std::vector<fs::path> paths = reachable;
        paths.push_back(streams.program);
        int missing = unreachable(streams, paths);
        if (missing < 0) return "the test runs the program as the user nobody, and this process cannot become another user";
        if (missing > 0) {
            return "the test runs the program as the user nobody, who cannot reach " +
                   paths[static_cast<std::size_t>(missing - 1)].string() + " (set TMPDIR to a folder that every user can enter)";
        }
        return "";
    }

private:
    // Which of `paths` the user of `streams` cannot read: 0 when it can read them all, the position
    // of the first it cannot plus one, -1 when this process cannot become that user.
    static int unreachable(const Streams &streams, const std::vector<fs::path> &paths) {
        pid_t pid = new_process();
        if (pid == 0) {
            if (!become(streams.uid, streams.gid)) _exit(255);
            for (std::size_t i = 0; i < paths.size() && i < 250; ++i) {
                if (access(paths[i].c_str(), R_OK) != 0) _exit(static_cast<int>(i + 1));
            }
            _exit(0);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        return code == 255 ? -1 : code;
    }

    static Outcome wait_for(pid_t pid) {
        Outcome outcome;
        int status = 0;
        struct rusage usage = {};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        outcome.max_rss_kib = usage.ru_maxrss;
        if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
        return outcome;
    }
};

}  // namespace cli_test

#endif
