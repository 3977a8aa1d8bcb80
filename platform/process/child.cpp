/*
 * Runs a callable in a forked child and turns its end into a ChildOutcome. The parent opens a
 * pipe, forks, waits on a steady-clock deadline, kills a child that is still running, reaps it and
 * reads the pipe. The child sends one byte telling whether the work threw, while the result
 * travels as the exit code. Waiting leaves the child unreaped, so its pid stays valid until
 * waitpid collects the status.
 */
#include "platform/process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace tessavane::platform::process {

namespace {

[[noreturn]] void run_child(const std::function<int()>& work, int report_fd) {
    // No core file: neither a plain one nor one handed to a core-dump service.
    const struct rlimit no_core {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // A core pattern that pipes to a program ignores the zero size limit, hence the second switch.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (const int null_fd = open("/dev/null", O_RDWR); null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        // With standard output or error closed at the start, open can return 1 or 2, which must
        // then stay open.
        if (null_fd > STDERR_FILENO) close(null_fd);
    }
    int code = 0;
    char threw = 0;
    try {
        // Only the low eight bits survive: 256 becomes 0 and -1 becomes 255.
        code = work() & 0xFF;
    } catch (...) {
        threw = 1;
    }
    // The report says whether the work threw; an exit code alone could not tell it from a result.
    [[maybe_unused]] const auto written = write(report_fd, &threw, 1);
    _exit(code);
}

// pidfd_open is in the kernel since 5.3; glibc 2.36 has no wrapper in every build.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Waits until the child has ended or the deadline has passed; true when it has ended (not yet
// reaped).
bool wait_for_end(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    const int pidfd = open_pidfd(pid);
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the status for the caller's waitpid. Testing before the deadline gives
        // even a zero limit one look.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            if (pidfd >= 0) close(pidfd);
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            if (pidfd >= 0) close(pidfd);
            return false;
        }
        // Rounding up keeps a remainder of 0.3 ms from becoming a zero timeout and a busy loop.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (pidfd >= 0) {
            pollfd readable{pidfd, POLLIN, 0};
            poll(&readable, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
        }
    }
}

}  // namespace

std::expected<ChildOutcome, std::string> run_in_child(const std::function<int()>& work,
                                                      std::chrono::milliseconds limit) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("Cannot start a child process: ") + std::strerror(errno));
    }
    std::fflush(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::max(limit, std::chrono::milliseconds(0));
    const pid_t pid = fork();
    if (pid < 0) {
        // The close calls may overwrite errno.
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return std::unexpected(std::string("Cannot start a child process: ") + std::strerror(error));
    }
    if (pid == 0) {
        close(report[0]);
        run_child(work, report[1]);
    }
    // While the parent held this end, the read below would never see end of file from a child that
    // died without reporting.
    close(report[1]);

    ChildOutcome outcome;
    if (!wait_for_end(pid, deadline)) {
        kill(pid, SIGKILL);
        outcome.kind = ChildOutcome::Kind::TimedOut;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char threw = 0;
    const bool reported = read(report[0], &threw, 1) == 1;
    close(report[0]);
    // Decided before the status is read, since the SIGKILL would otherwise show up as Signalled.
    if (outcome.kind == ChildOutcome::Kind::TimedOut) return outcome;
    if (WIFSIGNALED(status)) {
        outcome.kind = ChildOutcome::Kind::Signalled;
        outcome.value = WTERMSIG(status);
    } else if (reported && threw) {
        outcome.kind = ChildOutcome::Kind::Threw;
    } else {
        outcome.kind = ChildOutcome::Kind::Exited;
        outcome.value = WEXITSTATUS(status);
    }
    return outcome;
}

}  // namespace tessavane::platform::process
