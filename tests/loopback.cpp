/*
 * Helpers for TCP on 127.0.0.1. free_port binds port 0, reads the kernel's pick and closes the
 * socket, so the port is free only at that moment; connects opens and closes one connection as a
 * readiness probe. SilentServer accepts on its own thread, storing each connection and bumping a
 * count under a mutex with a condition variable notified. Tests can therefore wait for a number of
 * connections, which stay open and unanswered until the destructor.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace loopback {

// Port 0 asks the kernel for a free port at bind.
sockaddr_in address(int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    result.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return result;
}

// 0 on any failed step; the socket never listens.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in bound = address(0);
    socklen_t size = sizeof bound;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&bound), sizeof bound) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size) == 0) {
        port = ntohs(bound.sin_port);
    }
    close(fd);
    return port;
}

// A blocking connect, so a refused connection returns false at once.
bool connects(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in bound = address(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&bound), sizeof bound) == 0;
    close(fd);
    return ok;
}

SilentServer::SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound = address(0);
    socklen_t size = sizeof bound;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&bound), size) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&bound), &size) != 0) {
        return;
    }
    port_ = ntohs(bound.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// Joined before closing so serve no longer adds connections; serve notices stopping_ within its 50
// ms poll.
SilentServer::~SilentServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (int connection : connections_) close(connection);
    if (listener_ >= 0) close(listener_);
}

void SilentServer::serve() {
    while (!stopping_) {
        pollfd wanted{listener_, POLLIN, 0};
        if (poll(&wanted, 1, 50) <= 0) continue;
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(connection);
        ++accepted_;
        changed_.notify_all();
    }
}

int SilentServer::accepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

// With count 2 it returns true when the third connection is accepted.
bool SilentServer::wait_accepted_more_than(int count, std::chrono::seconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return accepted_ > count; });
}

}  // namespace loopback
