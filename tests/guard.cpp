#include "guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace test_guard {

namespace {

// Calls `found` with each process of the machine and its parent.
template <typename Found>
void each_process(Found found) {
    DIR *proc = opendir("/proc");
    if (!proc) return;
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // "pid (name) state ppid ...": the name may hold anything, so the fields are read after its end.
        std::size_t name_end = stat.rfind(')');
        char state = 0;
        long parent = 0;
        if (name_end != std::string::npos && std::sscanf(stat.c_str() + name_end + 1, " %c %ld", &state, &parent) == 2) {
            found(static_cast<pid_t>(pid), static_cast<pid_t>(parent));
        }
    }
    closedir(proc);
}

// The processes whose parent is this one: read from /proc.
std::vector<pid_t> own_children() {
    std::vector<pid_t> found;
    pid_t self = getpid();
    each_process([&](pid_t pid, pid_t parent) {
        if (parent == self) found.push_back(pid);
    });
    return found;
}

// The program, in the child that the guard forks; it never returns.
[[noreturn]] void run_program(const Launch &launch, pid_t guard, const sigset_t &mask) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != guard) _exit(127);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(127);
    if (launch.quiet && dup2(null, STDOUT_FILENO) < 0) _exit(127);
    if (!launch.error_log.empty()) {
        int log = open(launch.error_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log < 0 || dup2(log, STDERR_FILENO) < 0) _exit(127);
    }
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(127);
    std::vector<char *> argv;
    for (const std::string &arg : launch.args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The guard, in the child that spawn forks; it never returns.
[[noreturn]] void guard(pid_t starter, const Launch &launch) {
    setpgid(0, 0);
    sigset_t signals, old;
    sigemptyset(&signals);
    for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    sigprocmask(SIG_BLOCK, &signals, &old);
    // Told when the process that started it dies, even when that process is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != starter) _exit(127);
    // Processes that the program's children leave behind come to the guard instead of init.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t self = getpid();
    pid_t program = fork();
    if (program < 0) _exit(127);
    if (program == 0) run_program(launch, self, old);
    int status = 127 << 8;
    for (bool ended = false; !ended;) {
        siginfo_t info;
        int signal = sigwaitinfo(&signals, &info);
        if (signal < 0) continue;
        if (signal != SIGCHLD) break;  // told to stop, or its starter died
        int child_status = 0;
        for (pid_t gone; (gone = waitpid(-1, &child_status, WNOHANG)) > 0;) {
            if (gone == program) {
                status = child_status;
                ended = true;
            }
        }
    }
    // The program, and every process it left: killing one may hand its children to the guard, so until
    // none is left.
    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::vector<pid_t> children = own_children();
        if (children.empty()) break;
        for (pid_t child : children) kill(child, SIGKILL);
        for (pid_t child : children) waitpid(child, nullptr, 0);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

pid_t spawn(const Launch &launch) {
    pid_t starter = getpid();
    pid_t pid = fork();
    if (pid == 0) guard(starter, launch);
    if (pid > 0) setpgid(pid, pid);
    return pid;
}

int stop(pid_t guard, std::chrono::milliseconds patience, bool let_end_first) {
    int status = 0;
    // Whether the guard ended (or is no child left to wait for) within `limit`, looked at every 10 ms.
    auto ended_within = [&](std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pid_t gone = waitpid(guard, &status, WNOHANG);
            if (gone == guard || (gone < 0 && errno != EINTR)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    if (let_end_first && ended_within(patience)) return status;
    kill(guard, SIGTERM);
    if (ended_within(patience)) return status;
    kill(-guard, SIGKILL);
    while (waitpid(guard, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::vector<std::pair<pid_t, pid_t>> processes_and_parents() {
    std::vector<std::pair<pid_t, pid_t>> found;
    each_process([&](pid_t pid, pid_t parent) { found.emplace_back(pid, parent); });
    return found;
}

}  // namespace test_guard
