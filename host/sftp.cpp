// The SFTP backend: a folder on an SSH server, reached with libssh, its URL parsed by libcurl's URL API.
//
// The connection is made once per folder opened and shared by its subfolders. It is bounded in time by
// a watchdog of its own: libssh's blocking SFTP calls wait for ever for a server that has gone silent,
// so when the time bound passes (or the host cancels) the watchdog shuts the socket down, which ends
// whatever libssh is waiting for, and the failure is reported as the timeout (or the cancel) it was.
#include "network.h"

#include <curl/curl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace tarvek_cli {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the host's cancel flag.
constexpr auto CANCEL_CHECK = std::chrono::milliseconds(100);

// A part of a parsed URL, or empty when it has none.
std::string url_part(CURLU *url, CURLUPart part, unsigned flags = 0) {
    char *text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::string();
    std::string value = text;
    curl_free(text);
    return value;
}

// A user or password in a URL handed to the player. Its sftp protocol decodes nothing, so the text
// goes as it is; one that holds what would end the part early ('/', '?', '#', a control character, a
// user's ':') is percent-encoded instead, which the player cannot log in with but which names no other
// server or file.
std::string userinfo_part(const std::string &text, bool user) {
    bool plain = text.find_first_of(user ? "/?#:" : "/?#") == std::string::npos;
    for (unsigned char c : text) plain = plain && c >= 0x20 && c != 0x7f;
    if (plain) return text;
    std::string encoded;
    char *escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    if (escaped) {
        encoded = escaped;
        curl_free(escaped);
    }
    return encoded;
}

// Ends a wait when its time is up or the host cancels it, by shutting the connection's socket down:
// libssh's calls then fail at once, and why() tells what ended them.
class Watchdog {
public:
    Watchdog(int fd, Clock::time_point deadline, const std::atomic<bool> *cancel)
        : fd_(fd), cancel_(cancel), deadline_(deadline) {
        thread_ = std::thread([this] { watch(); });
    }
    Watchdog(int fd, int seconds, const std::atomic<bool> *cancel)
        : Watchdog(fd, Clock::now() + std::chrono::seconds(seconds), cancel) {}
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // OK while the wait goes on; TIMEOUT or CANCELLED once it has ended it.
    BackendStatus why() const { return why_.load(); }
    // Whether the time is up or the host cancelled, whether or not the socket was shut down yet.
    BackendStatus due() const {
        if (cancel_ && cancel_->load()) return BackendStatus::CANCELLED;
        if (Clock::now() >= deadline_) return BackendStatus::TIMEOUT;
        return why();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            BackendStatus status = due();
            if (status != BackendStatus::OK) {
                why_ = status;
                shutdown(fd_, SHUT_RDWR);
                return;
            }
            auto next = std::min(deadline_, Clock::now() + CANCEL_CHECK);
            wake_.wait_until(lock, next);
        }
    }

    int fd_;
    const std::atomic<bool> *cancel_;
    Clock::time_point deadline_;
    std::atomic<BackendStatus> why_{BackendStatus::OK};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// A descriptor that closes itself unless handed over.
struct Socket {
    int fd = -1;
    Socket() = default;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    int release() {
        int value = fd;
        fd = -1;
        return value;
    }
};

