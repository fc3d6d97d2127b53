#include "folder.h"

#if defined(_WIN32)
#include "win32.h"

#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarvek_cli {

void Folder::add(std::string_view name, EntryType type, std::int64_t size, std::int64_t mtime_ms) {
    if (name.size() > MAX_NAME_SIZE) name = name.substr(0, MAX_NAME_SIZE);
    Entry entry;
    entry.name = static_cast<std::uint32_t>(names.size());
    entry.name_size = static_cast<std::uint32_t>(name.size()) & MAX_NAME_SIZE;
    entry.folder = type == TYPE_FOLDER ? 1 : 0;
    entry.type = type & 7;
    entry.unreadable = 0;
    entry.size = size;
    entry.mtime_ms = mtime_ms;
    names.append(name);
    names.push_back('\0');
    entries.push_back(entry);
    ++(entry.listed() ? listed_ : others_);
}

namespace {

// Keeps `name` among the first LEFT_OUT_KEPT of `first`, in byte order.
void keep_first(std::vector<std::string> &first, std::string name) {
    auto at = std::lower_bound(first.begin(), first.end(), name);
    if (static_cast<std::size_t>(at - first.begin()) >= Folder::LEFT_OUT_KEPT) return;
    first.insert(at, std::move(name));
    if (first.size() > Folder::LEFT_OUT_KEPT) first.pop_back();
}

}  // namespace

void Folder::leave_out(std::string name) {
    ++left_out;
    if (!keeps_more(TYPE_REFUSED)) return;
    add(name, TYPE_REFUSED, -1, NO_TIME);
    keep_first(left_out_first, std::move(name));
}

void Folder::mark_unreadable(int error) {
    if (unreadable++ == 0) unreadable_error = error;
    entries.back().unreadable = 1;
    keep_first(unreadable_first, std::string(name(entries.size() - 1)));
}

bool is_utf8(std::string_view name) {
    const auto *p = reinterpret_cast<const unsigned char *>(name.data());
    std::uint32_t code;
    for (std::size_t i = 0, length; i < name.size(); i += length) {
        length = decode_utf8(p + i, name.size() - i, code);
        if (length == 0) return false;
    }
    return true;
}

void Folder::sort() {
    // Names are stored in the order their entries were added: a name given twice (by a server) keeps
    // its entries in that order.
    std::sort(entries.begin(), entries.end(), [this](const Entry &a, const Entry &b) {
        int order = std::string_view(names.data() + a.name, a.name_size)
                        .compare(std::string_view(names.data() + b.name, b.name_size));
        return order < 0 || (order == 0 && a.name < b.name);
    });
    entries.shrink_to_fit();
    names.shrink_to_fit();
}

void Folder::drop_repeated_names() {
    auto same_name = [this](const Entry &a, const Entry &b) {
        return std::string_view(names.data() + a.name, a.name_size) ==
               std::string_view(names.data() + b.name, b.name_size);
    };
    if (std::adjacent_find(entries.begin(), entries.end(), same_name) == entries.end()) return;
    // Made again from the entries kept, so that the counts of those kept and the name store follow.
    Folder once;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && same_name(entries[i], entries[i - 1])) continue;
        once.add(name(i), static_cast<EntryType>(entries[i].type), entries[i].size, entries[i].mtime_ms);
        once.entries.back().unreadable = entries[i].unreadable;
    }
    once.not_kept = not_kept;
    once.special_not_kept = special_not_kept;
    once.left_out = left_out;
    once.left_out_first = std::move(left_out_first);
    once.unreadable = unreadable;
    once.unreadable_error = unreadable_error;
    once.unreadable_first = std::move(unreadable_first);
    *this = std::move(once);
}

std::ptrdiff_t Folder::find(std::string_view wanted) const {
    auto at = std::lower_bound(entries.begin(), entries.end(), wanted, [this](const Entry &entry, std::string_view key) {
        return std::string_view(names.data() + entry.name, entry.name_size) < key;
    });
    if (at == entries.end() || std::string_view(names.data() + at->name, at->name_size) != wanted) return -1;
    return at - entries.begin();
}

#if !defined(_WIN32)
std::string error_text(int error) { return std::strerror(error); }
#endif

namespace {
struct MallocFree {
    void operator()(void *block) const { std::free(block); }
};
}  // namespace

#if defined(_WIN32)

