/*
 * Starts OpenSSH's sshd and ssh-agent for tests, each under a guard process from guard.h, and
 * keeps the reason in error_ when one does not come up. SshdServer::start makes the host key and
 * authorized_keys in the state folder, then tries up to eight free loopback ports; start_on writes
 * a configuration for the port, spawns sshd and polls until sshd logs that it listens there and
 * the port answers with an SSH banner. The client helpers read the state folder, host key and port
 * that start leaves. SshAgent follows the same spawn-then-poll pattern on a Unix socket, and
 * pause_sessions walks the process tree below the guard.
 */
#include "sshd_server.h"

#include "loopback.h"

#include "guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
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
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace test_servers {

namespace {

// How long sshd may take to answer its first connection, or to end, on a loaded machine: a bound, not
// a time anything is expected to take.
constexpr auto PATIENCE = std::chrono::seconds(60);

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Append keeps what the file holds, otherwise it is replaced; the result is whether the flush left
// the stream good, so a file that could not be opened also gives false.
bool write_text(const std::string &path, const std::string &text, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
    return static_cast<bool>(out.flush());
}

// Only trailing newlines, carriage returns and spaces go: "ssh-ed25519 AAAA x\r\n" becomes
// "ssh-ed25519 AAAA x", so authorize adds exactly one newline.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Runs `args` with its output sent to /dev/null and waits for it; whether it ended with status 0.
bool run_quietly(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        // Exit status 127 when /dev/null or the program cannot be opened, so a missing program
        // reads as a failure like any nonzero exit.
        if (null < 0) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // A wait interrupted by a signal is retried, so the child is not taken for ended while it
    // still runs.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a server on 127.0.0.1:`port` answers a connection with an SSH banner within `deadline`.
bool answers(int port, std::chrono::steady_clock::time_point deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback::address(port);
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        std::string banner;
        char buffer[256];
        // Reads until a newline comes, the deadline passes, poll times out or fails, or the peer
        // closes; each poll waits only the time left until the shared deadline.
        while (banner.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd readable = {fd, POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            banner.append(buffer, static_cast<std::size_t>(got));
        }
        // A banner shorter than eight bytes compares unequal, so a closed or silent connection
        // counts as no answer.
        ok = banner.compare(0, 8, "SSH-2.0-") == 0;
    }
    close(fd);
    return ok;
}

// The end of the text of the file `path`, for a message.
std::string log_text_tail(const std::string &path) {
    std::string text = read_text(path);
    // Only the last 2000 bytes, where sshd's latest messages are, so a long log does not swamp the
    // test's message.
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

std::string sshd_program() {
    // The first executable of these fixed paths; "" when none is, which start reports as sshd not
    // installed.
    for (const char *path : {"/usr/sbin/sshd", "/usr/local/sbin/sshd", "/sbin/sshd"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return "";
}

}  // namespace

bool SshdServer::make_key(const std::string &path, const std::string &type) {
    // The old pair is removed first, so a key left from an earlier run does not stand in the way
    // of the new one.
    unlink(path.c_str());
    unlink((path + ".pub").c_str());
    return run_quietly({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "tarvek-test", "-f", path});
}

bool SshdServer::start(const std::string &state) {
    // Ends a server started before, so its guard is not left running when guard_ is overwritten.
    stop();
    error_.clear();
    state_ = state;
    const passwd *me = getpwuid(geteuid());
    if (!me) {
        error_ = "the user running the test has no name";
        return false;
    }
    user_ = me->pw_name;
    if (sshd_program().empty()) {
        error_ = "sshd is not installed (scripts/setup.sh installs openssh-server)";
        return false;
    }
    // Privilege separation, as the superuser: the folder that the pre-login process is shut in.
    if (geteuid() == 0 && access("/run/sshd", F_OK) != 0 && mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
        error_ = std::string("cannot make /run/sshd: ") + std::strerror(errno);
        return false;
    }
    host_key_ = state_ + "/host_ed25519";
    if (!make_key(host_key_)) {
        error_ = "ssh-keygen could not make the host key";
        return false;
    }
    // Appending nothing creates the file when missing and keeps keys already authorized in this
    // folder.
    if (!write_text(state_ + "/authorized_keys", "", true)) {
        error_ = "cannot write " + state_ + "/authorized_keys";
        return false;
    }
    // Another program may take the free port before sshd binds it: then sshd ends, and another is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int port = loopback::free_port();
        // A port of 0 is not tried; a failing start_on leaves its reason in error_, which the last
        // attempt's message keeps.
        if (port != 0 && start_on(port)) return true;
    }
    if (error_.empty()) error_ = "sshd did not start";
    return false;
}

bool SshdServer::start_on(int port) {
    std::string config = state_ + "/sshd_config";
    // Rewritten for each attempted port; ListenAddress and AddressFamily keep sshd on IPv4
    // loopback, the address answers connects to, and the sftp command is whatever set_sftp_server
    // set before this point.
    std::string text =
        "Port " + std::to_string(port) +
        "\n"
        "ListenAddress 127.0.0.1\n"
        "AddressFamily inet\n"
        "HostKey " + host_key_ +
        "\n"
        "PidFile none\n"
        "AuthorizedKeysFile " + state_ +
        "/authorized_keys\n"
        // The temporary folder is writable by all, which the strict checks refuse.
        "StrictModes no\n"
        "UsePAM no\n"
        "PubkeyAuthentication yes\n"
        "PasswordAuthentication no\n"
        "KbdInteractiveAuthentication no\n"
        "PermitRootLogin prohibit-password\n"
        "AllowTcpForwarding no\n"
        "X11Forwarding no\n"
        "UseDNS no\n"
        "MaxStartups 100\n"
        "LogLevel VERBOSE\n"
        "Subsystem sftp " + sftp_server_ + "\n";
    if (!write_text(config, text)) {
        error_ = "cannot write " + config;
        return false;
    }
    // -D keeps sshd in the foreground, so the listener is the guard's own child as pause_sessions
    // expects; -e sends its log to standard error, which the spawn writes to sshd.log.
    std::vector<std::string> args{sshd_program(), "-D", "-e", "-f", config};
    std::string log = state_ + "/sshd.log";
    // Under a guard (guard.h): the session processes, which sshd starts in sessions of their own, end
    // with it.
    pid_t pid = test_guard::spawn({args, "", log, true});
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    guard_ = pid;
    port_ = port;
    // One deadline bounds both the polling and the banner read inside answers.
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    // Ours answers once it says it listens: another server that took the port first may answer too.
    const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port) + ".";
    while (std::chrono::steady_clock::now() < deadline) {
        // Both are needed: the log line shows this sshd bound the port, the banner that it
        // actually answers.
        if (read_text(log).find(listening) != std::string::npos && answers(port, deadline)) return true;
        int status = 0;
        // The guard has ended and is reaped here, so guard_ becomes -1 and stop does not signal a
        // reaped process.
        if (waitpid(guard_, &status, WNOHANG) == guard_) {
            guard_ = -1;
            error_ = "sshd ended before it answered: " + log_text_tail(log);
            return false;
        }
        // Not listening yet: sshd is still reading its keys. Tried again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "sshd did not answer within " + std::to_string(PATIENCE.count()) + " seconds: " + log_text_tail(log);
    // sshd still runs but never answered, so its guard is stopped before the next port is tried.
    stop();
    return false;
}

void SshdServer::stop() {
    // Never started or already stopped: nothing to end, which makes repeated calls harmless.
    if (guard_ <= 0) return;
    test_guard::stop(guard_, PATIENCE);
    guard_ = -1;
}

int SshdServer::pause_sessions(bool paused) {
    if (guard_ <= 0) return 0;
    // A snapshot of process ids with their parents; processes started after it are not signalled.
    auto all = test_guard::processes_and_parents();
    // The listener is the guard's child; the sessions are the listener's descendants.
    std::vector<pid_t> listeners, sessions;
    for (const auto &[pid, parent] : all) {
        if (parent == guard_) listeners.push_back(pid);
    }
    // Level by level down the tree: with guard 100, listener 101, session 102 and its child 103,
    // the levels are [102], then [103], then empty, which ends the walk.
    std::vector<pid_t> level = listeners;
    while (!level.empty()) {
        std::vector<pid_t> next;
        for (const auto &[pid, parent] : all) {
            for (pid_t above : level) {
                if (parent == above) next.push_back(pid);
            }
        }
        sessions.insert(sessions.end(), next.begin(), next.end());
        level = next;
    }
    int signalled = 0;
    // Counts only signals that were delivered; a process that ended after the snapshot is not
    // counted.
    for (pid_t pid : sessions) signalled += kill(pid, paused ? SIGSTOP : SIGCONT) == 0;
    return signalled;
}

bool SshdServer::authorize(const std::string &key) {
    // Appended, so every key authorized stays in alongside the others.
    return write_text(state_ + "/authorized_keys", trimmed(key) + "\n", true);
}

bool SshdServer::make_client_home(const std::string &home) {
    std::string ssh = home + "/.ssh";
    // An existing .ssh folder is used as it is.
    if (mkdir(ssh.c_str(), 0700) != 0 && errno != EEXIST) {
        error_ = "cannot make " + ssh + ": " + std::strerror(errno);
        return false;
    }
    std::string key = ssh + "/id_ed25519";
    if (!make_key(key)) {
        error_ = "ssh-keygen could not make the client's key";
        return false;
    }
    // The client's new public key is let in on the server, and known_hosts is replaced with this
    // server's line alone.
    if (!authorize(read_text(key + ".pub")) || !write_text(ssh + "/known_hosts", known_hosts_line() + "\n")) {
        error_ = "cannot write the client's files in " + ssh;
        return false;
    }
    return true;
}

std::string SshdServer::known_hosts_line() const {
    // "ssh-ed25519 AAAA tarvek-test" is cut at its second space to "ssh-ed25519 AAAA"; a key with
    // no comment stays whole.
    std::string key = trimmed(read_text(host_key_ + ".pub"));
    // "TYPE BASE64 COMMENT": the comment is left out.
    std::size_t second_space = key.find(' ', key.find(' ') + 1);
    if (second_space != std::string::npos) key.resize(second_space);
    return "[127.0.0.1]:" + std::to_string(port_) + " " + key;
}

std::string SshdServer::url(const std::string &path) const {
    return "sftp://" + user_ + "@127.0.0.1:" + std::to_string(port_) + path;
}

std::string SshdServer::log() const { return read_text(state_ + "/sshd.log"); }

bool SshAgent::start(const std::string &socket) {
    stop();
    error_.clear();
    socket_ = socket;
    sockaddr_un address{};
    // sun_path must hold the path and its terminating zero, so a path as long as the field is
    // refused before any agent is started.
    if (socket.size() >= sizeof address.sun_path) {
        error_ = "the socket's path is longer than a socket address holds: " + socket;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    guard_ = test_guard::spawn({{"ssh-agent", "-D", "-a", socket}, "", "", true});
    if (guard_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    // Readiness is a successful connect, closed at once; the loop stops early when the guard ends.
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0) close(fd);
        if (connected) return true;
        int status = 0;
        if (waitpid(guard_, &status, WNOHANG) == guard_) {
            guard_ = -1;
            error_ = "ssh-agent ended before it took connections on " + socket;
            return false;
        }
        // The agent has not made its socket yet. Tried again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "ssh-agent took no connection on " + socket + " within " + std::to_string(PATIENCE.count()) + " seconds";
    stop();
    return false;
}

bool SshAgent::add(const std::string &key) {
    // SSH_AUTH_SOCK is set only in ssh-add's environment, so the test process's own is unchanged;
    // nothing is run without a running agent.
    return guard_ > 0 && run_quietly({"env", "SSH_AUTH_SOCK=" + socket_, "ssh-add", "-q", key});
}

void SshAgent::stop() {
    // As for sshd: the guard is told to end the agent and waited for, at most PATIENCE.
    if (guard_ <= 0) return;
    test_guard::stop(guard_, PATIENCE);
    guard_ = -1;
}

}  // namespace test_servers