// Connects a TCP socket to `host`:`port` (left non-blocking, as libssh uses it) before `deadline`,
// looking at `cancel` while it waits. -1 with `error` set when it cannot.
int connect_tcp(const std::string &host, int port, Clock::time_point deadline, int seconds,
                const std::atomic<bool> *cancel, BackendError &error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::string service = std::to_string(port);
    if (int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
        set_error(error, BackendStatus::NETWORK, "cannot find the server " + host + ": " + gai_strerror(status));
        return -1;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, freeaddrinfo);
    int last_error = 0;
    for (addrinfo *at = found; at; at = at->ai_next) {
        Socket socket_fd;
        socket_fd.fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (socket_fd.fd < 0) {
            last_error = errno;
            continue;
        }
        if (connect(socket_fd.fd, at->ai_addr, at->ai_addrlen) == 0) return socket_fd.release();
        if (errno != EINPROGRESS) {
            last_error = errno;
            continue;
        }
        for (;;) {
            if (cancel && cancel->load()) {
                set_error(error, BackendStatus::CANCELLED, "cancelled while connecting to " + host);
                return -1;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                set_error(error, BackendStatus::TIMEOUT,
                          "no answer from " + host + " within " + seconds_text(seconds));
                return -1;
            }
            pollfd writable = {socket_fd.fd, POLLOUT, 0};
            int ready = poll(&writable, 1, static_cast<int>(std::min<long long>(left.count(), CANCEL_CHECK.count())));
            if (ready < 0 && errno != EINTR) {
                last_error = errno;
                break;
            }
            if (ready <= 0) continue;
            int socket_error = 0;
            socklen_t size = sizeof socket_error;
            getsockopt(socket_fd.fd, SOL_SOCKET, SO_ERROR, &socket_error, &size);
            if (socket_error == 0) return socket_fd.release();
            last_error = socket_error;
            break;
        }
    }
    set_error(error, BackendStatus::NETWORK,
              "cannot connect to " + host + " port " + service + ": " +
                  std::strerror(last_error ? last_error : ECONNREFUSED));
    return -1;
}

// The status and words of an SFTP failure, as the server's status code gives them.
BackendStatus sftp_status(int code) {
    switch (code) {
        case SSH_FX_NO_SUCH_FILE:
        case SSH_FX_NO_SUCH_PATH: return BackendStatus::NOT_FOUND;
        case SSH_FX_PERMISSION_DENIED: return BackendStatus::DENIED;
        case SSH_FX_NO_CONNECTION:
        case SSH_FX_CONNECTION_LOST: return BackendStatus::NETWORK;
        case SSH_FX_BAD_MESSAGE: return BackendStatus::PROTOCOL;
        default: return BackendStatus::FAILED;
    }
}

const char *sftp_words(int code) {
    switch (code) {
        case SSH_FX_NO_SUCH_FILE:
        case SSH_FX_NO_SUCH_PATH: return "no such file or folder";
        case SSH_FX_PERMISSION_DENIED: return "permission denied";
        case SSH_FX_NO_CONNECTION:
        case SSH_FX_CONNECTION_LOST: return "the connection was lost";
        case SSH_FX_BAD_MESSAGE: return "the server sent what cannot be read";
        case SSH_FX_OP_UNSUPPORTED: return "the server does not support this";
        default: return "the server reported a failure";
    }
}

struct AttributesFree {
    void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesFree>;

// An SSH connection with its SFTP session, shared by a folder and the subfolders reached from it.
struct Connection {
    ssh_session ssh = nullptr;
    sftp_session sftp = nullptr;
    // The connection's socket, which libssh reads and writes but leaves open (it was handed over with
    // SSH_OPTIONS_FD), and a descriptor of it for the watchdogs that names it until the connection
    // ends, whatever libssh does with its own.
    int socket_fd = -1;
    int fd = -1;
    std::string host_shown;  // the host as the user typed it, for messages
    // "sftp://user@host:port" as the player reaches the server, with the URL's password only when the
    // login needed it.
    std::string url_base;
    std::string shown_base;  // "sftp://user@host:port" as the user typed it, without the password

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() {
        if (sftp) sftp_free(sftp);
        if (ssh) {
            ssh_disconnect(ssh);
            ssh_free(ssh);
        }
        // The socket is closed unless libssh closed it already (then its number may name another file).
        struct stat socket_info, own_info;
        if (socket_fd >= 0 && fd >= 0 && fstat(socket_fd, &socket_info) == 0 && fstat(fd, &own_info) == 0 &&
            socket_info.st_dev == own_info.st_dev && socket_info.st_ino == own_info.st_ino) {
            close(socket_fd);
        }
        if (fd >= 0) close(fd);
    }

