// The backends' common part: telling a URL from a local path, the local backend, and handing a URL to
// the network backend of its scheme.
#include "backend.h"

#include "network.h"

#include <tarvek.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tarvek_cli {

namespace {

#ifdef _WIN32
// On Windows both '/' and '\' end a folder name, and '\' is the one added when joining.
bool is_separator(char c) { return c == '/' || c == '\\'; }
constexpr char SEPARATOR = '\\';
#else
bool is_separator(char c) { return c == '/'; }
constexpr char SEPARATOR = '/';
#endif

// EACCES and EPERM both become DENIED; any errno not listed here becomes FAILED.
BackendStatus status_of_errno(int error) {
    switch (error) {
        case ENOENT: return BackendStatus::NOT_FOUND;
        case ENOTDIR: return BackendStatus::NOT_A_FOLDER;
        case EACCES:
        case EPERM: return BackendStatus::DENIED;
        default: return BackendStatus::FAILED;
    }
}

// Keeps the raw errno in the error alongside the status and the text, so a host can act on the
// exact cause.
void set_errno_error(BackendError &error, int number) {
    error.status = status_of_errno(number);
    error.message = error_text(number);
    error.error = number;
}

// A folder of the local file system, listed by list_folder. Its children are named by joining the
// folder as it was given and the name, so that a relative folder gives relative paths.
class LocalBackend final : public Backend {
public:
    // The Location keeps the resolved absolute path for keying stored state, while `shown` and
    // child paths use the text as the user typed it.
    LocalBackend(std::string given, std::string absolute) : given_(std::move(given)) {
        location_.backend = "local";
        location_.path = std::move(absolute);
        location_.shown = given_;
    }

    bool list(Folder &folder, BackendError &error, ListingProgress *progress) override {
        // list_folder leaves its cause in errno, so errno is read right after the call, before
        // anything else can change it.
        if (list_folder(given_, folder, progress)) return true;
        set_errno_error(error, errno);
        return false;
    }

    // A separator is added only when the folder text does not already end in one: "dir" gives
    // "dir/a.mkv", while "/" gives "/a.mkv" rather than "//a.mkv".
    std::string child(std::string_view name) const override {
        std::string path = given_;
        if (path.empty() || !is_separator(path.back())) path += SEPARATOR;
        path.append(name);
        return path;
    }

    // The new backend keeps the joined path (relative if this one is) and resolves its own
    // absolute path; resolving fails, for example, when the child does not exist.
    std::unique_ptr<Backend> subfolder(std::string_view name, BackendError &error) const override {
        std::string path = child(name);
        std::string absolute;
        if (!absolute_path(path, absolute)) {
            set_errno_error(error, errno);
            return nullptr;
        }
        return std::make_unique<LocalBackend>(std::move(path), std::move(absolute));
    }

private:
    std::string given_;
};

std::unique_ptr<Backend> open_local(const std::string &text, BackendError &error) {
    std::string absolute;
    // Empty text is reported as not found rather than resolved against the working folder.
    if (text.empty()) {
        set_errno_error(error, ENOENT);
        return nullptr;
    }
    if (!absolute_path(text, absolute)) {
        set_errno_error(error, errno);
        return nullptr;
    }
    return std::make_unique<LocalBackend>(text, std::move(absolute));
}

// `name` is passed on for open_parent and is null from open_backend; a scheme whose backend is not
// compiled in falls through to UNSUPPORTED.
std::unique_ptr<Backend> open_network(const std::string &text, const BackendOptions &options, std::string *name,
                                      BackendError &error) {
    std::string scheme = url_scheme(text);
#ifdef TARVEK_SFTP
    if (scheme == "sftp") return open_sftp(text, options, name, error);
#endif
#ifdef TARVEK_WEBDAV
    if (scheme == "dav" || scheme == "davs" || scheme == "http" || scheme == "https") {
        return open_webdav(text, options, name, error);
    }
#endif
    (void)options;
    (void)name;
    error.status = BackendStatus::UNSUPPORTED;
    error.message = "this build of tarvek does not reach " + scheme + ":// folders";
    return nullptr;
}

}  // namespace

bool server_name_usable(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= TARVEK_MAX_NAME &&
           std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == '\0'; }) &&
           is_utf8(name);
}

// The errno field is zeroed because these errors do not come from a local call.
void set_error(BackendError &error, BackendStatus status, std::string message) {
    error.status = status;
    error.message = std::move(message);
    error.error = 0;
}

// Only ASCII letters change; bytes of 0x80 and above pass through, so UTF-8 text stays intact.
std::string ascii_lower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string seconds_text(int seconds) { return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"); }

std::string url_scheme(std::string_view text) {
    std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::string();
    std::string_view scheme = text.substr(0, colon);
    for (char c : scheme) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                  c == '.';
        if (!ok) return std::string();
    }
    return ascii_lower(std::string(scheme));
}

bool is_network_url(std::string_view text) {
    std::string scheme = url_scheme(text);
    return scheme == "sftp" || scheme == "dav" || scheme == "davs" || scheme == "http" || scheme == "https";
}

std::string without_password(std::string_view text) {
    if (!is_network_url(text)) return std::string(text);
    std::size_t start = text.find("://") + 3;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t at = text.rfind('@', end);
    if (at == std::string_view::npos || at < start) return std::string(text);
    std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos || colon > at) return std::string(text);
    std::string shown(text.substr(0, colon));
    shown.append(text.substr(at));
    return shown;
}

// The error is reset first, so a successful open leaves the status at OK.
std::unique_ptr<Backend> open_backend(const std::string &text, const BackendOptions &options, BackendError &error) {
    error = BackendError();
    if (is_network_url(text)) return open_network(text, options, nullptr, error);
    return open_local(text, error);
}

std::unique_ptr<Backend> open_parent(const std::string &text, const BackendOptions &options, std::string &name,
                                     BackendError &error) {
    error = BackendError();
    if (is_network_url(text)) return open_network(text, options, &name, error);
    // Trailing separators are skipped, but never the first character: "/a/b/" gives the name "b"
    // and the folder "/a", "/x" gives the folder "/", "C:\x" gives "C:\", and "x" gives ".".
    std::size_t end = text.size();
    while (end > 1 && is_separator(text[end - 1])) --end;
    std::size_t cut = end;
    while (cut > 0 && !is_separator(text[cut - 1])) --cut;
    name = text.substr(cut, end - cut);
    if (cut == 0) return open_local(".", error);
    std::size_t folder_end = cut;
    // The separator before the name goes, unless it is the root's own.
    if (folder_end > 1 && !(folder_end == 3 && text[1] == ':')) --folder_end;
    return open_local(text.substr(0, folder_end), error);
}

}  // namespace tarvek_cli
