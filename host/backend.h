// The host layer's backends: what reaches a folder, local or on a server, and lists it into the same
// entry table (folder.h), so that everything after the listing is shared by every backend.
//
// A backend is made from what the user typed (a local path or a URL) by open_backend. It resolves that
// text into a canonical folder once, a Location that both hosts (and the state they keep) key a
// folder by; lists the folder within a time bound; and names each child as something the player can
// open. Its errors carry a code and a message for a person, never a password.
#ifndef TARVEK_HOST_BACKEND_H
#define TARVEK_HOST_BACKEND_H

#include "folder.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace tarvek_cli {

// What went wrong, for a host to act on; the message says it to a person.
enum class BackendStatus {
    OK,
    BAD_LOCATION,  // the text names no folder this build can reach (a bad URL, an unknown scheme)
    UNSUPPORTED,   // a scheme this build does not reach (a build without network backends)
    NOT_FOUND,     // no such folder
    NOT_A_FOLDER,  // it names a file (open_parent then reaches its folder)
    DENIED,        // the server or the file system refused access
    LOGIN,         // no login method was accepted
    HOST_KEY,      // the server's host key is unknown or changed (SFTP), or its certificate fails (TLS)
    TIMEOUT,       // no answer within the time bound
    NETWORK,       // the connection failed or broke
    PROTOCOL,      // the server answered what cannot be read
    CANCELLED,     // the host asked to stop (BackendOptions::cancel)
    FAILED,        // anything else
};

struct BackendError {
    BackendStatus status = BackendStatus::OK;
    std::string message;  // for a person: what failed and, where there is one, what to do
    int error = 0;        // the errno value of a local failure, 0 otherwise
};

// The time bound of a connection and of a listing, each, unless a host is told another: long enough for
// a NAS that wakes its disks.
constexpr int DEFAULT_TIMEOUT_SECONDS = 30;

struct BackendOptions {
    int timeout_seconds = DEFAULT_TIMEOUT_SECONDS;  // for the connection, and again for the listing
    // Set by another thread to stop a connection or listing under way: it then ends soon with
    // BackendStatus::CANCELLED.
    const std::atomic<bool> *cancel = nullptr;
};

// A folder as the library and the stored state name it.
struct Location {
    // "local", or for a server its scheme, user and host: "scheme://user@host:port", scheme and host in
    // lower case, the port only when it is not the scheme's default, the user only when given, never a
    // password. dav and http name the same backend ("http"), as do davs and https ("https").
    std::string backend;
    // The folder's absolute path: on the local file system as absolute_path gives it; on a server the
    // server-side path, percent-decoded, without a trailing '/' (the root is "/").
    std::string path;
    // The folder as shown to a person in messages: the local path, or the URL without its password.
    std::string shown;
};

class Backend {
public:
    virtual ~Backend() = default;

    const Location &location() const { return location_; }
    bool local() const { return location_.backend == "local"; }

    // Lists the folder into `folder`, sorted, within the time bound, reporting the entries read to
    // `progress` when there is one. Names a server returns are checked as local ones are, and more (a
    // '/', '\' or NUL, empty, "." or "..", not UTF-8, too long): those are left out, counted and kept
    // for the warning (Folder::leave_out). False with `error` set when the folder cannot be listed.
    virtual bool list(Folder &folder, BackendError &error, ListingProgress *progress = nullptr) = 0;

    // What the player opens for the entry `name` of the folder: a local path joined as the host joins
    // them, or a URL that the player plays (sftp: the name's bytes as they are; http(s): each path
    // segment percent-encoded). Without a password when the backend can log in without one.
    virtual std::string child(std::string_view name) const = 0;

    // The child folder `name` of this folder, reached through the same connection settings; null with
    // `error` set when it cannot be made.
    virtual std::unique_ptr<Backend> subfolder(std::string_view name, BackendError &error) const = 0;

    // For a player that opens child() URLs over HTTP: the value of an "Authorization" header that logs
    // in as the folder's listing did ("Basic ..."), when the backend logged in with a user and password
    // through Basic authentication; empty otherwise. A secret: never to be shown or logged.
    virtual std::string http_authorization() const { return std::string(); }

protected:
    Location location_;
};

// The scheme of `text` when it reads as a URL: letters, digits, '+', '-' or '.' followed by "://", in
// lower case; empty when it has none (a '/' before the "://" makes a local path).
std::string url_scheme(std::string_view text);

// `text` with the password of a network URL (is_network_url) taken out (what comes between the user's
// ':' and the '@'), to be shown to a person; anything else as it is.
std::string without_password(std::string_view text);

// Whether `text` is a URL of a scheme that a backend of this build would take, or that some build
// would (sftp, dav, davs, http, https): a local path is anything else.
bool is_network_url(std::string_view text);

// The backend of the folder that `text` names: a local path (absolute or relative to the working
// folder) or a URL (sftp://, dav://, davs://, http://, https://). Connecting happens here for a server,
// within the time bound. Null with `error` set when the folder cannot be reached; NOT_A_FOLDER when
// `text` names a file.
std::unique_ptr<Backend> open_backend(const std::string &text, const BackendOptions &options, BackendError &error);

// For `text` that names a file: the backend of its folder, and the file's name in `name`.
std::unique_ptr<Backend> open_parent(const std::string &text, const BackendOptions &options, std::string &name,
                                     BackendError &error);

}  // namespace tarvek_cli

#endif
