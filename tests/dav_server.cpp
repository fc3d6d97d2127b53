/*
 * Runs two kinds of loopback HTTP servers for tests. DavServer makes a temporary prefix folder,
 * optionally a self-signed certificate from openssl, and for each port it tries, writes an nginx
 * configuration and forks nginx into its own process group, polling until a connection succeeds.
 * stop kills that group and removes the folder, and requests() reads the access log whose line
 * format start_on sets. use_tls must come before start, since start and start_on read tls_.
 * Responder listens on a kernel-chosen port and serves on a thread, reading one whole request at a
 * time and handing the socket to the handler; its destructor raises stopping_ and writes to the
 * wake pipe so every blocking poll returns.
 */
#include "dav_server.h"

#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace dav_test {

namespace fs = std::filesystem;

namespace {

// Absolute paths, because execv below does no PATH search.
constexpr const char *NGINX = "/usr/sbin/nginx";
constexpr const char *OPENSSL = "/usr/bin/openssl";
constexpr const char *DAV_MODULE = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";

// TMPDIR when it is set and non-empty, else /tmp.
std::string temporary_folder() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Starting again on the same object first ends the earlier nginx and removes its folder.
bool DavServer::start(const std::string &root, const std::string &user, const std::string &password) {
    stop();
    error_.clear();
    // mkdtemp rewrites the six X in place, so the string then names the folder it created.
    std::string pattern = temporary_folder() + "/tarvek-dav-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error_ = pattern + ": " + std::strerror(errno);
        return false;
    }
    // Set only after mkdtemp succeeded, so stop removes only a folder made here.
    prefix_ = pattern;
    // start_on points nginx's body, proxy, fastcgi, uwsgi and scgi temporary paths here.
    fs::create_directories(fs::path(prefix_) / "temp");
    // Without a user no htpasswd is written and start_on adds no auth_basic.
    if (!user.empty()) {
        // nginx takes a password written as it is after "{PLAIN}".
        std::ofstream(fs::path(prefix_) / "htpasswd", std::ios::binary) << user << ":{PLAIN}" << password << "\n";
    }
    // The certificate is made once, before the port loop, so every start_on attempt uses the same
    // key and certificate.
    if (tls_) {
        std::string key = (fs::path(prefix_) / "key.pem").string(), cert = certificate();
        std::string log = (fs::path(prefix_) / "openssl.log").string();
        // Built before the fork so the child only calls open, dup2, execv and _exit; an
        // unencrypted RSA key and a two-day certificate whose subject and subjectAltName are the
        // IP 127.0.0.1.
        std::vector<const char *> argv = {OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                          "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                          "-keyout", key.c_str(), "-out", cert.c_str(), nullptr};
        pid_t pid = fork();
        if (pid == 0) {
            // openssl's output goes to openssl.log, which becomes error_ on failure; a log that
            // cannot be opened gives exit 127, also a failure.
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out < 0) _exit(127);
            dup2(out, 1);
            dup2(out, 2);
            execv(OPENSSL, const_cast<char *const *>(argv.data()));
            _exit(127);
        }
        int status = -1;
        // A failed fork, a failed wait, death by a signal or a nonzero exit all count as failure.
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error_ = "openssl could not make a certificate: " + read_text(log);
            return false;
        }
    }
    // The port may be taken between finding it free and nginx binding it: another is tried then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // free_port gives 0 when it found none, and that attempt is skipped.
        int port = loopback::free_port();
        if (port != 0 && start_on(port, root, !user.empty())) return true;
    }
    // Keeps the reason from the last failed start_on; the default is used only when no attempt
    // reached it.
    if (error_.empty()) error_ = "nginx did not start";
    return false;
}

// daemon off and master_process off keep nginx as the one forked process, so pid_ is nginx itself
// and waitpid sees it end. The pid file, logs and temporary paths all sit under the prefix, and
// the access log writes "METHOD URI STATUS" lines for requests().
bool DavServer::start_on(int port, const std::string &root, bool login) {
    fs::path prefix = prefix_;
    std::string temp = (prefix / "temp").string();
    std::ofstream(prefix / "nginx.conf", std::ios::binary)
        << "daemon off;\n"
           "master_process off;\n"
           "worker_processes 1;\n"
           "pid "
        << (prefix / "nginx.pid").string() << ";\n"
        << "error_log " << (prefix / "error.log").string() << " warn;\n"
        << "load_module " << DAV_MODULE << ";\n"
        << "events { worker_connections 64; }\n"
           "http {\n"
           "  log_format requests '$request_method $request_uri $status';\n"
           "  access_log "
        << (prefix / "access.log").string() << " requests;\n"
        << "  client_body_temp_path " << temp << "/body;\n"
        << "  proxy_temp_path " << temp << "/proxy;\n"
        << "  fastcgi_temp_path " << temp << "/fastcgi;\n"
        << "  uwsgi_temp_path " << temp << "/uwsgi;\n"
        << "  scgi_temp_path " << temp << "/scgi;\n"
        << "  default_type application/octet-stream;\n"
           "  server {\n"
           "    listen 127.0.0.1:"
        << port << (tls_ ? " ssl" : "") << ";\n"
        << (tls_ ? "    ssl_certificate " + certificate() + ";\n    ssl_certificate_key " +
                       (prefix / "key.pem").string() + ";\n"
                 : std::string())
        << "    root " << root << ";\n"
        << "    location / {\n"
           "      dav_ext_methods PROPFIND OPTIONS;\n"
        << (login ? "      auth_basic \"tarvek\";\n      auth_basic_user_file " + (prefix / "htpasswd").string() + ";\n"
                  : std::string())
        << "    }\n"
           "  }\n"
           "}\n";

    // -p gives nginx the prefix folder with a trailing '/', and -e sends errors logged before the
    // configuration is read to the same error.log.
    std::string conf = (prefix / "nginx.conf").string(), error_log = (prefix / "error.log").string();
    std::string output = (prefix / "output.log").string(), prefix_arg = prefix_ + "/";
    std::vector<const char *> argv = {NGINX, "-p", prefix_arg.c_str(), "-c", conf.c_str(), "-e", error_log.c_str(),
                                      nullptr};
    // Taken before the fork so the child can tell it was orphaned before its death signal was set.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // A group of its own, ended as one; and nginx dies with the test if that is killed.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died between fork and prctl would never send the death signal, so the
        // child gives up.
        if (getppid() != parent) _exit(127);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(NGINX, const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    // Called in both processes so the group exists whichever runs first; stop's kill(-pid_) relies
    // on it.
    setpgid(pid, pid);
    // Set before waiting so the stop() on timeout kills this nginx.
    pid_ = pid;
    port_ = port;
    // Ready once it takes a connection; gone if it could not start (its port taken, among others).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // nginx exits when it cannot bind, for example a port taken since free_port; this reaps
        // it, and start then tries another port.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid_ = -1;
            error_ = "nginx ended: " + read_text(prefix / "output.log") + read_text(prefix / "error.log");
            return false;
        }
        if (loopback::connects(port)) return true;
        // A poll on no descriptors is a 10 ms sleep.
        pollfd none{};
        poll(&none, 0, 10);  // between two attempts to connect
    }
    error_ = "nginx did not take connections within 60 seconds";
    stop();
    return false;
}