    // The error of a failed call, made while `watchdog` watched: the timeout or the cancel that ended
    // it, or what the server said, after `what` failed when it is given (the folder, which the host
    // names itself, is not named).
    void failed(const Watchdog &watchdog, const std::string &what, int seconds, BackendError &error) const {
        // libssh's own bound may end a call at about the same time as the watchdog's.
        BackendStatus why = watchdog.due();
        if (why == BackendStatus::TIMEOUT) {
            set_error(error, why,
                      "no answer from " + host_shown + " within " + seconds_text(seconds));
        } else if (why == BackendStatus::CANCELLED) {
            set_error(error, why, "cancelled while waiting for " + host_shown);
        } else if (sftp && sftp_get_error(sftp) != SSH_FX_OK) {
            int code = sftp_get_error(sftp);
            set_error(error, sftp_status(code), (what.empty() ? "" : what + ": ") + sftp_words(code));
        } else {
            set_error(error, BackendStatus::NETWORK, (what.empty() ? "" : what + ": ") + ssh_get_error(ssh));
        }
    }
};

// The user's ~/.ssh: from HOME, as the rest of the host layer finds the user's files (libssh would
// take the home of the password database).
std::string ssh_folder() {
    const char *home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.ssh";
    return std::string();
}

std::string fingerprint_of(ssh_session ssh) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(ssh, &key) != SSH_OK) return std::string();
    unsigned char *hash = nullptr;
    std::size_t size = 0;
    std::string text;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &size) == SSH_OK) {
        char *shown = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, size);
        if (shown) {
            text = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " key " + shown;
            ssh_string_free_char(shown);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return text;
}

// Checks the server's host key against ~/.ssh/known_hosts (and the system's): never trusted when it is
// not there, never written there.
bool check_host_key(Connection &connection, const std::string &known_as, BackendError &error) {
    std::string key = fingerprint_of(connection.ssh);
    std::string offered = key.empty() ? std::string() : " (it offers the " + key + ")";
    switch (ssh_session_is_known_server(connection.ssh)) {
        case SSH_KNOWN_HOSTS_OK: return true;
        case SSH_KNOWN_HOSTS_CHANGED:
            set_error(error, BackendStatus::HOST_KEY,
                      "WARNING: the host key of " + known_as + " has CHANGED from the one in ~/.ssh/known_hosts" +
                          offered +
                          ". Someone may be intercepting the connection; the folder is refused. If the server's key "
                          "was changed on purpose, check the new key with its administrator, remove the old one with "
                          "ssh-keygen -R and add the new one");
            return false;
        case SSH_KNOWN_HOSTS_OTHER:
            set_error(error, BackendStatus::HOST_KEY,
                      "WARNING: " + known_as + " offers a host key of another type than the one in ~/.ssh/known_hosts" +
                          offered +
                          "; the folder is refused. Someone may be intercepting the connection: check the key with the "
                          "server's administrator before adding it");
            return false;
        case SSH_KNOWN_HOSTS_UNKNOWN:
        case SSH_KNOWN_HOSTS_NOT_FOUND:
            set_error(error, BackendStatus::HOST_KEY,
                      "the host key of " + known_as + " is not in ~/.ssh/known_hosts" + offered +
                          "; check the key and add it with ssh-keyscan or by logging in once with ssh");
            return false;
        case SSH_KNOWN_HOSTS_ERROR:
        default:
            set_error(error, BackendStatus::HOST_KEY,
                      "cannot check the host key of " + known_as + ": " + ssh_get_error(connection.ssh));
            return false;
    }
}

// Answers every question of a keyboard-interactive login that does not echo with the password.
int login_interactive(ssh_session ssh, const std::string &password) {
    int status = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    for (int rounds = 0; status == SSH_AUTH_INFO && rounds < 8; ++rounds) {
        int prompts = ssh_userauth_kbdint_getnprompts(ssh);
        for (int i = 0; i < prompts; ++i) {
            char echo = 1;
            ssh_userauth_kbdint_getprompt(ssh, static_cast<unsigned>(i), &echo);
            if (echo) return SSH_AUTH_DENIED;
            if (ssh_userauth_kbdint_setanswer(ssh, static_cast<unsigned>(i), password.c_str()) < 0) return SSH_AUTH_ERROR;
        }
        status = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    }
    return status;
}

