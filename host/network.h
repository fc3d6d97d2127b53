// The network backends behind open_backend and open_parent (backend.h): each is built when its library
// is (TARVEK_SFTP: libssh; TARVEK_WEBDAV: libcurl and libxml2).
#ifndef TARVEK_HOST_NETWORK_H
#define TARVEK_HOST_NETWORK_H

#include "backend.h"

#include <memory>
#include <string>
#include <string_view>

namespace tarvek_cli {

// Whether a name that a server returns can become an entry: what a local name must be (UTF-8, no
// longer than the library takes), and neither empty, "." nor "..", nor holding '/', '\' or NUL, which
// would name another file in a path or a URL.
bool server_name_usable(std::string_view name);

// Sets `error` to `status` with `message`, and no system error number.
void set_error(BackendError &error, BackendStatus status, std::string message);

// `text` with its ASCII capitals in lower case.
std::string ascii_lower(std::string text);

// "1 second", "30 seconds".
std::string seconds_text(int seconds);

#ifdef TARVEK_SFTP
// An sftp:// URL read into its parts: sftp://[user[:password]@]host[:port][/path].
struct SftpUrl {
    std::string prefix;           // the text before the path ("sftp://user:password@host:port")
    std::string user;             // percent-decoded; empty when not given
    std::string user_as_written;  // as the URL writes it
    std::string password;         // percent-decoded; empty when not given
    std::string host;             // as the URL writes it (an IPv6 address in brackets)
    std::string address;          // the host to connect to (without brackets)
    int port = 0;                 // 0 when not given
    // The raw bytes after the host, as the player's sftp protocol takes them: not percent-decoded,
    // '?' and '#' included; "/" when there are none.
    std::string path;
    std::string backend;  // the backend identifier (Location::backend)
};

// Reads `url`; false with `error` (BAD_LOCATION) set when it is no sftp:// URL with a host.
bool parse_sftp_url(const std::string &url, SftpUrl &parsed, BackendError &error);

// `url` is an sftp:// URL of a folder; with `name` given, of a file, whose folder is reached and whose
// name is put in `name`.
std::unique_ptr<Backend> open_sftp(const std::string &url, const BackendOptions &options, std::string *name,
                                   BackendError &error);
#endif

#ifdef TARVEK_WEBDAV
// `url` is a dav://, davs://, http:// or https:// URL of a folder; with `name` given, of a file, whose
// folder is reached and whose name (percent-decoded) is put in `name`.
std::unique_ptr<Backend> open_webdav(const std::string &url, const BackendOptions &options, std::string *name,
                                     BackendError &error);

// The folder that a dav://, davs://, http:// or https:// URL names, as open_webdav would locate it,
// without reaching the server: false with `error` set when the URL names none.
bool webdav_location(const std::string &url, Location &location, BackendError &error);
#endif

}  // namespace tarvek_cli

#endif
