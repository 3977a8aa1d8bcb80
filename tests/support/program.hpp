#pragma once
// Runs the real sorvel binary as a child process: its arguments, extra environment, what its
// standard error is, a time limit; gives the exit code (or the signal) and what it wrote.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessavane::test {

inline std::string sorvel_path() { return std::string(TEST_BINARY_DIR) + "/sorvel"; }

enum class StandardError {
    Captured,    // a pipe the test reads to its end
    Closed,      // closed when the program starts (2>&-)
    BrokenPipe,  // a pipe whose reading end is closed before the program starts
};

struct ProgramOptions {
    std::vector<std::string> arguments;               // after the program path
    std::map<std::string, std::optional<std::string>> environment;  // set, or removed when none
    StandardError standard_error = StandardError::Captured;
    std::chrono::milliseconds limit{60'000};
};

struct ProgramResult {
    bool exited = false;   // ended by exit (else by a signal or killed at the limit)
    int exit_code = -1;
    int signal = 0;
    bool timed_out = false;
    std::string standard_error;
    std::chrono::milliseconds took{0};
};

// A running program; wait() reaps it.
class Program {
public:
    explicit Program(const ProgramOptions& options) : options_(options) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        // In the sanitizer build the program is checked for memory errors but not for leaks: in a
        // session without D-Bus, SDL loads libdbus, fails to connect and unloads it, and the
        // allocations libdbus keeps are then reported from an unknown module, which no
        // suppression by library name can match. Leaks of our own code are checked by the
        // in-process tests of the same paths.
        if (const auto asan = env.find("ASAN_OPTIONS"); asan != env.end()) asan->second += ":detect_leaks=0";
        for (const auto& [name, value] : options.environment) {
            if (value) {
                env[name] = *value;
            } else {
                env.erase(name);
            }
        }
        std::vector<std::string> env_texts;
        for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& text : env_texts) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{sorvel_path()};
        args.insert(args.end(), options.arguments.begin(), options.arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (options.standard_error == StandardError::Closed) {
            posix_spawn_file_actions_addclose(&actions, 2);
        } else if (pipe2(fds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
            if (options.standard_error == StandardError::BrokenPipe) {
                close(fds[0]);
                fds[0] = -1;
            }
        }
        // The child starts with SIGPIPE at its default action, whatever the test runner set.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        start_ = std::chrono::steady_clock::now();
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (fds[1] >= 0) close(fds[1]);
        read_fd_ = fds[0];
        if (read_fd_ >= 0) {
            reader_ = std::thread([this] {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = read(read_fd_, buffer, sizeof buffer);
                    if (n <= 0) break;
                    const std::lock_guard lock(mutex_);
                    output_.append(buffer, static_cast<std::size_t>(n));
                }
            });
        }
    }
    ~Program() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // What the program has written to standard error so far.
    std::string output() const {
        const std::lock_guard lock(mutex_);
        return output_;
    }
    // Waits until standard error holds `text` (true), the program has ended or `limit` passed.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) return true;
            siginfo_t info{};
            const bool running = !reaped_ && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                 info.si_pid == 0;
            if (running) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return output().find(text) != std::string::npos;
        }
        return false;
    }

    // Waits for the end, at most the options' limit from the start; kills the program after it.
    ProgramResult wait() {
        ProgramResult result;
        if (pid_ <= 0) return result;
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (std::chrono::steady_clock::now() - start_ > options_.limit) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                result.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reaped_ = true;
        result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        if (reader_.joinable()) reader_.join();
        if (read_fd_ >= 0) close(read_fd_);
        read_fd_ = -1;
        result.standard_error = output();
        if (WIFEXITED(status)) {
            result.exited = true;
            result.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        return result;
    }

private:
    ProgramOptions options_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int read_fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string output_;
    std::chrono::steady_clock::time_point start_;
};

inline ProgramResult run_program(const ProgramOptions& options) {
    Program program(options);
    return program.wait();
}

// How the run ended, then what it wrote to standard error: the message of a failed check.
inline std::string describe(const ProgramResult& result) {
    return "exit " + std::to_string(result.exit_code) + " signal " + std::to_string(result.signal) +
           (result.timed_out ? " timed out" : "") + "\n" + result.standard_error;
}

}  // namespace tessavane::test