namespace {

// 100-nanosecond intervals since 1601, as milliseconds since 1970.
std::int64_t time_ms(const FILETIME &time) {
    std::uint64_t ticks = static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000) - 11644473600000LL;
}

}  // namespace

// The canonical path (canonical_path): one text, and so one set of identifiers and resume keys, for
// every way of typing the folder.
bool absolute_path(const std::string &dir, std::string &absolute) { return canonical_path(dir, absolute); }

namespace {

// A handle of FindFirstFileExW that closes itself, whatever ends the listing.
struct FindHandle {
    HANDLE handle;
    explicit FindHandle(HANDLE value) : handle(value) {}
    FindHandle(const FindHandle &) = delete;
    FindHandle &operator=(const FindHandle &) = delete;
    ~FindHandle() {
        if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    }
};

}  // namespace

// Lists through the wide functions with the \\?\ form of the path, so that neither the names nor the
// length of the path meet the limits of the ANSI code page and of MAX_PATH. A name that is not valid
// UTF-16 is left out, shown with its lone surrogates as \uHHHH. A folder without entries at all (the
// root of an empty drive, which has no "." or ".." either) is an empty folder; the other errors are
// carried in errno as errno_of gives them.
bool list_folder(const std::string &dir, Folder &folder, ListingProgress *progress) {
    std::wstring path;
    if (!system_path(dir, path)) return false;
    std::wstring pattern = path + (path.back() == L'\\' ? L"*" : L"\\*");
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (find.handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = ENOTDIR;
            return false;
        }
        if (error == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES) {
            folder.sort();
            return true;  // nothing matched "*": no entries
        }
        errno = errno_of(error);
        return false;
    }
    std::size_t read = 0;
    do {
        if ((++read & 255) == 0 && progress) progress->entries(read);
        std::string name;
        if (!to_utf8(found.cFileName, name)) {
            folder.leave_out(shown_utf8(found.cFileName));
            continue;
        }
        if (name == "." || name == ".." || !folder.keeps_more()) continue;
        bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        std::int64_t size =
            is_folder ? -1
                      : static_cast<std::int64_t>(static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow);
        folder.add(name, is_folder, size, time_ms(found.ftLastWriteTime));
    } while (FindNextFileW(find.handle, &found));
    if (DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
        errno = errno_of(error);
        return false;
    }
    folder.sort();
    return true;
}

bool local_time_of(std::time_t seconds, struct tm &parts) { return localtime_s(&parts, &seconds) == 0; }

#else

namespace {

// The modification time of a file, in milliseconds, rounded down (so before 1970 too). POSIX names
// it st_mtim; Apple's systems keep the older st_mtimespec.
std::int64_t time_ms(const struct stat &info) {
#if defined(__APPLE__)
    const struct timespec &t = info.st_mtimespec;
#else
    const struct timespec &t = info.st_mtim;
#endif
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value = -1) : fd(value) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    int release() {
        int value = fd;
        fd = -1;
        return value;
    }
};

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens the folder `dir`; a path longer than the system takes at once is opened one folder at a time.
int open_folder(const std::string &dir) {
    int fd = open(dir.c_str(), FOLDER_FLAGS);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    Descriptor at(open(dir[0] == '/' ? "/" : ".", FOLDER_FLAGS));
    std::size_t start = 0;
    while (at.fd >= 0 && start < dir.size()) {
        std::size_t end = dir.find('/', start);
        if (end == std::string::npos) end = dir.size();
        if (end > start) {
            std::string part = dir.substr(start, end - start);
            Descriptor next(openat(at.fd, part.c_str(), FOLDER_FLAGS));
            if (next.fd < 0) return -1;
            std::swap(at.fd, next.fd);
        }
        start = end + 1;
    }
    return at.release();
}