class SftpBackend final : public Backend {
public:
    SftpBackend(std::shared_ptr<Connection> connection, Location location, const BackendOptions &options)
        : connection_(std::move(connection)), options_(options) {
        location_ = std::move(location);
    }

    bool list(Folder &folder, BackendError &error, ListingProgress *progress) override;

    std::string child(std::string_view name) const override { return url_of(child_path(name)); }

    std::unique_ptr<Backend> subfolder(std::string_view name, BackendError &error) const override;

    // Checks that the folder is one, before `deadline`.
    bool check_folder(Clock::time_point deadline, BackendError &error);

private:
    std::string child_path(std::string_view name) const {
        std::string path = location_.path;
        if (path.back() != '/') path += '/';
        path.append(name);
        return path;
    }
    std::string url_of(const std::string &path) const { return connection_->url_base + path; }

    std::shared_ptr<Connection> connection_;
    BackendOptions options_;
};

bool SftpBackend::check_folder(Clock::time_point deadline, BackendError &error) {
    Watchdog watchdog(connection_->fd, deadline, options_.cancel);
    Attributes attributes(sftp_stat(connection_->sftp, location_.path.c_str()));
    if (!attributes) {
        connection_->failed(watchdog, "", options_.timeout_seconds, error);
        if (error.status == BackendStatus::NOT_FOUND) error.message = "no such folder on the server";
        return false;
    }
    if (attributes->type != SSH_FILEXFER_TYPE_DIRECTORY) {
        set_error(error, BackendStatus::NOT_A_FOLDER, "it names a file, not a folder");
        return false;
    }
    return true;
}

