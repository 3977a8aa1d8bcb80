/*
 * Checks the logger from the text of a single line up to records written by several threads. The
 * LogLine tests call format_line with a fixed time and need no set-up; the LogTest ones go through
 * init, which sets the filter, style and output for the whole process. Those that write to a file
 * call init again before reading it, because that closes the file, and then replace the varying
 * times by a fixed text.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace lg = tessavane::platform::log;
using lg::Level;

namespace {

// The moment 2025-03-01T08:15:30.250Z, which the expected lines spell out.
std::chrono::system_clock::time_point example_time() {
    using namespace std::chrono;
    return sys_days{year{2025} / March / 1} + 8h + 15min + 30s + 250ms;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Removes the terminal's colour sequences: an escape character, "[", digits and semicolons, then
// "m". Other escape sequences would stay and make a comparison fail.
std::string strip_colours(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

// Replaces the time of every line by a fixed text, after checking its form.
std::string without_times(const std::string& text) {
    // Only a time with exactly three decimals and a Z matches. One in any other form stays as it
    // is, and the comparison with "[TIME " then fails.
    return std::regex_replace(text, std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )"), "[TIME ");
}

// For tests that change the logger's settings, which belong to the process and not to a test. It
// gives each test an empty folder and puts the settings and the environment back afterwards.
class LogTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder carries the test's name, so tests don't share files. It is emptied before the
        // test and not after it, so the logs of the last run remain for reading.
        dir_ = std::filesystem::path(TEST_BINARY_DIR) / "log_test" /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // Closes a file the test may have left open and returns to the default settings, also when
        // the test ended early at a failed ASSERT.
        lg::init({});
        unsetenv("TESSAVANE_LOG");
        unsetenv("TESSAVANE_LOG_STYLE");
        unsetenv("TESSAVANE_LOG_FILE");
    }
    std::filesystem::path dir_;
};

TEST(LogLine, MatchesTheDocumentedExampleByteForByte) {
    EXPECT_EQ(lg::format_line(Level::Info, "tessavane_core::app", "Update interval: 1000 ms", example_time()),
              "[2025-03-01T08:15:30.250Z INFO  tessavane_core::app] Update interval: 1000 ms\n");
}

TEST(LogLine, LevelsAreLeftAlignedInFiveCharacters) {
    const std::pair<Level, const char*> cases[] = {
        {Level::Error, "ERROR"}, {Level::Warn, "WARN "}, {Level::Info, "INFO "},
        {Level::Debug, "DEBUG"}, {Level::Trace, "TRACE"}};
    for (const auto& [level, padded] : cases) {
        EXPECT_EQ(lg::format_line(level, "t", "m", example_time()),
                  std::string("[2025-03-01T08:15:30.250Z ") + padded + " t] m\n");
    }
}

// A break at the very end or an empty message is not trimmed away: the empty message still gets
// the blank after the bracket and its line end.
TEST(LogLine, LineBreaksInsideTheMessageIndentByFourBlanks) {
    EXPECT_EQ(lg::format_line(Level::Error, "tessavane_windows", "Errors:\nfirst\nsecond", example_time()),
              "[2025-03-01T08:15:30.250Z ERROR tessavane_windows] Errors:\n    first\n    second\n");
    EXPECT_EQ(lg::format_line(Level::Warn, "t", "", example_time()), "[2025-03-01T08:15:30.250Z WARN  t] \n");
}

TEST(LogLine, AMessageThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    // \xff can't occur in UTF-8, and \xc3 starts a two-byte character whose second byte is missing
    // at the end of the text. Each becomes one U+FFFD, the bytes ef bf bd.
    EXPECT_EQ(lg::format_line(Level::Error, "t", "Loading SVG file: a\xff.svg \xc3", example_time()),
              "[2025-03-01T08:15:30.250Z ERROR t] Loading SVG file: a\xef\xbf\xbd.svg \xef\xbf\xbd\n");
    // Valid text, other scripts included, is written as it is.
    EXPECT_EQ(lg::format_line(Level::Error, "t", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", example_time()),
              "[2025-03-01T08:15:30.250Z ERROR t] \xc3\xa9t\xc3\xa9 \xe2\x82\xac\n");
}

TEST(LogLine, TimesBeforeAndAfterTheEpochAreUtcWithMilliseconds) {
    using namespace std::chrono;
    // One millisecond before the epoch must round down to the second before it. Cutting towards
    // zero would give second 0 and a negative fraction instead of 59.999.
    EXPECT_EQ(lg::format_line(Level::Info, "t", "m", sys_days{year{1970} / 1 / 1} - 1ms),
              "[1969-12-31T23:59:59.999Z INFO  t] m\n");
    // The 999 microseconds are cut off, not rounded: 5.999 ms is written as .005.
    EXPECT_EQ(lg::format_line(Level::Info, "t", "m", sys_days{year{2024} / 2 / 29} + 23h + 59min + 59s + 5ms + 999us),
              "[2024-02-29T23:59:59.005Z INFO  t] m\n");
}

TEST(LogLine, ColoursWrapLevelAndBracketsOnly) {
    const std::string coloured = lg::format_line(Level::Warn, "tessavane_core::view", "a\nb", example_time(), true);
    EXPECT_NE(coloured, lg::format_line(Level::Warn, "tessavane_core::view", "a\nb", example_time()));
    // The reset comes right after the word, so the blank that pads WARN to five characters lies
    // outside the colour.
    EXPECT_NE(coloured.find("\x1b[33mWARN\x1b[0m"), std::string::npos);
    EXPECT_EQ(strip_colours(coloured), lg::format_line(Level::Warn, "tessavane_core::view", "a\nb", example_time()));
}

TEST(LogStyle, Words) {
    EXPECT_EQ(lg::parse_style("never"), lg::Style::Never);
    EXPECT_EQ(lg::parse_style("always"), lg::Style::Always);
    // The words count only in lower case; anything else, the empty text included, means Auto.
    for (const char* other : {"", "auto", "Always", "NEVER", "yes"}) EXPECT_EQ(lg::parse_style(other), lg::Style::Auto);
}

// One question to the filter: whether a record of this level and target passes it.
struct FilterCase {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
};

TEST_F(LogTest, FilterByLevelAndTarget) {
    // The cases fix these rules. Without a level of its own a target gets error. A name covers
    // itself and what follows it after "::", so tessavane_core doesn't cover tessavane_corex. The
    // longest matching name wins whatever the order, and of two equal names the later one wins.
    // Entries that can't be read are skipped and the rest still count, as with
    // "bogus,=info,x=loud,,warn", which acts as "warn".
    const FilterCase cases[] = {
        {"", Level::Error, "tessavane_core::app", true},
        {"", Level::Warn, "tessavane_core::app", false},
        {"warn", Level::Warn, "x", true},
        {"warn", Level::Info, "x", false},
        {"INFO", Level::Info, "x", true},
        {"trace", Level::Trace, "x", true},
        {"off", Level::Error, "x", false},
        {"debug", Level::Trace, "x", false},
        {"tessavane_core=debug", Level::Debug, "tessavane_core::view", true},
        {"tessavane_core=debug", Level::Debug, "tessavane_core", true},
        {"tessavane_core=debug", Level::Debug, "tessavane_corex", false},
        {"tessavane_core=debug", Level::Warn, "tessavane_windows", false},
        {"tessavane_core=debug", Level::Error, "tessavane_windows", true},
        {"info,tessavane_core::view=off", Level::Error, "tessavane_core::view", false},
        {"info,tessavane_core::view=off", Level::Info, "tessavane_core::app", true},
        {"tessavane_core=warn, tessavane_core::settings = trace", Level::Trace, "tessavane_core::settings::system", true},
        {"tessavane_core=warn, tessavane_core::settings = trace", Level::Info, "tessavane_core::timing", false},
        {"tessavane_core::settings=trace,tessavane_core=warn", Level::Trace, "tessavane_core::settings", true},
        {"x=info,x=error", Level::Info, "x", false},
        {"bogus,=info,x=loud,,warn", Level::Warn, "x", true},
        {"bogus,=info,x=loud,,warn", Level::Info, "x", false},
        {"\xff\xfe=info", Level::Info, "x", false},
    };
    for (const FilterCase& c : cases) {
        // Each init replaces the filter before it, so the cases don't add up.
        lg::init({.filter = c.filter});
        EXPECT_EQ(lg::enabled(c.level, c.target), c.enabled)
            << "filter " << c.filter << ", " << lg::level_name(c.level) << " " << c.target;
    }
}

TEST_F(LogTest, WritesFilteredRecordsToTheFileWithoutColours) {
    const auto path = dir_ / "sorvel.log";
    // Auto leaves colours out of a file, which the exact comparison below shows: an escape
    // sequence would remain in the text.
    lg::init({.filter = "info", .style = lg::Style::Auto, .file = path.string()});
    lg::info("tessavane_core::app", "Update interval: {} ms", 1000);
    lg::debug("tessavane_core::app", "hidden {}", 1);
    lg::error("tessavane_windows", "Invalid preview window handle: {}", "abc\ndef");
    lg::init({});  // closes the file
    EXPECT_EQ(without_times(read_file(path)),
              "[TIME INFO  tessavane_core::app] Update interval: 1000 ms\n"
              "[TIME ERROR tessavane_windows] Invalid preview window handle: abc\n    def\n");
}

TEST_F(LogTest, FileGetsColoursOnlyWhenAlwaysIsAsked) {
    const auto path = dir_ / "colours.log";
    // An empty filter lets errors through, so the one record below is written.
    lg::init({.filter = "", .style = lg::Style::Always, .file = path.string()});
    lg::error("t", "m");
    lg::init({});
    const std::string text = read_file(path);
    EXPECT_NE(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(without_times(strip_colours(text)), "[TIME ERROR t] m\n");
}

TEST_F(LogTest, FileIsTruncated) {
    const auto path = dir_ / "old.log";
    // The stream closes at the end of this statement, so the old text is in the file before init
    // opens it.
    std::ofstream(path) << "old contents that must go\n";
    lg::init({.filter = "", .style = lg::Style::Never, .file = path.string()});
    lg::error("t", "new");
    lg::init({});
    EXPECT_EQ(without_times(read_file(path)), "[TIME ERROR t] new\n");
}

TEST_F(LogTest, UnopenableFileFallsBackToStandardError) {
    // The parent folder doesn't exist, so the file can't be opened. The logger must not create the
    // folder either, which the last check shows.
    const auto path = dir_ / "missing-folder" / "sorvel.log";
    // Starts before init, because init itself writes the message about the file.
    testing::internal::CaptureStderr();
    lg::init({.filter = "", .style = lg::Style::Never, .file = path.string()});
    lg::error("tessavane_windows", "after");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(without_times(err), "Cannot open log file " + path.string() + ": No such file or directory\n" +
                                      "[TIME ERROR tessavane_windows] after\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LogTest, EnvironmentSetsFilterStyleAndFile) {
    const auto path = dir_ / "env.log";
    setenv("TESSAVANE_LOG", "tessavane_core=debug", 1);
    setenv("TESSAVANE_LOG_STYLE", "never", 1);
    setenv("TESSAVANE_LOG_FILE", path.c_str(), 1);
    // Reads the three variables at this call, so they have to be set before it.
    lg::init_from_environment();
    lg::debug("tessavane_core::view", "shown");
    lg::warn("tessavane_windows", "not shown");
    lg::init({});
    EXPECT_EQ(without_times(read_file(path)), "[TIME DEBUG tessavane_core::view] shown\n");
}

TEST_F(LogTest, EnvironmentWithoutFilterLogsErrorsOnlyToStandardError) {
    // Keeps colours out of the captured text, which is compared exactly.
    setenv("TESSAVANE_LOG_STYLE", "never", 1);
    // A file name that is not valid UTF-8 is ignored: the records go to standard error.
    const std::string invalid = (dir_ / "bad\xff.log").string();
    setenv("TESSAVANE_LOG_FILE", invalid.c_str(), 1);
    testing::internal::CaptureStderr();
    lg::init_from_environment();
    lg::warn("tessavane_windows", "warning");
    lg::info("tessavane_windows", "info");
    lg::error("tessavane_windows", "error");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(without_times(err), "[TIME ERROR tessavane_windows] error\n");
    EXPECT_FALSE(std::filesystem::exists(invalid));
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
    const auto path = dir_ / "threads.log";
    lg::init({.filter = "info", .style = lg::Style::Never, .file = path.string()});
    // The pattern below reads the thread's number as one digit, so there can be at most ten
    // threads.
    constexpr int threads = 8, lines = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, as the loop goes on changing it while the thread runs.
        workers.emplace_back([t] {
            // Each record takes two lines, so a record from another thread written between them
            // would be noticed.
            for (int i = 0; i < lines; ++i) lg::info("tessavane_core::jobs", "thread {} line {}\nsecond part", t, i);
        });
    }
    // All threads must be done before the file is closed, or their last records would be missing
    // from it.
    for (auto& worker : workers) worker.join();
    lg::init({});
    std::istringstream text(without_times(read_file(path)));
    std::string line;
    // The line number expected next from each thread. Threads may interleave in any way, but each
    // must count up from 0 without a gap.
    std::vector<int> next(threads, 0);
    const std::regex first(R"(\[TIME INFO  tessavane_core::jobs\] thread (\d) line (\d+))");
    while (std::getline(text, line)) {
        std::smatch match;
        // A fatal check, because the numbers below are read from the match.
        ASSERT_TRUE(std::regex_match(line, match, first)) << line;
        const int t = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), next[t]++);  // each thread's lines in its own order
        ASSERT_TRUE(std::getline(text, line));
        EXPECT_EQ(line, "    second part");
    }
    // Shows that nothing was lost at the end: 8 threads of 300 records each have been counted.
    EXPECT_EQ(next, std::vector<int>(threads, lines));
}

TEST_F(LogTest, CaptureCollectsInsteadOfWritingAndRestores) {
    const auto path = dir_ / "capture.log";
    lg::init({.filter = "", .style = lg::Style::Never, .file = path.string()});
    {
        // The capture has a filter of its own. The outer empty one would drop the warning, which
        // is collected here all the same.
        lg::Capture capture("warn");
        lg::warn("a", "one {}", 1);
        lg::info("a", "filtered");
        // A record holds the finished message without time or line form.
        EXPECT_EQ(capture.records(), (std::vector<lg::Record>{{Level::Warn, "a", "one 1"}}));
        capture.clear();
        EXPECT_TRUE(capture.records().empty());
    }
    // The capture has ended with its block, so this goes to the file opened before it. The warning
    // must not turn up there.
    lg::error("b", "written");
    lg::init({});
    EXPECT_EQ(without_times(read_file(path)), "[TIME ERROR b] written\n");
}

}  // namespace
