#include "win32.h"

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <utf8proc.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarvek_cli {

// Converts in two passes: the first call only measures the output, and the second fills a buffer
// of that size. With MB_ERR_INVALID_CHARS, malformed UTF-8 makes the function return false instead
// of producing U+FFFD.
bool to_wide(std::string_view text, std::wstring &wide) {
    wide.clear();
    if (text.empty()) return true;
    // The API takes an int count, so longer input is refused rather than truncated.
    if (text.size() > INT_MAX) return false;
    int size = static_cast<int>(text.size());
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0) return false;
    wide.assign(static_cast<std::size_t>(n), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n) == n;
}

bool to_utf8(std::wstring_view wide, std::string &text) {
    text.clear();
    if (wide.empty()) return true;
    // One UTF-16 unit gives at most 3 UTF-8 bytes, and a surrogate pair of two units gives 4, so
    // this limit keeps the output size within an int.
    if (wide.size() > INT_MAX / 3) return false;
    int size = static_cast<int>(wide.size());
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    text.assign(static_cast<std::size_t>(n), '\0');
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, text.data(), n, nullptr, nullptr) == n;
}

std::string shown_utf8(std::wstring_view wide) {
    std::string text;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(wide[i]);
        bool high = code >= 0xD800 && code <= 0xDBFF, low = code >= 0xDC00 && code <= 0xDFFF;
        // A 0 after the last unit makes a trailing high surrogate fall into the escape branch.
        std::uint32_t next = i + 1 < wide.size() ? static_cast<std::uint16_t>(wide[i + 1]) : 0;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            // For example, 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
            // the low unit is skipped.
            code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        } else if (high || low) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            text += escape;
            continue;
        }
        // utf8proc_encode_char writes 1 to 4 bytes and returns how many, which is the number
        // appended.
        utf8proc_uint8_t bytes[4];
        text.append(reinterpret_cast<const char *>(bytes),
                    static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), bytes)));
    }
    return text;
}

bool system_path(const std::string &path, std::wstring &wide) {
    std::wstring given;
    // A NUL inside the path would end it early for the wide API, so such a path is refused like
    // bad UTF-8.
    if (!to_wide(path, given) || given.find(L'\0') != std::wstring::npos) {
        errno = EILSEQ;
        return false;
    }
    if (given.rfind(L"\\\\?\\", 0) == 0) {  // already in the system's own form
        wide = given;
        return true;
    }
    // Windows paths are at most 32767 UTF-16 units long.
    std::wstring full(32768, L'\0');
    // GetFullPathNameW resolves a relative path against the current folder and drive, and removes
    // . and .. parts. A return value of the buffer size or more is the size it would have needed.
    DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) {
        errno = ENOENT;
        return false;
    }
    full.resize(n);
    // \\server\share\x becomes \\?\UNC\server\share\x, and C:\x becomes \\?\C:\x.
    if (full.rfind(L"\\\\", 0) == 0) {
        wide = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
        wide = L"\\\\?\\" + full;
    }
    return true;
}

