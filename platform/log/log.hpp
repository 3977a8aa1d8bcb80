#pragma once
// The logging facade: every module logs through these calls with a literal target
// ("tessavane_core::view", ...). Safe to call from any thread.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane::platform::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The level's name in a log line: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// ---- set-up ----------------------------------------------------------------------------------
//
// Filter text (TESSAVANE_LOG): a level ("error", "warn", "info", "debug", "trace", "off"; any
// letter case), or a comma-separated list of "target=level" directives with at most one bare
// level as the default. A directive applies to its target and to every target below it
// ("tessavane_core" covers "tessavane_core::view"); the longest matching target wins. Without a
// default, targets no directive names log errors only; an empty or unset filter logs errors only.
// Parts that do not read are ignored.
//
// Style (TESSAVANE_LOG_STYLE): "never", "always", anything else: colours when the output is a
// terminal. A log file gets colours only with "always".
//
// Line format, one record per line, the time in UTC with milliseconds:
//   [2025-03-01T08:15:30.250Z INFO  tessavane_core::app] Update interval: 1000 ms
// a line break inside the message is followed by four blanks, and a message that is not valid UTF-8
// is written with each ill-formed sequence replaced by U+FFFD.

enum class Style { Auto, Always, Never };

// Reads a style text: "never" and "always" exactly, everything else Auto.
Style parse_style(std::string_view text);

struct Config {
    std::string filter;                 // as TESSAVANE_LOG; empty: errors only
    Style style = Style::Auto;
    std::optional<std::string> file;    // a log file to create; none: standard error
};

// Installs the logger with this configuration, replacing the previous one. When the file cannot
// be created, writes "Cannot open log file {path}: {system error}" and a line break to standard
// error and logs to standard error.
void init(const Config& config);

// Installs the logger from the environment: TESSAVANE_LOG, TESSAVANE_LOG_STYLE and
// TESSAVANE_LOG_FILE (ignored when not valid UTF-8). Called once by the program entry; before
// it (or without it) the logger writes errors only to standard error.
void init_from_environment();

// One formatted line, line break included; `colours` adds terminal colour codes around the
// level and the brackets.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point time, bool colours = false);

// ---- capture, for tests ----------------------------------------------------------------------

struct Record {
    Level level;
    std::string target;
    std::string message;
    friend bool operator==(const Record&, const Record&) = default;
};

// While a Capture lives, records that pass its filter (default: everything) are collected by it
// instead of being written. One capture at a time; it restores the previous logger when destroyed.
class Capture {
public:
    explicit Capture(std::string_view filter = "trace");
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // The records collected so far, in order.
    std::vector<Record> records() const;
    // Forgets the records collected so far.
    void clear();
};

// ---- records ---------------------------------------------------------------------------------

// True when a record of this level and target passes the filter.
bool enabled(Level level, std::string_view target);

// Writes one record (already filtered by the caller or not: it filters again).
void write(Level level, std::string_view target, std::string_view message);

// Pushes everything written so far out of the process's buffers (the log output and the other
// standard streams), for a process about to end without running its destructors.
void flush();

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) {
        write(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace tessavane::platform::log