bool SftpBackend::list(Folder &folder, BackendError &error, ListingProgress *progress) {
    Connection &connection = *connection_;
    Watchdog watchdog(connection.fd, options_.timeout_seconds, options_.cancel);
    sftp_dir dir = sftp_opendir(connection.sftp, location_.path.c_str());
    if (!dir) {
        connection.failed(watchdog, "", options_.timeout_seconds, error);
        return false;
    }
    std::size_t read = 0;
    bool ok = true;
    // One pass of READDIR requests, each answered with a batch of entries and their attributes; a
    // link alone costs a request of its own, to tell a folder from a file.
    for (;;) {
        if (watchdog.due() != BackendStatus::OK) {
            ok = false;
            break;
        }
        Attributes entry(sftp_readdir(connection.sftp, dir));
        if (!entry) {
            ok = sftp_dir_eof(dir) && watchdog.why() == BackendStatus::OK;
            break;
        }
        if ((++read & 255) == 0 && progress) progress->entries(read);
        std::string_view name = entry->name ? entry->name : "";
        if (name == "." || name == "..") continue;
        if (!server_name_usable(name)) {
            folder.leave_out(std::string(name));
            continue;
        }
        bool has_permissions = (entry->flags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0;
        EntryType type = TYPE_FILE;
        if (entry->type == SSH_FILEXFER_TYPE_DIRECTORY) {
            type = TYPE_FOLDER;
        } else if (has_permissions) {
            type = type_of(static_cast<mode_t>(entry->permissions));
        }
        bool link = entry->type == SSH_FILEXFER_TYPE_SYMLINK || (has_permissions && S_ISLNK(entry->permissions));
        std::int64_t size = (entry->flags & SSH_FILEXFER_ATTR_SIZE) ? static_cast<std::int64_t>(entry->size) : -1;
        std::int64_t mtime_ms =
            (entry->flags & SSH_FILEXFER_ATTR_ACMODTIME) ? static_cast<std::int64_t>(entry->mtime) * 1000 : NO_TIME;
        if (link) {
            // Past those kept, a link is counted as a file without being looked up.
            if (!folder.keeps_more(TYPE_FILE)) break;
            Attributes target(sftp_stat(connection.sftp, child_path(name).c_str()));
            if (target) {
                type = target->type == SSH_FILEXFER_TYPE_DIRECTORY ? TYPE_FOLDER
                       : (target->flags & SSH_FILEXFER_ATTR_PERMISSIONS) ? type_of(static_cast<mode_t>(target->permissions))
                                                                          : TYPE_FILE;
                size = (target->flags & SSH_FILEXFER_ATTR_SIZE) ? static_cast<std::int64_t>(target->size) : -1;
                if (target->flags & SSH_FILEXFER_ATTR_ACMODTIME) mtime_ms = static_cast<std::int64_t>(target->mtime) * 1000;
            } else if (watchdog.why() != BackendStatus::OK) {
                ok = false;
                break;
            } else {
                type = TYPE_FILE;  // a broken link or a loop: a file without a size
                size = -1;
            }
        } else if (!folder.keeps_more(type)) {
            // A listing larger than the library takes is cut off here, however much the server sends.
            if (type == TYPE_FILE || type == TYPE_FOLDER) break;
            continue;
        }
        if (type == TYPE_FOLDER) size = -1;
        folder.add(name, type, size, mtime_ms);
        // One more file or folder than the library takes tells that it cannot take the folder: the
        // listing is cut off there, however much more the server sends.
        if (folder.listed_count() >= Folder::KEPT) break;
    }
    if (!ok) {
        if (watchdog.due() == BackendStatus::CANCELLED || watchdog.why() == BackendStatus::CANCELLED) {
            set_error(error, BackendStatus::CANCELLED, "cancelled while listing the folder");
        } else {
            connection.failed(watchdog, "", options_.timeout_seconds, error);
        }
        // On a connection that the watchdog shut down, this fails at once, and frees the handle.
        sftp_closedir(dir);
        return false;
    }
    sftp_closedir(dir);
    folder.sort();
    return true;
}

std::unique_ptr<Backend> SftpBackend::subfolder(std::string_view name, BackendError &error) const {
    error = BackendError();
    if (!server_name_usable(name)) {
        set_error(error, BackendStatus::BAD_LOCATION, "not a name of this folder");
        return nullptr;
    }
    Location location = location_;
    location.path = child_path(name);
    location.shown = connection_->shown_base + location.path;
    auto backend = std::make_unique<SftpBackend>(connection_, std::move(location), options_);
    if (!backend->check_folder(Clock::now() + std::chrono::seconds(options_.timeout_seconds), error)) return nullptr;
    return backend;
}

// The path of a URL's text: the bytes after the host as they are, without the trailing '/'s.
std::string folder_path(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.empty() ? "/" : path;
}

}  // namespace