namespace {

// A handle of a file or folder that closes itself.
struct FileHandle {
    // Because copying is deleted, each handle is closed exactly once.
    HANDLE handle;
    explicit FileHandle(HANDLE value) : handle(value) {}
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// The final path of the file or folder at the \\?\ path `wide`, in the \\?\ form (\\?\UNC\ for a
// share): links resolved, every name in the file system's own case. Empty when the path cannot be
// opened or its file system cannot tell.
std::wstring final_path(const std::wstring &wide) {
    // No access asked for: the attributes alone, which even a folder that cannot be listed gives.
    FileHandle file(CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.handle == INVALID_HANDLE_VALUE) return {};
    // When MAX_PATH is too small, the call returns the size it needs, and the second attempt uses
    // that size. If the path grew between the two calls, the loop ends and an empty result is
    // returned.
    std::wstring final(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD n = GetFinalPathNameByHandleW(file.handle, final.data(), static_cast<DWORD>(final.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < final.size()) {
            final.resize(n);
            return final.rfind(L"\\\\?\\", 0) == 0 ? final : std::wstring();
        }
        final.assign(n, L'\0');  // the size asked for, its NUL included
    }
    return {};
}

// The length of the root of the \\?\ path `wide` without its last '\': 6 for \\?\C:\..., that of
// \\?\UNC\server\share for a share; 0 when it has neither form.
std::size_t root_length(std::wstring_view wide) {
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        // Index 8 is where the server name starts. For \\?\UNC\srv\sh\dir the server ends at 11
        // and the share at 14, so 14 is returned. An empty server or share name gives 0.
        std::size_t server = wide.find(L'\\', 8);
        if (server == std::wstring_view::npos || server == 8) return 0;
        std::size_t share = wide.find(L'\\', server + 1);
        if (share == server + 1) return 0;
        return share == std::wstring_view::npos ? wide.size() : share;
    }
    // OR-ing with 0x20 folds an ASCII capital to lower case, so C and c pass the same test.
    wchar_t drive = wide.size() >= 6 ? static_cast<wchar_t>(wide[4] | 0x20) : L'\0';
    if (drive >= L'a' && drive <= L'z' && wide.rfind(L"\\\\?\\", 0) == 0 && wide[5] == L':' &&
        (wide.size() == 6 || wide[6] == L'\\')) {
        return 6;
    }
    return 0;
}

bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
    // Equal length is required first. CompareStringOrdinal with TRUE then compares ordinally,
    // ignoring case, with no locale rules.
    return a.size() == b.size() &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
               CSTR_EQUAL;
}

// The plain UTF-8 form of the \\?\ path `wide`: without the prefix (\\server\share for a share), the
// drive letter in upper case, no trailing '\' but a drive root's. A path of another form (a volume
// without a drive letter, \\?\Volume{...}) keeps its prefix, which it needs.
bool plain_path(std::wstring wide, std::string &text) {
    std::size_t root = root_length(wide);
    while (wide.size() > root && wide.size() > 4 && wide.back() == L'\\') wide.pop_back();
    if (root == 0) return to_utf8(wide, text);
    bool share = wide.rfind(L"\\\\?\\UNC\\", 0) == 0;
    // \\?\UNC\srv\sh becomes \\srv\sh, and \\?\D:\x becomes D:\x.
    std::wstring plain = share ? L"\\\\" + wide.substr(8) : wide.substr(4);
    if (!share && root == 6) {
        if (plain[0] >= L'a' && plain[0] <= L'z') plain[0] = static_cast<wchar_t>(plain[0] - L'a' + L'A');
        if (plain.size() == 2) plain += L'\\';  // C: alone is a drive's current folder; C:\ its root
    }
    return to_utf8(plain, text);
}

}  // namespace

bool canonical_path(const std::string &path, std::string &canonical) {
    std::wstring full;
    if (!system_path(path, full)) return false;
    // If the final path cannot be had (a missing file, or an object that cannot be opened), the
    // full path from system_path is used as is.
    std::wstring chosen = full;
    std::wstring target = final_path(full);
    if (!target.empty()) {
        chosen = target;
        // A drive letter that stands for a folder elsewhere (subst, a mapped network drive) gives the
        // final path of that folder: the part below it is taken under the drive letter as typed.
        std::size_t root = root_length(full);
        if (root > 0) {
            std::wstring typed_root = full.substr(0, root);
            // The root is queried with a trailing '\', since the drive alone would not name its
            // root folder.
            std::wstring root_target = final_path(typed_root + L"\\");
            while (root_target.size() > 4 && root_target.back() == L'\\') root_target.pop_back();
            std::size_t n = root_target.size();
            // Example: after subst S: C:\work, full is \\?\S:\a, target is \\?\C:\work\a and
            // root_target is \\?\C:\work. The prefix matches, so chosen becomes \\?\S:\a. The
            // boundary test keeps \\?\C:\workshop from matching \\?\C:\work.
            if (n > 0 && !same_text_ignoring_case(root_target, typed_root) && target.size() >= n &&
                same_text_ignoring_case(std::wstring_view(target).substr(0, n), root_target) &&
                (target.size() == n || target[n] == L'\\')) {
                chosen = typed_root + target.substr(n);
            }
        }
    }
    if (!plain_path(chosen, canonical)) {
        errno = EILSEQ;
        return false;
    }
    return true;
}

int errno_of(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        // Any other code from 1 to 0xFFFF is offset by WINDOWS_ERROR so that error_text can
        // recover it. Codes outside that range become EIO.
        default: return error > 0 && error <= 0xFFFF ? WINDOWS_ERROR + static_cast<int>(error) : EIO;
    }
}

