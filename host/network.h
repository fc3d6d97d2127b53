// The network backends behind open_backend and open_parent (backend.h): each is built when its library
// is (TARVEK_SFTP: libssh; TARVEK_WEBDAV: libcurl and libxml2).
#ifndef TARVEK_HOST_NETWORK_H
#define TARVEK_HOST_NETWORK_H

#include "backend.h"

#include <memory>
#include <string>

namespace tarvek_cli {

#ifdef TARVEK_SFTP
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
