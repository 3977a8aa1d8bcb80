// Replays the rasteriser's corpus of hostile drawings, each in a child process, and reports the
// inputs that end the process abnormally (killed by a signal, or no end within the time limit).
// librsvg aborts the whole process on a few of them; those are listed in
// tests/fixtures/raster/abnormal-endings.txt, and every other input must end normally, with a
// pixmap or an error text.
#include "core/src/svg/raster.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "support/abnormal_endings.hpp"

namespace svg = tessavane::core::svg;
namespace fs = std::filesystem;

namespace {

using tessavane::test::ABNORMAL_ENDINGS;
using tessavane::test::RASTER_CORPUS;
constexpr auto TIME_LIMIT = std::chrono::seconds(20);
// A slow input on a loaded machine or in a sanitizer build is not a hang: an input that is not known
// to hang gets this much more time before it counts as one.
constexpr int SLOW_RETRY_FACTOR = 6;

// Exit codes of the child: 0 a pixmap, 1 an error text (both are normal ends), 3 an exception.
std::string run_in_child(const std::string& bytes, std::string& detail,
                         std::chrono::seconds time_limit = TIME_LIMIT) {
    // The child's standard error goes to a file: librsvg prints a backtrace before it aborts, and a
    // sanitizer report there makes the input fail even when the child then exits normally.
    char log_path[] = "/tmp/svg_raster_corpus_XXXXXX";
    const int log_fd = mkstemp(log_path);
    if (log_fd < 0) return "mkstemp failed";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        dup2(log_fd, STDERR_FILENO);
        // Nothing may return into the test framework from here: an escaping exception is an end
        // of its own kind.
        try {
            auto image = svg::rasterize_svg(bytes, 200, 200);
            _exit(image ? 0 : 1);
        } catch (...) {
            _exit(3);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(log_fd);
            unlink(log_path);
            return "hang";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(log_fd);
    std::string errors;
    {
        std::ifstream in(log_path, std::ios::binary);
        errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    unlink(log_path);
    if (errors.find("ERROR: AddressSanitizer") != std::string::npos ||
        errors.find("runtime error:") != std::string::npos) {
        detail = errors.substr(0, 2000);
        return "sanitizer";
    }
    if (WIFSIGNALED(status)) {
        detail = strsignal(WTERMSIG(status));
        // A Rust panic inside librsvg aborts the process...
        return WTERMSIG(status) == SIGABRT ? "panic" : "signal";
    }
    const int code = WEXITSTATUS(status);
    if (code == 0 || code == 1) return "normal";
    if (code == 3) {
        // ...or, in builds whose frames let it pass, unwinds into our code as a foreign exception.
        detail = "unwound as an exception";
        return "panic";
    }
    detail = "exit code " + std::to_string(code);
    return "exit";
}

}  // namespace

TEST(SvgRasterCorpus, OnlyTheKnownInputsEndTheProcess) {
    const auto endings = tessavane::test::read_abnormal_endings();
    ASSERT_TRUE(endings) << ABNORMAL_ENDINGS;
    std::map<std::string, std::string> known;
    for (const auto& [name, kind] : *endings) known[name] = kind;
    std::map<std::string, std::string> abnormal;
    std::size_t inputs = 0;
    for (const auto& entry : fs::directory_iterator(RASTER_CORPUS)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string detail;
        const std::string name = entry.path().filename().string();
        std::string outcome = run_in_child(bytes, detail);
        if (outcome == "hang" && !known.contains(name)) {
            outcome = run_in_child(bytes, detail, TIME_LIMIT * SLOW_RETRY_FACTOR);
        }
        ++inputs;
        if (outcome != "normal") {
            abnormal[name] = outcome;
            std::printf("abnormal end: %s (%s%s%s)\n", name.c_str(), outcome.c_str(),
                        detail.empty() ? "" : ": ", detail.c_str());
        }
    }
    ASSERT_GT(inputs, known.size());
    for (const auto& [name, kind] : known) {
        auto it = abnormal.find(name);
        if (it == abnormal.end()) {
            ADD_FAILURE() << name << " now ends normally: take it off " << ABNORMAL_ENDINGS.filename();
        } else {
            EXPECT_EQ(it->second, kind) << name;
        }
    }
    for (const auto& [name, kind] : abnormal) {
        EXPECT_TRUE(known.contains(name)) << name << " ends the process (" << kind << ")";
    }
}
