// Sockets of 127.0.0.1 for the tests' servers: a free port to start a server on, and a server that
// takes connections and never says a word (what a NAS that hangs looks like).
#ifndef TARVEK_TESTS_LOOPBACK_H
#define TARVEK_TESTS_LOOPBACK_H

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace loopback {

// The address of 127.0.0.1 at `port`.
sockaddr_in address(int port);

// A port of 127.0.0.1 that nothing listens on just now (the kernel's choice for port 0), or 0.
int free_port();

// Whether something accepts a connection on 127.0.0.1:`port`.
bool connects(int port);

// Listens on a port of its own and accepts every connection on a thread of its own, keeping each one
// open and silent until the server is destroyed.
class SilentServer {
public:
    SilentServer();
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    ~SilentServer();

    // The port, or 0 when the server could not listen.
    int port() const { return port_; }
    // How many connections it has accepted.
    int accepted() const;
    // Waits until it has accepted more than `count` connections; false when `limit` passed first.
    bool wait_accepted_more_than(int count, std::chrono::seconds limit) const;

private:
    void serve();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int accepted_ = 0;
    std::vector<int> connections_;
    std::thread thread_;
};

}  // namespace loopback

#endif
