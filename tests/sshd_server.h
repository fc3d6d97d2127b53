// A real OpenSSH server for the tests of the SFTP backend and of the hosts on sftp:// folders: sshd on
// 127.0.0.1, on a port of its own, with a host key, a configuration and an authorized_keys file that it
// generates in a folder the test gives (under TMPDIR). It serves SFTP by internal-sftp and lets in the
// user who runs the test, by key only. As the superuser sshd separates its privileges (it needs the
// `sshd` user and /run/sshd, made here when missing); as anyone else it runs unprivileged and can log in
// that user alone.
//
// sshd runs under a guard process that leads a process group, adopts the session processes sshd leaves
// behind (they start sessions of their own), and kills sshd and all of them when it is told to stop or
// when the process that started it dies (PR_SET_PDEATHSIG): a test killed by a timeout leaves nothing.
// stop() and the destructor end it.
#ifndef TARVEK_TESTS_SSHD_SERVER_H
#define TARVEK_TESTS_SSHD_SERVER_H

#include <sys/types.h>

#include <string>

namespace test_servers {

class SshdServer {
public:
    SshdServer() = default;
    SshdServer(const SshdServer &) = delete;
    SshdServer &operator=(const SshdServer &) = delete;
    ~SshdServer() { stop(); }

    // Starts sshd with its files in `state` (an existing folder of the test's own) on a free port of
    // 127.0.0.1, and waits until it answers a connection with its banner. False, with the reason in
    // error(), when it could not be made to answer.
    bool start(const std::string &state);

    // The SFTP server that sshd runs for the sftp subsystem (before start): internal-sftp unless set,
    // such as a command that never answers, for the tests of a silent server.
    void set_sftp_server(const std::string &command) { sftp_server_ = command; }

    // Ends sshd and every session it started, and waits for them. Idempotent.
    void stop();

    // Makes `home`/.ssh as a client of this server needs it: a new key pair id_ed25519(.pub), which the
    // server then lets in, and known_hosts with the server's host key for "[127.0.0.1]:PORT". False
    // with error() set when a file cannot be made.
    bool make_client_home(const std::string &home);

    // Stops (SIGSTOP) or lets go on (SIGCONT) every session process of sshd, which then answers
    // nothing on the connections it has, as a server that hangs; the number of processes signalled.
    int pause_sessions(bool paused = true);

    // Lets the public key in the text `key` (one line of an authorized_keys file) in too.
    bool authorize(const std::string &key);

    int port() const { return port_; }
    // The user that the server lets in: the one running the test.
    const std::string &user() const { return user_; }
    // The server's host key, as a known_hosts line for this server ("[127.0.0.1]:PORT ssh-ed25519 ...").
    std::string known_hosts_line() const;
    // "sftp://USER@127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string &path) const;
    // What sshd wrote to its standard error (-e): its log, for a failing test's message.
    std::string log() const;
    const std::string &error() const { return error_; }

    // Runs ssh-keygen to make a key pair of `type` (ed25519, ecdsa, rsa) at `path` and `path`.pub with
    // no passphrase; false when it fails.
    static bool make_key(const std::string &path, const std::string &type = "ed25519");

private:
    bool start_on(int port);

    std::string state_;
    std::string user_;
    std::string host_key_;  // the private key's path; its public key is beside it (.pub)
    std::string error_;
    std::string sftp_server_ = "internal-sftp";
    int port_ = 0;
    pid_t guard_ = -1;
};

// OpenSSH's ssh-agent of a test's own, in the foreground (-D) on a socket the test names, run under a
// guard (guard.h) like sshd: the agent ends with the test however the test ends. Debian installs
// ssh-agent set-group-ID, which drops a death signal set before it starts; the guard, which is not,
// keeps its own and kills the agent. stop() and the destructor end it.
class SshAgent {
public:
    SshAgent() = default;
    SshAgent(const SshAgent &) = delete;
    SshAgent &operator=(const SshAgent &) = delete;
    ~SshAgent() { stop(); }

    // Starts the agent on `socket` and waits until it takes connections there. False, with the reason
    // in error(), when it ended first or did not within a generous bound.
    bool start(const std::string &socket);

    // Adds the private key at `key` to the agent (ssh-add); false when that fails.
    bool add(const std::string &key);

    // Ends the agent and waits for it. Idempotent.
    void stop();

    const std::string &socket() const { return socket_; }
    const std::string &error() const { return error_; }

private:
    std::string socket_;
    std::string error_;
    pid_t guard_ = -1;
};

}  // namespace test_servers

#endif
