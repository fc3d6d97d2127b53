#include "console.h"

#include "text.h"

#if defined(_WIN32)
#include "win32.h"

#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>

namespace tarvek_cli {

bool is_terminal(int fd) {
#if defined(_WIN32)
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

std::size_t terminal_columns(int fd) {
    if (!is_terminal(fd)) return 0;
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (GetConsoleScreenBufferInfo(handle, &info)) {
        int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return static_cast<std::size_t>(columns);
    }
#else
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char *columns = std::getenv("COLUMNS")) {
        char *end = nullptr;
        long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 0 && value < 100000) return static_cast<std::size_t>(value);
    }
    return 80;
}

// MARK: - Standard output

namespace {
constexpr std::size_t OUTPUT_BUFFER = 64 * 1024;
}

void Output::write(std::string_view text) {
    if (error_) return;
    if (buffer_.size() + text.size() > OUTPUT_BUFFER) {
        flush();
        if (error_) return;
    }
    buffer_.append(text);
}

// Standard output is unbuffered (main sets it so), so the error of a failed write is the one
// fwrite reports here.
void Output::flush() {
    if (error_ || buffer_.empty()) return;
#if defined(_WIN32)
    // A console shows the names whatever its code page; a file or a pipe gets the UTF-8 bytes.
    bool written = false;
    if (write_console(1, buffer_, written)) {
        if (!written) error_ = EIO;
        buffer_.clear();
        return;
    }
#endif
    errno = 0;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size() || std::fflush(stdout) != 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    buffer_.clear();
}

int Output::finish(int status) {
    flush();
    errno = 0;
    if (std::fclose(stdout) != 0 && !error_) error_ = errno != 0 ? errno : EIO;
    if (!error_) return status;
    if (error_ != EPIPE) std::fprintf(stderr, "tarvek: standard output: %s\n", std::strerror(error_));
    return 1;
}

Output &out() {
    static Output output;
    return output;
}

// MARK: - Progress

namespace {

// What erases the progress line on the screen, for the handler of an interruption: "\r", blanks over
// the line, "\r". Lines are at most as wide as the terminal; a wider terminal gets the first columns
// erased only.
char g_blank[1024];
volatile std::sig_atomic_t g_blank_size = 0;
void (*g_previous_int)(int) = SIG_DFL;
void (*g_previous_term)(int) = SIG_DFL;
bool g_caught_int = false, g_caught_term = false;  // whether the handler was installed for each

extern "C" void erase_and_stop(int signal_number) {
    if (g_blank_size > 0) {
#if defined(_WIN32)
        (void)_write(2, g_blank, static_cast<unsigned>(g_blank_size));
#else
        (void)!write(2, g_blank, static_cast<std::size_t>(g_blank_size));
#endif
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Installs the handler for `signal_number` unless the signal is ignored: a program started in the
// background by a shell (nohup tarvek browse ... &) has SIGINT ignored so that an interrupt meant for
// the shell does not end it, and it stays so. Returns whether the handler was installed, with the
// disposition it replaced in `previous`.
bool catch_unless_ignored(int signal_number, void (*&previous)(int)) {
#if defined(_WIN32)
    previous = std::signal(signal_number, erase_and_stop);
    if (previous != SIG_IGN) return previous != SIG_ERR;
    std::signal(signal_number, SIG_IGN);
    return false;
#else
    struct sigaction current = {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return false;
    previous = std::signal(signal_number, erase_and_stop);
    return previous != SIG_ERR;
#endif
}

// The longest delay taken, about 31 years: longer ones would overflow the clock's nanoseconds.
constexpr long long MAX_DELAY_MS = 1000000000000LL;

// Writes a piece of the progress line to standard error. A Windows console gets it as UTF-16
// (WriteConsoleW), as standard output's text, so that the folder's name shows whatever the
// console's code page.
void write_progress(const std::string &text) {
#if defined(_WIN32)
    bool written = false;
    if (write_console(2, text, written)) return;
#endif
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

Progress::Progress(std::string_view folder, bool show) : folder_(folder) {
    enabled_ = show && is_terminal(2);
    if (const char *delay = std::getenv("TARVEK_PROGRESS_DELAY")) {
        char *end = nullptr;
        errno = 0;
        long long value = std::strtoll(delay, &end, 10);
        if (end != delay && *end == '\0' && value >= 0) {
            delay_ = std::chrono::milliseconds(errno == ERANGE || value > MAX_DELAY_MS ? MAX_DELAY_MS : value);
        }
    }
    start_ = last_ = std::chrono::steady_clock::now();
}

void Progress::update(std::size_t count) {
    auto now = std::chrono::steady_clock::now();
    if (now - start_ < delay_ || (shown_ > 0 && now - last_ < std::chrono::milliseconds(100))) return;
    last_ = now;
    std::string tail = ": " + std::to_string(count) + " entries read";
    const std::string_view head = "tarvek: listing ";
    // The line stays out of the terminal's last column, so that it never wraps and \r erases it.
    std::size_t columns = terminal_columns(2);
    std::size_t room = columns > head.size() + tail.size() + 1 ? columns - 1 - head.size() - tail.size() : 1;
    Shown folder = fitted(folder_, room);
    std::string line = "\r" + std::string(head) + folder.text + tail;
    std::size_t width = head.size() + folder.width + tail.size();
    if (width < shown_) line += std::string(shown_ - width, ' ');
    if (shown_ == 0) {
        g_caught_int = catch_unless_ignored(SIGINT, g_previous_int);
        g_caught_term = catch_unless_ignored(SIGTERM, g_previous_term);
    }
    shown_ = width > shown_ ? width : shown_;
    std::size_t blanks = std::min(shown_, sizeof g_blank - 2);
    g_blank_size = 0;
    g_blank[0] = '\r';
    std::memset(g_blank + 1, ' ', blanks);
    g_blank[blanks + 1] = '\r';
    g_blank_size = static_cast<std::sig_atomic_t>(blanks + 2);
    write_progress(line);
}

void Progress::done() {
    if (shown_ > 0) {
        write_progress("\r" + std::string(shown_, ' ') + "\r");
        shown_ = 0;
        g_blank_size = 0;
        if (g_caught_int) std::signal(SIGINT, g_previous_int);
        if (g_caught_term) std::signal(SIGTERM, g_previous_term);
        g_caught_int = g_caught_term = false;
    }
    enabled_ = false;
}

}  // namespace tarvek_cli