// The absolute path of the open folder `fd`, found by walking up through its parents and finding in
// each the entry that is the folder below, as getcwd does, with no limit on the length.
bool path_of(int fd, std::string &path) {
    Descriptor here(dup(fd));
    struct stat info;
    if (here.fd < 0 || fstat(here.fd, &info) != 0) return false;
    std::vector<std::string> parts;
    for (;;) {
        Descriptor parent(openat(here.fd, "..", FOLDER_FLAGS));
        struct stat parent_info;
        if (parent.fd < 0 || fstat(parent.fd, &parent_info) != 0) return false;
        if (parent_info.st_dev == info.st_dev && parent_info.st_ino == info.st_ino) break;  // the root
        DIR *scan = fdopendir(dup(parent.fd));
        if (!scan) return false;
        bool found = false;
        errno = 0;
        while (const dirent *entry = readdir(scan)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat child;
            if (fstatat(parent.fd, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0 && child.st_dev == info.st_dev &&
                child.st_ino == info.st_ino) {
                parts.emplace_back(name);
                found = true;
                break;
            }
        }
        closedir(scan);
        if (!found) {
            errno = ENOENT;
            return false;
        }
        std::swap(here.fd, parent.fd);
        info = parent_info;
    }
    path.clear();
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) path += "/" + *part;
    if (path.empty()) path = "/";
    return true;
}

#if defined(DT_UNKNOWN)
// The type that the directory entry gives, or false when it gives none (or a link, whose target
// decides).
bool type_from_entry(const dirent *entry, EntryType &type) {
    switch (entry->d_type) {
        case DT_DIR: type = TYPE_FOLDER; return true;
        case DT_REG: type = TYPE_FILE; return true;
        case DT_FIFO: type = TYPE_FIFO; return true;
        case DT_SOCK: type = TYPE_SOCKET; return true;
        case DT_CHR:
        case DT_BLK: type = TYPE_DEVICE; return true;
        default: return false;
    }
}
#else
bool type_from_entry(const dirent *, EntryType &) { return false; }
#endif

}  // namespace

EntryType type_of(mode_t mode) {
    return S_ISDIR(mode)                     ? TYPE_FOLDER
           : S_ISFIFO(mode)                  ? TYPE_FIFO
           : S_ISSOCK(mode)                  ? TYPE_SOCKET
           : S_ISCHR(mode) || S_ISBLK(mode) ? TYPE_DEVICE
                                             : TYPE_FILE;
}

bool absolute_path(const std::string &dir, std::string &absolute) {
    std::unique_ptr<char, MallocFree> resolved(realpath(dir.c_str(), nullptr));
    if (resolved) {
        absolute = resolved.get();
        return true;
    }
    if (errno != ENAMETOOLONG) return false;
    Descriptor folder(open_folder(dir));
    return folder.fd >= 0 && path_of(folder.fd, absolute);
}

bool list_folder(const std::string &dir, Folder &folder, ListingProgress *progress) {
    Descriptor opened(open_folder(dir));
    if (opened.fd < 0) return false;
    std::unique_ptr<DIR, int (*)(DIR *)> handle(fdopendir(opened.fd), closedir);
    if (!handle) return false;
    opened.release();
    int fd = dirfd(handle.get());
    std::size_t read = 0;
    errno = 0;
    while (const dirent *entry = readdir(handle.get())) {
        if ((++read & 255) == 0 && progress) progress->entries(read);
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            errno = 0;
            continue;
        }
        if (name.find('\\') != std::string_view::npos || !is_utf8(name)) {
            folder.leave_out(std::string(name));
            errno = 0;
            continue;
        }
        // The entry's own type where the directory entry gives it, the target's for a link. An entry
        // past those kept is only counted, by its type: its attributes are read only when the
        // directory entry does not tell the type.
        EntryType type = TYPE_FILE;
        bool typed = type_from_entry(entry, type);
        if (typed && !folder.keeps_more(type)) {
            errno = 0;
            continue;
        }
        struct stat info;
        std::int64_t size = -1, mtime_ms = NO_TIME;
        int error = 0;
        if (fstatat(fd, entry->d_name, &info, 0) == 0) {
            type = type_of(info.st_mode);
            if (type != TYPE_FOLDER) size = info.st_size;
            mtime_ms = time_ms(info);
        } else if (errno == ENOENT && fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(info.st_mode)) {
            type = TYPE_FILE;  // a broken link
            mtime_ms = time_ms(info);
        } else {
            error = errno;
            if (!typed) type = TYPE_FILE;
        }
        if (!typed && !folder.keeps_more(type)) {
            errno = 0;
            continue;
        }
        folder.add(name, type, size, mtime_ms);
        if (error != 0) folder.mark_unreadable(error);
        errno = 0;
    }
    if (errno != 0) return false;
    folder.sort();
    return true;
}

bool local_time_of(std::time_t seconds, struct tm &parts) { return localtime_r(&seconds, &parts) != nullptr; }

#endif

}  // namespace tarvek_cli
