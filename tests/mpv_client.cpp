/*
 * Drives mpv through its JSON IPC over a Unix socket. start spawns mpv under a test guard with
 * --input-ipc-server and polls every 5 ms until the socket connects. command writes one line with
 * a fresh request_id, and read_reply buffers the socket's lines, dropping events, until the reply
 * with that id arrives. The property getters and playlist wrap command, and run executes mpv once
 * without a socket. stop asks mpv to quit, has the guard end it, closes the socket and drops
 * buffered bytes, so start can follow it again.
 */
#include "mpv_client.h"

#include "guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace mpv_test {

namespace {

// Appends `text` as a JSON string.
void append_string(std::string &json, const std::string &text) {
    // A one-string document is written out so quotes, backslashes and control characters are
    // escaped.
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *value = yyjson_mut_strncpy(doc, text.data(), text.size());
    yyjson_mut_doc_set_root(doc, value);
    std::size_t size = 0;
    // Names that are not UTF-8 are sent as they are: mpv reads the bytes of a JSON string as given.
    char *written = yyjson_mut_write(doc, YYJSON_WRITE_ALLOW_INVALID_UNICODE, &size);
    if (written) json.append(written, size);
    std::free(written);
    yyjson_mut_doc_free(doc);
}

// Text that does not parse gives an empty Doc, which callers test before use.
Doc parse(const std::string &text) {
    return Doc(yyjson_read(text.data(), text.size(), YYJSON_READ_ALLOW_INVALID_UNICODE), yyjson_doc_free);
}

// Forks a guard running mpv with `args` (guard.h); its process id, or -1.
pid_t spawn(std::vector<std::string> args, const std::string &cwd) { return test_guard::spawn({std::move(args), cwd, "", false}); }

// Ends the guard `pid` (guard.h): waits up to PATIENCE seconds for it to end by itself when `waiting`,
// then has it end mpv and the rest. Its wait status.
int end_guard(pid_t pid, bool waiting) {
    // PATIENCE is in seconds as a double and becomes milliseconds here.
    auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(Mpv::PATIENCE));
    return test_guard::stop(pid, patience, waiting);
}

}  // namespace

bool Mpv::start(const std::string &socket, const std::vector<std::string> &args, const std::string &cwd) {
    sockaddr_un address{};
    // sun_path needs room for the terminating NUL, which memcpy copies too.
    if (socket.size() >= sizeof address.sun_path) {
        error_ = "the socket's path is longer than a socket address holds: " + socket;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    std::vector<std::string> all{"mpv", "--input-ipc-server=" + socket};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = spawn(all, cwd);
    if (pid_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    // True when connected or when mpv ended, so false only on timeout; fd_ tells the two true
    // cases apart.
    bool connected = wait_until(
        [&] {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                fd_ = fd;
                return true;
            }
            close(fd);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "mpv ended before its socket came up";
                return true;
            }
            return false;
        },
        PATIENCE, 5);
    if (fd_ >= 0) return true;
    if (!connected) error_ = "mpv's socket did not come up";
    stop();
    return false;
}

// Its status is the guard's, which exits with mpv's code or 128 plus the signal; -1 when the spawn
// failed or mpv outlived PATIENCE.
int Mpv::run(const std::vector<std::string> &args) {
    std::vector<std::string> all{"mpv"};
    all.insert(all.end(), args.begin(), args.end());
    pid_t pid = spawn(all, "");
    if (pid < 0) return -1;
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, PATIENCE)) {
        end_guard(pid, false);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Bytes after the reply stay in buffer_ for the next call, and lines without a matching request_id
// are dropped. The deadline covers the whole call, with the time left recomputed before each poll.
bool Mpv::read_reply(long long id, std::string &line) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(PATIENCE);
    for (;;) {
        for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            Doc doc = parse(line);
            yyjson_val *request = doc ? yyjson_obj_get(yyjson_doc_get_root(doc.get()), "request_id") : nullptr;
            if (request && yyjson_get_sint(request) == id) return true;  // else an event, not ours
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[65536];
        ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

Doc Mpv::command(const std::vector<std::string> &args) {
    if (fd_ < 0) return Doc(nullptr, yyjson_doc_free);
    // Each command gets a new id, so a reply arriving late to a timed-out command is skipped by
    // later reads.
    long long id = next_id_++;
    std::string json = "{\"command\":[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) json += ',';
        append_string(json, args[i]);
    }
    // The newline ends the command for mpv.
    json += "],\"request_id\":" + std::to_string(id) + "}\n";
    for (std::size_t sent = 0; sent < json.size();) {
        // An mpv that has died fails the write; it never sends this process SIGPIPE.
        ssize_t n = send(fd_, json.data() + sent, json.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return Doc(nullptr, yyjson_doc_free);
        sent += static_cast<std::size_t>(n);
    }
    std::string line;
    if (!read_reply(id, line)) return Doc(nullptr, yyjson_doc_free);
    return parse(line);
}

// A missing property or a failed command gives "", and int_property -1, number_property NaN,
// flag_property false, which cannot be told apart from those values.
std::string Mpv::string_property(const std::string &name) {
    Doc reply = command({"get_property", name});
    yyjson_val *data = reply ? yyjson_obj_get(yyjson_doc_get_root(reply.get()), "data") : nullptr;
    return yyjson_is_str(data) ? std::string(yyjson_get_str(data), yyjson_get_len(data)) : std::string();
}

long long Mpv::int_property(const std::string &name) {
    Doc reply = command({"get_property", name});
    yyjson_val *data = reply ? yyjson_obj_get(yyjson_doc_get_root(reply.get()), "data") : nullptr;
    return yyjson_is_int(data) ? yyjson_get_sint(data) : -1;
}

double Mpv::number_property(const std::string &name) {
    Doc reply = command({"get_property", name});
    yyjson_val *data = reply ? yyjson_obj_get(yyjson_doc_get_root(reply.get()), "data") : nullptr;
    return yyjson_is_num(data) ? yyjson_get_num(data) : std::nan("");
}

bool Mpv::flag_property(const std::string &name) {
    Doc reply = command({"get_property", name});
    return reply && yyjson_is_true(yyjson_obj_get(yyjson_doc_get_root(reply.get()), "data"));
}

// An entry without a string filename gives ""; no data gives an empty list.
std::vector<std::string> Mpv::playlist() {
    std::vector<std::string> names;
    Doc reply = command({"get_property", "playlist"});
    yyjson_val *data = reply ? yyjson_obj_get(yyjson_doc_get_root(reply.get()), "data") : nullptr;
    std::size_t index, count;
    yyjson_val *entry;
    yyjson_arr_foreach(data, index, count, entry) {
        yyjson_val *name = yyjson_obj_get(entry, "filename");
        names.emplace_back(yyjson_get_str(name) ? std::string(yyjson_get_str(name), yyjson_get_len(name)) : "");
    }
    return names;
}

// done is checked once more at the deadline, so a condition met during the last sleep counts.
bool Mpv::wait_until(const std::function<bool()> &done, double seconds, int every_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
    }
    return true;
}

// Only when the whole quit line was sent does end_guard give mpv PATIENCE to exit by itself before
// the SIGTERM.
void Mpv::stop() {
    bool asked = false;
    if (fd_ >= 0) {
        std::string quit = "{\"command\":[\"quit\"]}\n";
        asked = send(fd_, quit.data(), quit.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(quit.size());
    }
    if (pid_ > 0) end_guard(pid_, asked);
    pid_ = -1;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buffer_.clear();
}

}  // namespace mpv_test
