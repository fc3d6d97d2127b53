// The real mpv, started headless and driven through its JSON IPC socket: what the plugin's tests and
// the plugin's benchmark use. mpv runs under a guard process of its own: the guard leads a process
// group, adopts every process mpv leaves behind (even one started in a session of its own), and when
// mpv ends, when it is told to, or when the process that started it dies (also when CTest kills a test
// that timed out) it kills mpv and all of them before it ends itself. stop() and the destructor end it.
#ifndef TARVEK_TESTS_MPV_CLIENT_H
#define TARVEK_TESTS_MPV_CLIENT_H

#include <yyjson.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mpv_test {

using Doc = std::unique_ptr<yyjson_doc, void (*)(yyjson_doc *)>;

class Mpv {
public:
    Mpv() = default;
    Mpv(const Mpv &) = delete;
    Mpv &operator=(const Mpv &) = delete;
    ~Mpv() { stop(); }

    // How long a wait for something mpv is expected to do may last before it counts as never: a bound
    // for a player that is merely slow (a loaded machine), not a time anything is expected to take.
    static constexpr double PATIENCE = 90;

    // Starts `mpv` with `args` after --input-ipc-server=`socket`, in the working folder `cwd` (or this
    // process's), standard input read from /dev/null, and connects to the socket. False (with the
    // reason in error()) when mpv ends first or its socket is not there within PATIENCE seconds.
    bool start(const std::string &socket, const std::vector<std::string> &args, const std::string &cwd = "");

    // Runs `mpv` with `args` under a guard to its end, as start() does but without a socket; its exit
    // status, or -1 when it could not be started or was still running after PATIENCE seconds (then
    // it is killed).
    static int run(const std::vector<std::string> &args);

    // Runs a command (its arguments as JSON strings) and gives back the reply document, or a null
    // document when the connection failed. The reply's "error" is "success" when it worked.
    Doc command(const std::vector<std::string> &args);

    // A property's value as a string (strings only; "" when it has none), an integer (-1 when
    // none), a number (NaN when none), a flag (false when none), or the list of the playlist's file
    // names in order.
    std::string string_property(const std::string &name);
    long long int_property(const std::string &name);
    double number_property(const std::string &name);
    bool flag_property(const std::string &name);
    std::vector<std::string> playlist();

    // Calls `done` every `every_ms` milliseconds until it returns true or `seconds` have passed;
    // its last answer.
    static bool wait_until(const std::function<bool()> &done, double seconds = PATIENCE, int every_ms = 20);

    // Asks mpv to quit and waits for it to end (at most PATIENCE seconds), then has the guard kill
    // whatever is left of it and its children. Idempotent.
    void stop();

    // The guard's process id (the process group of mpv and its children), or -1.
    pid_t guard() const { return pid_; }

    const std::string &error() const { return error_; }

private:
    bool read_reply(long long id, std::string &line);

    pid_t pid_ = -1;
    int fd_ = -1;
    long long next_id_ = 1;
    std::string buffer_;
    std::string error_;
};

}  // namespace mpv_test

#endif
