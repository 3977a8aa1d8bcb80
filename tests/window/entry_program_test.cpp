// The sorvel binary run as a user runs it: the mode each command line picks, its records and its
// exit code, the log file, and standard error closed or without a reader.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/program.hpp"

namespace fs = std::filesystem;
using tessavane::test::describe;
using tessavane::test::ProgramOptions;
using tessavane::test::run_program;
using tessavane::test::StandardError;

namespace {

struct LogRecord {
    std::string level;
    std::string target;
    std::string message;
};

// The records of a log text; lines that are not records (the continuation of a message, other
// output) are kept as records of level "".
std::vector<LogRecord> records_of(const std::string& text) {
    static const std::regex line_form(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (ERROR|WARN |INFO |DEBUG|TRACE) ([^\]]+)\] (.*)$)");
    std::vector<LogRecord> records;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        std::smatch match;
        if (std::regex_match(line, match, line_form)) {
            std::string level = match[1];
            while (!level.empty() && level.back() == ' ') level.pop_back();
            records.push_back({level, match[2], match[3]});
        } else {
            records.push_back({"", "", line});
        }
        start = end + 1;
    }
    return records;
}

bool has_record(const std::vector<LogRecord>& records, const std::string& level, const std::string& target,
                const std::string& message) {
    for (const auto& r : records) {
        if (r.level == level && r.target == target && r.message == message) return true;
    }
    return false;
}

// A display nobody serves but this test: it listens where an X client connects to display N and
// tells afterwards whether anyone did.
class ListeningDisplay {
public:
    ListeningDisplay() {
        number_ = 3000 + getpid() % 2000;
        path_ = "/tmp/.X11-unix/X" + std::to_string(number_);
        fs::create_directories("/tmp/.X11-unix");
        // xcb tries the abstract socket first, then the file.
        abstract_ = listen_on(true);
        file_ = listen_on(false);
    }
    ~ListeningDisplay() {
        if (abstract_ >= 0) close(abstract_);
        if (file_ >= 0) close(file_);
        unlink(path_.c_str());
    }
    bool ready() const { return abstract_ >= 0 && file_ >= 0; }
    std::string display() const { return ":" + std::to_string(number_); }
    bool was_connected() const { return pending(abstract_) || pending(file_); }
    // Connects to the file socket as an X client would (without its handshake).
    bool connect_as_client() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

private:
    int listen_on(bool abstract) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socklen_t length = 0;
        if (abstract) {
            address.sun_path[0] = '\0';
            std::memcpy(address.sun_path + 1, path_.data(), path_.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path_.size());
        } else {
            unlink(path_.c_str());
            std::memcpy(address.sun_path, path_.data(), path_.size());
            length = sizeof address;
        }
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static bool pending(int fd) {
        const int client = accept(fd, nullptr, nullptr);
        if (client < 0) return false;
        close(client);
        return true;
    }
    int number_ = 0;
    std::string path_;
    int abstract_ = -1;
    int file_ = -1;
};

TEST(EntryProgram, PreviewWithoutAHandleEndsWithCode1BeforeAnyXConnection) {
    ListeningDisplay display;
    ASSERT_TRUE(display.ready());
    for (const char* word : {"/p", "-P", "/p:123"}) {
        auto result = run_program({.arguments = {word}, .environment = {{"DISPLAY", display.display()}}});
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.exit_code, 1) << word;
        const auto records = records_of(result.standard_error);
        ASSERT_EQ(records.size(), 1u) << result.standard_error;
        EXPECT_TRUE(has_record(records, "ERROR", "tessavane_windows", "Preview mode requires window handle"))
            << result.standard_error;
    }
    EXPECT_FALSE(display.was_connected());
    // The listening display does see a client that connects: the check above can fail.
    ASSERT_TRUE(display.connect_as_client());
    EXPECT_TRUE(display.was_connected());
}

TEST(EntryProgram, ALogFileInAMissingFolderSendsTheRecordsToStandardError) {
    const std::string path = "/tmp/no-such-folder-" + std::to_string(getpid()) + "/sorvel.log";
    auto result = run_program({.arguments = {"/p"}, .environment = {{"TESSAVANE_LOG_FILE", path}}});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.standard_error.starts_with("Cannot open log file " + path + ": No such file or directory\n"))
        << result.standard_error;
    EXPECT_TRUE(has_record(records_of(result.standard_error), "ERROR", "tessavane_windows",
                           "Preview mode requires window handle"));
    EXPECT_FALSE(fs::exists(path));
}

TEST(EntryProgram, ALogFileTakesTheRecords) {
    const std::string path = (fs::temp_directory_path() / ("sorvel-log-" + std::to_string(getpid()))).string();
    auto result = run_program({.arguments = {"/p"}, .environment = {{"TESSAVANE_LOG_FILE", path}}});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.standard_error, "");
    std::ifstream in(path);
    const std::string logged{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(has_record(records_of(logged), "ERROR", "tessavane_windows", "Preview mode requires window handle"))
        << logged;
    fs::remove(path);
}

TEST(EntryProgram, AClosedStandardErrorOrOneWithoutReaderDoesNotEndTheProgram) {
    const fs::path folder = fs::temp_directory_path() / ("sorvel-streams-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path other_kind = folder / "face.png";
    std::ofstream(other_kind) << "not a face";
    const std::string log_path = (folder / "sorvel.log").string();
    for (const auto mode : {StandardError::Closed, StandardError::BrokenPipe}) {
        // A clock file that is missing: the view fails with an error record, the program ends
        // normally; the record's write to standard error fails and is dropped.
        auto missing = run_program({.arguments = {(folder / "missing.svg").string()}, .standard_error = mode});
        ASSERT_TRUE(missing.exited) << describe(missing);
        EXPECT_EQ(missing.exit_code, 0);
        // A log file opened while standard error is closed must not become standard error: the
        // "Error: ..." line of a file of another kind goes to standard error, never into the log.
        auto failed = run_program({.arguments = {other_kind.string()},
                                   .environment = {{"TESSAVANE_LOG_FILE", log_path}, {"TESSAVANE_LOG", "info"}},
                                   .standard_error = mode});
        ASSERT_TRUE(failed.exited) << describe(failed);
        EXPECT_EQ(failed.exit_code, 1);
        std::ifstream in(log_path);
        const std::string logged{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(logged.find("Error:"), std::string::npos) << logged;
        EXPECT_TRUE(fs::exists(log_path));
    }
    fs::remove_all(folder);
}

}  // namespace