std::string error_text(int error) {
    // Values outside the offset range, WINDOWS_ERROR itself included, are plain errno values.
    if (error <= WINDOWS_ERROR || error > WINDOWS_ERROR + 0xFFFF) return std::strerror(error);
    unsigned long code = static_cast<unsigned long>(error - WINDOWS_ERROR);
    static const struct {
        unsigned long code;
        const char *text;
    } texts[] = {
        {ERROR_INVALID_DRIVE, "No such drive"},
        {ERROR_NOT_READY, "Drive not ready (no disc or medium in it?)"},
        {ERROR_NO_MEDIA_IN_DRIVE, "No disc or medium in the drive"},
        {ERROR_UNRECOGNIZED_VOLUME, "No file system that Windows recognises on the drive"},
        {ERROR_CRC, "Data error on the medium (cyclic redundancy check)"},
        {ERROR_IO_DEVICE, "Input/output error of the device"},
        {ERROR_SHARING_VIOLATION, "In use by another process"},
        {ERROR_LOCK_VIOLATION, "Locked by another process"},
        {ERROR_INVALID_NAME, "Not a valid file name"},
        {ERROR_BAD_NETPATH, "Network path not found (no such server, or it cannot be reached)"},
        {ERROR_BAD_NET_NAME, "Network share not found on the server"},
        {ERROR_NO_NET_OR_BAD_PATH, "Network path not found, or the network is not available"},
        {ERROR_NETWORK_UNREACHABLE, "Network is unreachable"},
        {ERROR_HOST_UNREACHABLE, "Server is unreachable"},
        {ERROR_CONNECTION_REFUSED, "Connection refused by the server"},
        {ERROR_NETNAME_DELETED, "Network connection lost"},
        {ERROR_UNEXP_NET_ERR, "Unexpected network error"},
        {ERROR_BAD_NET_RESP, "The server cannot do what was asked"},
        {ERROR_DEV_NOT_EXIST, "Network resource no longer available"},
        {ERROR_NETWORK_BUSY, "Network busy"},
        {ERROR_SEM_TIMEOUT, "Network timed out"},
        {ERROR_NETWORK_ACCESS_DENIED, "Network access denied"},
        {ERROR_LOGON_FAILURE, "Network logon failed (unknown user name or bad password)"},
        {ERROR_CANT_ACCESS_FILE, "Cannot be accessed (a link or reparse point Windows cannot follow)"},
        {ERROR_CANT_RESOLVE_FILENAME, "Too many levels of links"},
    };
    for (const auto &known : texts) {
        if (known.code == code) return known.text;
    }
    // A code that is not in the table is still reported by its number.
    return "Windows error " + std::to_string(code);
}

std::FILE *open_for_reading(const std::string &path) {
    std::wstring wide;
    if (!system_path(path, wide)) return nullptr;
    // A folder is refused with EISDIR before opening it. If its attributes cannot be read,
    // CreateFileW decides, and its error is mapped.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return nullptr;
    }
    // The share flags let other processes read, write, rename or delete the file while it is open
    // here.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    // On success the descriptor owns the handle, so the handle is closed here only when this call
    // fails.
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    // Closing the descriptor also closes the handle. errno is saved around _close because _close
    // may change it.
    std::FILE *file = _fdopen(fd, "rb");
    if (!file) {
        int error = errno;
        _close(fd);
        errno = error;
    }
    return file;
}

// Returns false when fd is not a console, so the caller must write another way. Otherwise it
// returns true, and written tells whether all the text was shown.
bool write_console(int fd, std::string_view text, bool &written) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    written = true;
    if (text.empty()) return true;
    // The text is the host's output, escaped and valid UTF-8; anything else would be shown as U+FFFD.
    int size = static_cast<int>(text.size() > INT_MAX ? INT_MAX : text.size());
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n <= 0 || MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n) != n) {
        written = false;
        return true;
    }
    const wchar_t *at = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
        // Writes at most 8192 units per call. A write that reports 0 units is treated as a
        // failure, which keeps the loop from spinning.
        DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left), done = 0;
        if (!WriteConsoleW(handle, at, chunk, &done, nullptr) || done == 0) {
            written = false;
            return true;
        }
        // A partial write moves forward by the units actually written, and the rest is sent on the
        // next pass.
        at += done;
        left -= done;
    }
    return true;
}

}  // namespace tarvek_cli

#endif
