// Work run in a forked child: how it ended, its time limit, and the standard streams of the
// program (descriptors 0 to 2 and SIGPIPE), which are checked inside such a child.
#include "platform/console/console.hpp"
#include "platform/process/child.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace process = tessavane::platform::process;
using Kind = process::ChildOutcome::Kind;

namespace {

// An outcome pairs the kind with a number: the exit status for Exited, the signal number for
// Signalled, and 0 for Threw, whatever was thrown.
TEST(ChildProcess, TellsHowTheWorkEnded) {
    struct Case {
        const char* name;
        std::function<int()> work;
        process::ChildOutcome outcome;
    };
    const Case cases[] = {
        {"returns 0", [] { return 0; }, {Kind::Exited, 0}},
        {"returns 3", [] { return 3; }, {Kind::Exited, 3}},
        {"calls _exit", []() -> int { _exit(7); }, {Kind::Exited, 7}},
        {"aborts", []() -> int { std::abort(); }, {Kind::Signalled, SIGABRT}},
        // SIGKILL, which no handler can take: under AddressSanitizer a SIGSEGV ends in its report and exit 1.
        {"is killed", []() -> int { raise(SIGKILL); return 0; }, {Kind::Signalled, SIGKILL}},
        {"throws", []() -> int { throw std::runtime_error("x"); }, {Kind::Threw, 0}},
        {"throws a non-exception", []() -> int { throw 5; }, {Kind::Threw, 0}},
    };
    for (const auto& c : cases) {
        auto outcome = process::run_in_child(c.work, std::chrono::seconds(10));
        // Stops before the dereference below, which needs an outcome to be present.
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
        EXPECT_EQ(*outcome, c.outcome) << c.name;
    }
}

// The two bounds on the elapsed time show that the child got its full 300 ms and that the call
// returned soon after, not at some longer timeout.
TEST(ChildProcess, KillsWorkThatRunsPastTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    auto outcome = process::run_in_child(
        [] {
            // pause returns after a handled signal, so it is called again until the child is
            // killed.
            for (;;) pause();
            // Never reached; it gives the lambda the int result that the work must have.
            return 0;
        },
        std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::TimedOut);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(5));
}

// The limit is a ceiling, not a duration: with 30 s allowed, work that returns at once must be
// reported in under 5 s.
TEST(ChildProcess, WorkThatEndsEarlyIsNotWaitedFor) {
    const auto start = std::chrono::steady_clock::now();
    auto outcome = process::run_in_child([] { return 0; }, std::chrono::seconds(30));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::Exited);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A gtest failure recorded in a forked child would not reach this process, so the work reports
// through its exit code.
TEST(ChildProcess, TheChildWritesNoCoreFile) {
    auto outcome = process::run_in_child(
        [] {
            struct rlimit limit {};
            getrlimit(RLIMIT_CORE, &limit);
            // Both are needed on Linux: a core_pattern that pipes to a program ignores a size
            // limit of 0, while a process that is not dumpable produces no core at all.
            return limit.rlim_cur == 0 && prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (process::ChildOutcome{Kind::Exited, 0}));
}

// Compares the device number, which identifies /dev/null however the descriptor was opened. The
// character device check comes first because st_rdev has a meaning for device files only.
bool is_dev_null(int fd) {
    struct stat a {}, b {};
    return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

// Runs in a child because closing descriptors 0 and 2 here would take them from the test runner.
// Each failing step has its own exit code, so the outcome tells which one it was.
TEST(StandardStreams, ClosedDescriptorsGetDevNullAndAFileOpenedLaterIsNotStandardError) {
    auto outcome = process::run_in_child(
        [] {
            close(0);
            close(2);
            tessavane::platform::console::attach_standard_streams();
            if (!is_dev_null(0) || !is_dev_null(2)) return 1;
            // Descriptor 1 was open (on /dev/null in the child) and stays as it was.
            if (!is_dev_null(1)) return 2;
            // open takes the lowest free number, so a gap left at 0 or 2 would be filled by this
            // file and later output to standard error could go to it. A failed open gives -1 and
            // ends in 3 as well.
            const int later = open("/proc/self/exe", O_RDONLY);
            return later > 2 ? 0 : 3;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (process::ChildOutcome{Kind::Exited, 0}));
}

TEST(StandardStreams, OpenDescriptorsAreLeftAlone) {
    auto outcome = process::run_in_child(
        [] {
            int pipe_fds[2];
            if (pipe(pipe_fds) != 0) return 1;
            // A pipe is easy to tell from /dev/null: if the call below replaced descriptor 2, it
            // would no longer be a FIFO and the child would exit with 2.
            dup2(pipe_fds[1], 2);
            tessavane::platform::console::attach_standard_streams();
            struct stat info {};
            return fstat(2, &info) == 0 && S_ISFIFO(info.st_mode) ? 0 : 2;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (process::ChildOutcome{Kind::Exited, 0}));
}

TEST(StandardStreams, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
    // Builds the same work with or without the attach call, so that the two runs below differ in
    // that step alone.
    const auto write_to_closed_pipe = [](bool attach) {
        return [attach] {
            // Whatever the test runner left it as, the child starts from the default action.
            signal(SIGPIPE, SIG_DFL);
            if (attach) tessavane::platform::console::attach_standard_streams();
            int pipe_fds[2];
            if (pipe(pipe_fds) != 0) return 1;
            // With the only read end closed, the write raises SIGPIPE. Its default action kills
            // the process inside write, so the return below is reached only when the signal is not
            // fatal.
            close(pipe_fds[0]);
            const ssize_t written = write(pipe_fds[1], "x", 1);
            return written < 0 && errno == EPIPE ? 0 : 2;
        };
    };
    auto attached = process::run_in_child(write_to_closed_pipe(true), std::chrono::seconds(10));
    ASSERT_TRUE(attached);
    EXPECT_EQ(*attached, (process::ChildOutcome{Kind::Exited, 0}));
    // Without it the same write ends the process: the test above is not vacuous.
    auto bare = process::run_in_child(write_to_closed_pipe(false), std::chrono::seconds(10));
    ASSERT_TRUE(bare);
    // The signal number shows that the write itself ended the child, not a failed pipe call, which
    // would have exited with 1.
    EXPECT_EQ(*bare, (process::ChildOutcome{Kind::Signalled, SIGPIPE}));
}

}  // namespace
