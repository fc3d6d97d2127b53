// WebDAV servers for the tests, on 127.0.0.1 only, each on a free port of its own:
//  - DavServer: nginx with its WebDAV module (PROPFIND, OPTIONS), run as the user that runs the test
//    from a temporary folder of its own (under TMPDIR) that holds its configuration, logs and
//    temporary files, serving a folder the test made, optionally behind a Basic login.
//  - Responder: a small server in a thread of the test that hands every request to the test's own
//    function, for answers no real server gives (crafted XML, a login asked for, silence).
// Both stop on every way out: the destructor ends nginx's process group (and nginx dies with the test
// process if that is killed) or the thread.
#ifndef TARVEK_TESTS_DAV_SERVER_H
#define TARVEK_TESTS_DAV_SERVER_H

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace dav_test {

class DavServer {
public:
    DavServer() = default;
    DavServer(const DavServer &) = delete;
    DavServer &operator=(const DavServer &) = delete;
    ~DavServer() { stop(); }

    // Starts nginx serving the folder `root`; with a user, every request must log in as `user` with
    // `password` (Basic). Waits until it takes connections. False, with the reason in error(), when it
    // could not start.
    bool start(const std::string &root, const std::string &user = "", const std::string &password = "");
    // Ends nginx and what it started, and removes its temporary folder.
    void stop();
    // Before start: serve https with a certificate made for 127.0.0.1 and signed by itself, which no
    // client trusts unless given it (certificate()).
    void use_tls() { tls_ = true; }
    std::string certificate() const;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" (https with TLS) followed by `path` (which starts with '/', percent-encoded as needed).
    std::string url(const std::string &path = "/") const;
    // The requests nginx logged so far, one line each: "METHOD PATH STATUS". nginx logs a request
    // once it has answered it: with `at_least`, waits (a minute at most) until that many are logged.
    std::string requests(std::size_t at_least = 0) const;
    const std::string &error() const { return error_; }

private:
    bool start_on(int port, const std::string &root, bool login);

    pid_t pid_ = -1;
    int port_ = 0;
    bool tls_ = false;
    std::string prefix_;  // nginx's temporary folder
    std::string error_;
};

// One request as the responder read it: the request line and headers, and the body.
struct Request {
    std::string head;
    std::string body;
};

// A server in a thread of the test, on 127.0.0.1, that reads each request and calls the handler with
// the connection's socket, which it answers through (send_all) or leaves silent (stay_silent). One
// connection is served at a time. A handler that waits must return soon once stopping() is true.
class Responder {
public:
    using Handler = std::function<void(int socket, const Request &request)>;

    explicit Responder(Handler handler);
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;
    ~Responder();

    int port() const { return port_; }
    std::string url(const std::string &path = "/") const;
    // The number of requests read so far.
    int requests() const { return requests_.load(); }
    bool stopping() const { return stopping_.load(); }
    // Blocks a handler until the client closes the connection or the responder stops: a server that
    // accepts and never answers.
    void stay_silent(int socket) const;

private:
    void serve();

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written to when the responder stops
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Writes all of `data` to the socket; false when the peer has gone.
bool send_all(int socket, const std::string &data);

// An HTTP/1.1 answer with `status` ("207 Multi-Status"), the body and its length, and the connection
// closed after it; `headers` are extra header lines, each ending in "\r\n".
std::string http_answer(const std::string &status, const std::string &body, const std::string &headers = "");

}  // namespace dav_test

#endif