bool parse_sftp_url(const std::string &text, SftpUrl &parsed, BackendError &error) {
    parsed = SftpUrl();
    if (url_scheme(text) != "sftp") {
        set_error(error, BackendStatus::BAD_LOCATION, "not an sftp:// URL");
        return false;
    }
    // The path is the raw bytes after the host, as the player's sftp protocol takes them: no
    // percent-decoding, and '?' and '#' are part of it. Only the part before it is read as a URL.
    std::size_t start = text.find("://") + 3;
    std::size_t slash = text.find('/', start);
    std::string authority = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    parsed.path = slash == std::string::npos ? "/" : text.substr(slash);
    parsed.prefix = text.substr(0, start) + authority;
    if (authority.find_first_of("?#") != std::string::npos) {
        set_error(error, BackendStatus::BAD_LOCATION, "not a valid sftp:// URL (a '?' or '#' before the path)");
        return false;
    }
    std::unique_ptr<CURLU, void (*)(CURLU *)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, ("sftp://" + authority + "/").c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                    CURLUE_OK) {
        set_error(error, BackendStatus::BAD_LOCATION, "not a valid sftp:// URL");
        return false;
    }
    parsed.user_as_written = url_part(url.get(), CURLUPART_USER);
    parsed.user = url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
    parsed.password = url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    parsed.host = url_part(url.get(), CURLUPART_HOST);
    std::string port = url_part(url.get(), CURLUPART_PORT);
    if (parsed.host.empty()) {
        set_error(error, BackendStatus::BAD_LOCATION, "an sftp:// URL needs a host");
        return false;
    }
    parsed.port = port.empty() ? 0 : std::atoi(port.c_str());
    // An IPv6 address is written in brackets in the URL and its identifier, and without them for the
    // connection.
    parsed.address = parsed.host;
    if (parsed.address.size() > 2 && parsed.address.front() == '[') {
        parsed.address = parsed.address.substr(1, parsed.address.size() - 2);
        std::size_t zone = parsed.address.find('%');
        if (zone != std::string::npos) parsed.address.resize(zone);
    }
    parsed.backend = "sftp://";
    if (!parsed.user_as_written.empty()) parsed.backend += parsed.user_as_written + "@";
    parsed.backend += ascii_lower(parsed.host);
    if (parsed.port != 0 && parsed.port != 22) parsed.backend += ":" + std::to_string(parsed.port);
    return true;
}

