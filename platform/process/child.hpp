#pragma once
// Running a piece of work in a forked child process, so that a library that aborts the process or
// never returns on some input cannot take the caller with it.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace tessavane::platform::process {

// How the child ended.
struct ChildOutcome {
    enum class Kind {
        Exited,    // returned from the work (or called _exit); `value` is the exit code
        Signalled, // ended by a signal; `value` is the signal number
        Threw,     // an exception (of any kind, a foreign one included) left the work
        TimedOut,  // still running at the time limit; it was killed
    };
    Kind kind = Kind::Exited;
    int value = 0;

    friend bool operator==(const ChildOutcome&, const ChildOutcome&) = default;
};

// Forks, runs `work` in the child and waits for it at most `limit` (a negative limit counts as
// zero). The child writes no core file, has its standard output and standard error on /dev/null
// and ends with _exit with the work's result (its exit code, 0 to 255), so nothing of the parent's
// state is flushed or destroyed twice. A child still running at the limit is killed with SIGKILL
// and reaped. Call it while the process has a single thread: the child holds only the forking
// thread, and a lock another thread held at the fork would stay locked in it.
// Error: "Cannot start a child process: {}" with the system's text when fork fails.
std::expected<ChildOutcome, std::string> run_in_child(const std::function<int()>& work,
                                                      std::chrono::milliseconds limit);

}  // namespace tessavane::platform::process