// Kills the whole group, then nginx itself, reaps it, and removes the folder with an error_code so
// a failed removal does not throw; port_ 0 afterwards.
void DavServer::stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (!prefix_.empty()) {
        std::error_code ignored;
        fs::remove_all(prefix_, ignored);
        prefix_.clear();
    }
    port_ = 0;
}

std::string DavServer::url(const std::string &path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::string DavServer::certificate() const { return (fs::path(prefix_) / "certificate.pem").string(); }

// Counts complete lines by their newlines; once the minute is over it returns whatever is logged,
// even fewer lines. at_least 0 returns at once, and an empty string when not started.
std::string DavServer::requests(std::size_t at_least) const {
    if (prefix_.empty()) return std::string();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::string log = read_text(fs::path(prefix_) / "access.log");
        if (static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= at_least ||
            std::chrono::steady_clock::now() > deadline) {
            return log;
        }
        pollfd none{};
        poll(&none, 0, 10);  // between two reads of the log
    }
}

// send may take only part of the data, so it loops; EINTR is retried, and zero or another error
// gives false. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool send_all(int socket, const std::string &data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// http_answer("207 Multi-Status", "<x/>") gives the status line, the XML content type,
// "Content-Length: 4", "Connection: close", a blank line, then "<x/>"; the length counts bytes.
std::string http_answer(const std::string &status, const std::string &body, const std::string &headers) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

// Port 0 lets the kernel choose, and getsockname reads the choice. On any failed step it returns
// with port_ 0 and no thread, which the destructor handles.
Responder::Responder(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback::address(0);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// The wake byte is never read, so wake_[0] stays readable and every later poll in serve or
// stay_silent returns at once. Joining before closing keeps the thread from polling a closed
// descriptor.
Responder::~Responder() {
    stopping_ = true;
    if (wake_[1] >= 0) {
        char byte = 0;
        (void)!write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) close(fd);
    }
}

std::string Responder::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Received bytes are discarded; a failed poll is retried.
void Responder::stay_silent(int socket) const {
    char buffer[4096];
    while (!stopping_) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (fds[0].revents) {
            ssize_t n = recv(socket, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EINTR)) return;  // the client has gone
        }
    }
}

// The handler runs on this thread, so the next connection is accepted only once it returns.
void Responder::serve() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents || stopping_) return;
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // The head up to its blank line, then as many bytes of body as Content-Length says.
        Request request;
        std::string data;
        char buffer[65536];
        std::size_t head_end = std::string::npos, body_size = 0;
        bool complete = false;
        while (!stopping_) {
            pollfd read_fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(read_fds, 2, -1) < 0 || read_fds[1].revents) break;
            ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            // The head is searched for once. It keeps the last header's "\r\n" but not the blank
            // line, and is lowercased so Content-Length matches in any case. 17 is the length of
            // "\r\ncontent-length:", and strtoul skips the spaces after it; no such header means a
            // body of 0.
            if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                request.head = data.substr(0, head_end + 2);
                std::string lower;
                for (char c : request.head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                std::size_t length = lower.find("\r\ncontent-length:");
                if (length != std::string::npos) body_size = std::strtoul(lower.c_str() + length + 17, nullptr, 10);
            }
            // With head_end 100 and Content-Length 5, 109 bytes are needed and the body is bytes
            // 104 to 108; bytes past it are ignored.
            if (head_end != std::string::npos && data.size() >= head_end + 4 + body_size) {
                request.body = data.substr(head_end + 4, body_size);
                complete = true;
                break;
            }
        }
        // A request cut short by the client or by stopping is neither counted nor handled. The
        // connection is closed here after the handler returns.
        if (complete) {
            ++requests_;
            handler_(connection, request);
        }
        close(connection);
    }
}

}  // namespace dav_test
