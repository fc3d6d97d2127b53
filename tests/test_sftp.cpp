// Folders on an SFTP server: a real sshd that each test starts on 127.0.0.1 (sshd_server.h), reached by
// OpenSSH's own client (the server itself) and by the built program (the SFTP backend), with a home
// folder of the test's own that holds the client's key, known_hosts and ssh configuration.
#include "sshd_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_servers::SshdServer;

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Outcome {
    int status = -1;  // the exit status, or -1 when the program died of a signal
    std::string out;
    std::string err;
    double seconds = 0;  // how long it ran
};

// A test with a temporary folder of its own (under TMPDIR), an sshd serving it, and a home folder for
// the client.
class SftpTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvek-sftp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
        root_ = pattern;
        // sshd logs in the user who runs the test, who must reach the served folders: a 0700 folder
        // above the temporary one is no obstacle for them.
        fs::create_directories(root_ / "server");
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "media");
        home_ = root_ / "home";
        media_ = root_ / "media";
        ASSERT_TRUE(server_.start((root_ / "server").string())) << server_.error();
        ASSERT_TRUE(server_.make_client_home(home_.string())) << server_.error();
    }
    void TearDown() override {
        server_.stop();
        fs::remove_all(root_);
    }

    // Runs `args` (a program and its arguments) with HOME set to the test's home folder and no
    // ssh-agent, and with `input` on its standard input; what it printed and how it ended. The program
    // leads a process group of its own, which is killed when it outlives its bound.
    Outcome run(std::vector<std::string> args, const std::string &input = "",
                const std::vector<std::pair<std::string, std::string>> &env = {}) {
        fs::path in = root_ / "stdin", out = root_ / "stdout", err = root_ / "stderr";
        write_file(in, input);
        auto started = std::chrono::steady_clock::now();
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(126);
            int in_fd = open(in.c_str(), O_RDONLY);
            int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
            dup2(in_fd, 0);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            setenv("HOME", home_.c_str(), 1);
            unsetenv("SSH_AUTH_SOCK");
            setenv("LANG", "C", 1);
            for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            // A program that hangs ends within this time instead of the test.
            alarm(120);
            std::vector<char *> argv;
            for (std::string &arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        Outcome outcome;
        int status = 0;
        if (pid > 0) {
            setpgid(pid, pid);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            kill(-pid, SIGKILL);  // anything it left behind
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        outcome.out = read_file(out);
        outcome.err = read_file(err);
        return outcome;
    }

    // OpenSSH's sftp client, told everything on its command line (it reads the user's home from the
    // password database, not HOME), running the batch `commands`.
    Outcome openssh_sftp(const std::string &commands) {
        std::string ssh = (home_ / ".ssh").string();
        return run({"sftp", "-q", "-F", "/dev/null", "-b", "-", "-P", std::to_string(server_.port()), "-i",
                    ssh + "/id_ed25519", "-o", "UserKnownHostsFile=" + ssh + "/known_hosts", "-o",
                    "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
                    "-o", "IdentitiesOnly=yes", server_.user() + "@127.0.0.1"},
                   commands);
    }

    fs::path root_, home_, media_;
    SshdServer server_;
};

// The server lets the test's key in, checks out by its host key, and serves the test's folder.
TEST_F(SftpTest, ServerLetsTheTestsKeyInAndServesItsFolder) {
    write_file(media_ / "Episode 1.mkv", "x");
    write_file(media_ / "Episode 2.mkv", "xy");
    Outcome listed = openssh_sftp("ls -1 " + media_.string() + "\n");
    ASSERT_EQ(listed.status, 0) << listed.err << server_.log();
    EXPECT_TRUE(contains(listed.out, "Episode 1.mkv")) << listed.out;
    EXPECT_TRUE(contains(listed.out, "Episode 2.mkv")) << listed.out;

    // Another host key for the same address is refused: the client really checks it.
    fs::path other = root_ / "other_key";
    ASSERT_TRUE(SshdServer::make_key(other.string()));
    std::string key = read_file(other.string() + ".pub");
    key.resize(key.find(' ', key.find(' ') + 1));
    write_file(home_ / ".ssh" / "known_hosts", "[127.0.0.1]:" + std::to_string(server_.port()) + " " + key + "\n");
    Outcome refused = openssh_sftp("ls -1 " + media_.string() + "\n");
    EXPECT_NE(refused.status, 0);
    EXPECT_FALSE(contains(refused.out, "Episode 1.mkv"));
}

// Whether something accepts a connection on 127.0.0.1:`port`.
bool listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// stop() ends sshd: nothing listens on its port afterwards.
TEST_F(SftpTest, StoppedServerLeavesNothingListening) {
    ASSERT_TRUE(listening(server_.port()));
    server_.stop();
    EXPECT_FALSE(listening(server_.port()));
}

}  // namespace
