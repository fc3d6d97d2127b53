#include "input.h"

#include "listing.h"

#include <sys/stat.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(_WIN32)
#include "win32.h"

#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if !defined(S_ISDIR)
#define S_ISDIR(mode) (((mode) & S_IFMT) == S_IFDIR)
#endif
#if !defined(S_ISREG)
#define S_ISREG(mode) (((mode) & S_IFMT) == S_IFREG)
#endif

namespace tarvek_cli {

std::string read_input(const std::string &name, std::string &text) {
    FILE *file = stdin;
#if defined(_WIN32)
    // The document's bytes as they are: no CR-LF folding, and no end of file at a Ctrl-Z.
    if (name == "-") _setmode(_fileno(stdin), _O_BINARY);
#endif
    const std::string too_large = "larger than the " + std::to_string(MAX_LISTING_BYTES) +
                                  " bytes of the largest listing document read (see tarvek(1))";
    if (name != "-") {
#if defined(_WIN32)
        file = open_for_reading(name);  // the name is UTF-8, and may be longer than MAX_PATH
#else
        file = std::fopen(name.c_str(), "rb");
#endif
        if (!file) return "cannot read: " + error_text(errno);
    }
#if defined(_WIN32)
    // The 64-bit size: the plain stat's is 32-bit on Windows, negative past 2 GiB.
    struct _stat64 info;
    bool known = _fstat64(_fileno(file), &info) == 0;
#else
    struct stat info;
    bool known = fstat(fileno(file), &info) == 0;
#endif
    bool regular = known && S_ISREG(info.st_mode) && info.st_size >= 0;
    std::string problem;
    if (known && S_ISDIR(info.st_mode)) {
        problem = std::string("cannot read: ") + std::strerror(EISDIR);
    } else if (regular && info.st_size > static_cast<long long>(MAX_LISTING_BYTES)) {
        problem = too_large;
    }
    constexpr std::size_t PIECE = 1 << 20;
    std::vector<std::string> pieces;
    std::size_t total = 0;
    if (regular && problem.empty()) {
        // One more byte than the file holds tells whether it grew meanwhile.
        pieces.emplace_back();
        pieces.back().reserve(static_cast<std::size_t>(info.st_size) + 1);
    }
    errno = 0;
    while (problem.empty()) {
        if (pieces.empty() || pieces.back().size() == pieces.back().capacity()) {
            pieces.emplace_back();
            pieces.back().reserve(PIECE);
        }
        std::string &piece = pieces.back();
        std::size_t had = piece.size(), room = piece.capacity() - had;
        piece.resize(piece.capacity());
        std::size_t got = std::fread(piece.data() + had, 1, room, file);
        piece.resize(had + got);
        total += got;
        if (total > MAX_LISTING_BYTES) {
            problem = too_large;
        } else if (piece.find('\0', had) != std::string::npos) {
            break;  // told by the caller, with its position
        } else if (got < room) {
            if (std::ferror(file)) problem = std::string("cannot read: ") + std::strerror(errno != 0 ? errno : EIO);
            break;  // the end of the input: a terminal's end of file is not asked for twice
        }
    }
    if (file != stdin) std::fclose(file);
    if (!problem.empty()) return problem;
    if (pieces.size() == 1) {
        text = std::move(pieces[0]);
        return "";
    }
    text.clear();
    text.reserve(total);
    for (std::string &piece : pieces) {
        text += piece;
        std::string().swap(piece);
    }
#if defined(__GLIBC__)
    // The pieces came from the heap, which keeps freed memory; the library's copy of the text should
    // not come on top of it.
    malloc_trim(0);
#endif
    return "";
}

}  // namespace tarvek_cli