std::unique_ptr<Backend> open_sftp(const std::string &text, const BackendOptions &options, std::string *name,
                                   BackendError &error) {
    error = BackendError();
    SftpUrl url;
    if (!parse_sftp_url(text, url, error)) return nullptr;
    std::string path = folder_path(url.path);
    Location location;
    location.backend = url.backend;
    if (name) {
        std::size_t cut = path.rfind('/');
        *name = path.substr(cut + 1);
        if (name->empty()) {
            set_error(error, BackendStatus::BAD_LOCATION, without_password(text) + " names no file");
            return nullptr;
        }
        path = cut == 0 ? "/" : path.substr(0, cut);
    }
    location.path = path;

    static std::once_flag initialised;
    std::call_once(initialised, [] { ssh_init(); });

    auto connection = std::make_shared<Connection>();
    connection->host_shown = url.host;
    connection->ssh = ssh_new();
    if (!connection->ssh) {
        set_error(error, BackendStatus::FAILED, "out of memory");
        return nullptr;
    }
    ssh_session ssh = connection->ssh;
    int verbosity = SSH_LOG_NOLOG;
    ssh_options_set(ssh, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(ssh, SSH_OPTIONS_HOST, url.address.c_str());
    std::string ssh_dir = ssh_folder();
    if (!ssh_dir.empty()) ssh_options_set(ssh, SSH_OPTIONS_SSH_DIR, ssh_dir.c_str());
    // ~/.ssh/config (then the system's): host aliases, their ports, users and keys. What the URL says
    // is applied after it, and wins.
    ssh_options_parse_config(ssh, nullptr);
    // A ProxyJump or ProxyCommand of the configuration is not used (the connection is made here, to
    // bound it): a connection that fails says so.
    std::string proxy_note;
    char *proxy = nullptr;
    if (ssh_options_get(ssh, SSH_OPTIONS_PROXYCOMMAND, &proxy) == SSH_OK && proxy) {
        if (std::strcmp(proxy, "none") != 0) {
            proxy_note = " (the ssh configuration reaches it through ProxyJump or ProxyCommand, which tarvek does "
                         "not use: it connects to the server directly)";
        }
        ssh_string_free_char(proxy);
    }
    if (url.port != 0) {
        unsigned port = static_cast<unsigned>(url.port);
        ssh_options_set(ssh, SSH_OPTIONS_PORT, &port);
    }
    if (!url.user.empty()) ssh_options_set(ssh, SSH_OPTIONS_USER, url.user.c_str());
    // libssh's own bound on its waits, a little past the watchdog's, which ends them first.
    long timeout = options.timeout_seconds + 1;
    ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &timeout);

    // The server as the player reaches it: the host name, port and user that the configuration gives.
    char *effective_host = nullptr;
    char *effective_user = nullptr;
    unsigned effective_port = 22;
    ssh_options_get(ssh, SSH_OPTIONS_HOST, &effective_host);
    ssh_options_get(ssh, SSH_OPTIONS_USER, &effective_user);
    ssh_options_get_port(ssh, &effective_port);
    std::string host = effective_host ? effective_host : url.address;
    std::string user = effective_user ? effective_user : url.user;
    ssh_string_free_char(effective_host);
    ssh_string_free_char(effective_user);
    std::string host_in_url = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    connection->url_base = "sftp://";
    if (!user.empty()) connection->url_base += userinfo_part(user, true) + "@";
    connection->url_base += host_in_url;
    if (effective_port != 22) connection->url_base += ":" + std::to_string(effective_port);
    connection->shown_base = without_password(url.prefix);
    location.shown = connection->shown_base + location.path;
    std::string known_as = host + (effective_port != 22 ? " port " + std::to_string(effective_port) : "");

    Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
    int fd = connect_tcp(host, static_cast<int>(effective_port), deadline, options.timeout_seconds, options.cancel, error);
    if (fd < 0) {
        if (error.status != BackendStatus::CANCELLED) error.message += proxy_note;
        return nullptr;
    }
    connection->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (connection->fd < 0) {
        int number = errno;
        close(fd);
        set_error(error, BackendStatus::FAILED, std::string("cannot watch the connection: ") + std::strerror(number));
        return nullptr;
    }
    connection->socket_fd = fd;
    ssh_options_set(ssh, SSH_OPTIONS_FD, &fd);
    {
        // The connection as a whole, from the first packet to the SFTP session, within the one bound.
        Watchdog watchdog(connection->fd, deadline, options.cancel);
        if (ssh_connect(ssh) != SSH_OK) {
            connection->failed(watchdog, "cannot connect to " + known_as, options.timeout_seconds, error);
            if (error.status != BackendStatus::CANCELLED) error.message += proxy_note;
            return nullptr;
        }
        if (!check_host_key(*connection, known_as, error)) return nullptr;
        // The agent's keys, then the user's own (~/.ssh/id_*); then the URL's password, by the password
        // method or a keyboard-interactive one.
        int status = ssh_userauth_publickey_auto(ssh, nullptr, nullptr);
        if (status != SSH_AUTH_SUCCESS && status != SSH_AUTH_ERROR && !url.password.empty()) {
            status = ssh_userauth_password(ssh, nullptr, url.password.c_str());
            if (status == SSH_AUTH_DENIED) status = login_interactive(ssh, url.password);
            std::size_t at = connection->url_base.rfind('@');
            if (status == SSH_AUTH_SUCCESS && at != std::string::npos) {
                connection->url_base.insert(at, ":" + userinfo_part(url.password, false));
            }
        }
        if (status != SSH_AUTH_SUCCESS) {
            if (watchdog.why() != BackendStatus::OK || status == SSH_AUTH_ERROR) {
                connection->failed(watchdog, "cannot log in to " + known_as, options.timeout_seconds, error);
            } else {
                set_error(error, BackendStatus::LOGIN,
                          known_as + " did not let " + (user.empty() ? std::string("you") : user) + " in with " +
                              (url.password.empty() ? "ssh-agent or the keys in ~/.ssh"
                                                    : "ssh-agent, the keys in ~/.ssh or the URL's password") +
                              "; add your public key to the server's ~/.ssh/authorized_keys, or check the user name");
            }
            return nullptr;
        }
        connection->sftp = sftp_new(ssh);
        if (!connection->sftp || sftp_init(connection->sftp) != SSH_OK) {
            connection->failed(watchdog, known_as + " offers no SFTP", options.timeout_seconds, error);
            return nullptr;
        }
    }
    auto backend = std::make_unique<SftpBackend>(std::move(connection), std::move(location), options);
    if (!backend->check_folder(deadline, error)) return nullptr;
    return backend;
}

}  // namespace tarvek_cli
