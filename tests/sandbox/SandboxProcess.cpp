#include "SandboxProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace korvane::test {
namespace {

constexpr auto kHangGuard = std::chrono::seconds(60);

bool IsProxyVariable(std::string_view entry) {
    std::string name(entry.substr(0, entry.find('=')));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "http_proxy" || name == "https_proxy" || name == "all_proxy" ||
           name == "no_proxy" || name == "ftp_proxy";
}

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read = fds[0];
        write = fds[1];
    }
};

// Starts program; fills the parent's ends of the pipes given (nullptr: none).
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, int* in, int* out, int* err) {
    Pipe inPipe, outPipe, errPipe;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe.read, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe.write, 1);
    // Without a pipe for it, standard error stays the test's, for diagnostics.
    if (err) posix_spawn_file_actions_adddup2(&actions, errPipe.write, 2);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The stop signals at their defaults, even when the test runner ignores them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(inPipe.read);
    close(outPipe.write);
    close(errPipe.write);
    if (rc != 0) {
        close(inPipe.write);
        close(outPipe.read);
        close(errPipe.read);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    auto keep = [](int* slot, int fd) {
        if (slot) {
            *slot = fd;
        } else {
            close(fd);
        }
    };
    keep(in, inPipe.write);
    keep(out, outPipe.read);
    keep(err, errPipe.read);
    return pid;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string SandboxExecutable() { return KORVANE_SANDBOX_PATH; }

}  // namespace

std::vector<std::string> EnvironmentWithoutProxies(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (!IsProxyVariable(*e)) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

void UnsetProxyVariables() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY", "ftp_proxy", "FTP_PROXY"}) {
        unsetenv(name);
    }
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::string_view input, const std::vector<std::string>& extraEnvironment) {
    int in = -1, out = -1, err = -1;
    pid_t pid = Spawn(program, args, EnvironmentWithoutProxies(extraEnvironment), &in, &out, &err);
    // A child that does not read its input must not block the test.
    fcntl(in, F_SETFL, O_NONBLOCK);
    ProcessResult result;
    std::size_t written = 0;
    if (input.empty()) {
        close(in);
        in = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (out >= 0 || err >= 0) {
        std::vector<pollfd> fds;
        if (out >= 0) fds.push_back({out, POLLIN, 0});
        if (err >= 0) fds.push_back({err, POLLIN, 0});
        if (in >= 0) fds.push_back({in, POLLOUT, 0});
        if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            result.err += "\n[test: child killed by the hang guard]";
            break;
        }
        for (const auto& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == in) {
                ssize_t n = write(in, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 || written == input.size()) {
                    close(in);
                    in = -1;
                }
                continue;
            }
            std::array<char, 4096> buf;
            ssize_t n = read(p.fd, buf.data(), buf.size());
            std::string& target = p.fd == out ? result.out : result.err;
            if (n > 0) {
                target.append(buf.data(), static_cast<std::size_t>(n));
            } else {
                close(p.fd);
                (p.fd == out ? out : err) = -1;
            }
        }
    }
    for (int fd : {in, out, err}) {
        if (fd >= 0) close(fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = ExitCodeOf(status);
    return result;
}

SandboxProcess::SandboxProcess(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = Spawn(SandboxExecutable(), all, EnvironmentWithoutProxies(), nullptr, &out_, nullptr);
    reader_ = std::thread([this] {
        std::array<char, 4096> buf;
        for (;;) {
            ssize_t n = read(out_, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                closed_ = true;
                changed_.notify_all();
                return;
            }
            output_.append(buf.data(), static_cast<std::size_t>(n));
            changed_.notify_all();
        }
    });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kHangGuard,
                      [&] { return closed_ || output_.find('\n') != std::string::npos; });
    firstLine_ = output_.substr(0, output_.find('\n'));
    std::smatch m;
    static const std::regex kListening(
        R"(^korvane-sandbox listening on http://127\.0\.0\.1:(\d+)/send\.asmx$)");
    if (std::regex_match(firstLine_, m, kListening)) port_ = std::stoi(m[1]);
}

SandboxProcess::~SandboxProcess() {
    if (pid_ > 0) Stop(SIGKILL);
}

std::string SandboxProcess::EndpointURL() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/send.asmx";
}

std::string SandboxProcess::PageURL() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string SandboxProcess::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool SandboxProcess::WaitForOutput(std::string_view text) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] {
        return output_.find(text) != std::string::npos || closed_;
    }) && output_.find(text) != std::string::npos;
}

int SandboxProcess::Stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    close(out_);
    out_ = -1;
    return ExitCodeOf(status);
}

}  // namespace korvane::test
