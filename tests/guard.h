// A program that a test starts, run under a guard process that ends it and everything it started on
// every way out: when the test stops it, when the program ends, and when the test itself dies (even
// by SIGKILL). The guard leads a process group of its own, is told of its starter's death
// (PR_SET_PDEATHSIG), and adopts what the program leaves behind (PR_SET_CHILD_SUBREAPER), so that
// it can kill that too before it ends.
#ifndef TARVEK_TESTS_GUARD_H
#define TARVEK_TESTS_GUARD_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace test_guard {

struct Launch {
    std::vector<std::string> args;  // the program (looked up in PATH when it holds no '/') and its arguments
    std::string cwd;                // the working folder; empty: this process's
    std::string error_log;          // standard error appended to this file; empty: this process's
    bool quiet = false;             // standard output to /dev/null (standard input always is)
};

// Forks a guard running `launch`; its process id (also its process group's), or -1 with errno set.
// The guard ends with the program's exit status, or 128 + the signal that ended it; a SIGTERM to
// the guard ends the program and the rest.
pid_t spawn(const Launch &launch);

// Ends the guard `guard` (from spawn) and waits for it: when `let_end_first`, gives it up to `patience`
// to end by itself; then tells it to end the program and the rest (SIGTERM) and gives it `patience`
// again; as a last resort kills its whole process group. Its wait status.
int stop(pid_t guard, std::chrono::milliseconds patience, bool let_end_first = false);

// Every process of the machine with its parent: read from /proc.
std::vector<std::pair<pid_t, pid_t>> processes_and_parents();

}  // namespace test_guard

#endif
