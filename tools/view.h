// The folder view of browse: what each entry is in it, and the counts that its last lines give.
#ifndef TARVEK_TOOLS_VIEW_H
#define TARVEK_TOOLS_VIEW_H

#include "folder.h"
#include "program.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvek_cli {

// What an entry is in the folder view.
enum Role : std::uint8_t {
    ROLE_FOLDER,
    ROLE_PRESENTED,
    ROLE_SUBTITLE,
    ROLE_PICTURE,
    ROLE_UNSUPPORTED,
    ROLE_HIDDEN,
    ROLE_FIFO,
    ROLE_SOCKET,
    ROLE_DEVICE,
    ROLE_REFUSED,
};
inline constexpr const char *ROLE_NAMES[] = {"folder", "presented", "subtitle", "picture", "unsupported",
                                      "hidden", "fifo",      "socket",   "device",  "refused"};

// The folder as the view shows it: every entry's kind (TARVEK_KIND_*, -1 for a folder, -2 for an
// entry left out of the listing) and role, and the counts of the files that are not presented.
struct View {
    std::vector<std::int8_t> kinds;
    std::vector<Role> roles;  // with --all only
    std::size_t files = 0;
    std::size_t visible_files = 0;
    std::size_t not_presented[3] = {};  // visible subtitles, pictures and unsupported files
    std::size_t hidden = 0;
    std::size_t special = 0;  // FIFOs, sockets and devices
    std::size_t refused = 0;  // names the library cannot take
    bool ids = true;          // whether the library gives identifiers (its context is UTF-8)
};

// Prints the view of a folder whose listing the library holds, with the action that opening it takes
// (table.cpp). Files get the marks of `state` when it was read.
void print_view(const Folder &folder, const View &view, const Options &options, const std::string &absolute,
                int action, const BrowseState &state);

}  // namespace tarvek_cli

#endif
