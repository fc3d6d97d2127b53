// The command-line host's console: whether a descriptor is a terminal and its width, standard output
// with every write checked, and the progress line of a slow listing.
#ifndef TARVEK_TOOLS_CONSOLE_H
#define TARVEK_TOOLS_CONSOLE_H

#include "folder.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvek_cli {

// MARK: - Terminals

// Whether the descriptor (1 for standard output, 2 for standard error) is a terminal.
bool is_terminal(int fd);

// The width in columns of the terminal on descriptor `fd`, or 0 when it is not a terminal: the
// window size the terminal reports, else the COLUMNS variable, else 80.
std::size_t terminal_columns(int fd);

// MARK: - Standard output

// Standard output, with every write checked. The first failure is kept and later writes are dropped,
// so a command can stop early (failed()) and end with finish().
//
// A closed pipe (tarvek browse | head): by default the process dies of SIGPIPE at the write, quietly,
// as standard tools do. When the parent had SIGPIPE ignored, the write fails with EPIPE instead and
// finish() ends quietly too, with status 1. Any other failure of a write, a flush or the close of
// standard output (such as /dev/full) is reported on standard error with status 1.
class Output {
public:
    void write(std::string_view text);
    void write(char c) { write(std::string_view(&c, 1)); }
    bool failed() const { return error_ != 0; }
    // Writes what is buffered and closes standard output. Returns `status` when all went well,
    // otherwise 1 (after a message, except for a closed pipe).
    int finish(int status = 0);

private:
    void flush();
    std::string buffer_;
    int error_ = 0;
};

Output &out();

// MARK: - Progress

// The progress line of a listing: after a delay (500 ms, or TARVEK_PROGRESS_DELAY milliseconds) it
// shows on standard error how many entries have been read so far, updated a few times a second, and
// is erased by done(), or when the program is interrupted (SIGINT, SIGTERM) while it shows; a signal
// that the program was started with ignored (nohup tarvek ... &) stays ignored. Nothing
// is ever shown when `show` is false or standard error is not a terminal.
class Progress final : public ListingProgress {
public:
    explicit Progress(std::string_view folder, bool show = true);
    ~Progress() { done(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Called with the number of entries read so far; looks at the clock every 256 entries.
    void entries(std::size_t count) override {
        if (enabled_ && (count & 255) == 0) update(count);
    }
    void done();

private:
    void update(std::size_t count);
    bool enabled_ = false;
    std::string folder_;
    std::chrono::steady_clock::time_point start_, last_;
    std::chrono::milliseconds delay_{500};
    std::size_t shown_ = 0;  // the width of the line on the screen, 0 when none is
};

}  // namespace tarvek_cli

#endif
