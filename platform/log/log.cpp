// The process-wide logger: a level filter by target, one line format, standard error or a file.
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace tessavane::platform::log {

namespace {

// A real level to parse_filter, which stores any value from 0 up, whereas the -1 of an unknown
// word is thrown away.
constexpr int OFF = 0;

struct Directive {
    std::string target;
    int level = OFF;
};

// Decides how verbose a target may be. The first matching directive wins, so level_for gives the
// most specific answer only while the list stays sorted by length.
struct Filter {
    int default_level = static_cast<int>(Level::Error);
    std::vector<Directive> directives;  // longest target first

    int level_for(std::string_view target) const {
        for (const Directive& directive : directives) {
            const std::string_view d = directive.target;
            // A directive covers its own target and those nested below it: "net" matches "net" and
            // "net::http" but not "network", where no "::" follows the prefix.
            if (target.starts_with(d) && (target.size() == d.size() || target.substr(d.size()).starts_with("::"))) {
                return directive.level;
            }
        }
        return default_level;
    }

    // An upper bound over all targets: a level above it is refused by every directive and by the
    // default.
    int max_level() const {
        int max = default_level;
        for (const Directive& directive : directives) max = std::max(max, directive.level);
        return max;
    }
};

std::string_view trim_ascii(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A level word in any letter case; -1 when it is none.
int parse_level(std::string_view text) {
    std::string lower(trim_ascii(text));
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "off") return OFF;
    if (lower == "error") return static_cast<int>(Level::Error);
    if (lower == "warn") return static_cast<int>(Level::Warn);
    if (lower == "info") return static_cast<int>(Level::Info);
    if (lower == "debug") return static_cast<int>(Level::Debug);
    if (lower == "trace") return static_cast<int>(Level::Trace);
    return -1;
}

// Reads a comma-separated list such as "info,net=warn,net::http=debug", where a bare level sets
// the default and the last one given wins. Parts with an unknown level or an empty target are
// skipped, so an empty text leaves the default at Error.
Filter parse_filter(std::string_view text) {
    Filter filter;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view part = trim_ascii(text.substr(0, comma));
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) {
            if (const int level = parse_level(part); level >= 0) filter.default_level = level;
        } else {
            const std::string_view target = trim_ascii(part.substr(0, equals));
            const int level = parse_level(part.substr(equals + 1));
            if (!target.empty() && level >= 0) {
                // A later directive for the same target replaces an earlier one.
                std::erase_if(filter.directives, [&](const Directive& d) { return d.target == target; });
                filter.directives.push_back({std::string(target), level});
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Puts "net::http" ahead of "net", so the narrower directive is met first. Different targets
    // of equal length can't both match one name, so their relative order doesn't matter.
    std::stable_sort(filter.directives.begin(), filter.directives.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    return filter;
}

struct CaptureState {
    Filter filter;
    std::vector<Record> records;
};

// The mutex guards every field except max_level, which is atomic. It isn't recursive, so code that
// holds it must not log. Until init runs, errors go to standard error.
struct State {
    std::mutex mutex;
    Filter filter;
    std::FILE* out = stderr;
    bool owns_out = false;
    bool colours = false;
    CaptureState* capture = nullptr;
    // The highest level any target may log: a quick test before the lock.
    std::atomic<int> max_level{static_cast<int>(Level::Error)};

    State() { colours = ::isatty(STDERR_FILENO) == 1; }

    // Call with the mutex held after each change to the filter or the capture; a stale low value
    // would make write drop messages before it consults the filter. Relaxed order is enough, since
    // the real decision is made again under the lock.
    void refresh_max_level() {
        max_level.store(capture != nullptr ? capture->filter.max_level() : filter.max_level(),
                        std::memory_order_relaxed);
    }
};

State& state() {
    // Never destroyed: threads that outlive main may still log.
    static State* instance = new State();
    return *instance;
}

// The caller holds the mutex. A live capture's filter replaces the configured one rather than
// adding to it.
bool enabled_locked(State& s, Level level, std::string_view target) {
    const Filter& filter = s.capture != nullptr ? s.capture->filter : s.filter;
    return static_cast<int>(level) <= filter.level_for(target);
}

void append_time(std::string& out, std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(time.time_since_epoch()).count();
    long long seconds = since_epoch / 1000;
    long long millis = since_epoch % 1000;
    // Division truncates toward zero, so times before the epoch leave a negative remainder. At -1
    // ms, seconds is 0 and millis is -1; the borrow makes them -1 and 999, which prints as
    // 23:59:59.999 of the day before.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char buffer[64];
    // Fails when the year doesn't fit the tm field; the fixed text keeps the line's shape.
    if (::gmtime_r(&t, &tm) == nullptr) {
        out += "1970-01-01T00:00:00.000Z";
        return;
    }
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    out += buffer;
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[36m";
    }
    return "";
}

constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view RESET = "\x1b[0m";

}  // namespace

// Names must stay within five characters, because format_line pads by 5 minus the length and that
// unsigned subtraction would wrap around.
std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "ERROR";
}

// The match is exact and case-sensitive, unlike that of level words; any other text means Auto.
Style parse_style(std::string_view text) {
    if (text == "never") return Style::Never;
    if (text == "always") return Style::Always;
    return Style::Auto;
}

// Builds one record, for example "[<time> WARN  net::http] ready", ending in a newline.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point time, bool colours) {
    std::string line;
    // 48 covers the 35 fixed characters of an uncoloured line; colour codes may make the string
    // grow.
    line.reserve(target.size() + message.size() + 48);
    if (colours) line += DIM;
    line += '[';
    if (colours) line += RESET;
    append_time(line, time);
    line += ' ';
    const std::string_view name = level_name(level);
    if (colours) line += level_colour(level);
    line += name;
    if (colours) line += RESET;
    line.append(5 - name.size(), ' ');
    line += ' ';
    line += target;
    if (colours) line += DIM;
    line += ']';
    if (colours) line += RESET;
    line += ' ';
    // A message may quote outside text (a path, an argument) that is not UTF-8: the log stays
    // text, with each ill-formed sequence written as U+FFFD.
    std::string repaired;
    // The view is pointed at the repaired string, which therefore has to live until the loop below
    // is done.
    if (!text::is_valid_utf8(message)) {
        repaired = text::to_valid_utf8(message);
        message = repaired;
    }
    for (const char c : message) {
        line += c;
        // Continuation lines are indented, which sets them apart from the start of a new record.
        if (c == '\n') line += "    ";
    }
    line += '\n';
    return line;
}

// May be called again to reconfigure. The file is opened and the colours are chosen before the
// lock is taken, so logging threads don't wait on that work.
void init(const Config& config) {
    std::FILE* out = stderr;
    bool owns = false;
    bool colours = false;
    if (config.file) {
        out = std::fopen(config.file->c_str(), "w");
        if (out == nullptr) {
            // Saved at once, because later calls may overwrite errno. The notice goes straight to
            // standard error, and logging carries on there.
            const int error = errno;
            const std::string text = fmt::format("Cannot open log file {}: {}\n", *config.file, std::strerror(error));
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
            out = stderr;
        } else {
            owns = true;
        }
    }
    if (owns) {
        // In a file, Auto means no colours; only Always puts escape codes there.
        colours = config.style == Style::Always;
    } else {
        colours = config.style == Style::Always || (config.style == Style::Auto && ::isatty(STDERR_FILENO) == 1);
    }
    State& s = state();
    std::FILE* previous = nullptr;
    {
        std::lock_guard lock(s.mutex);
        // Only a file that an earlier init opened is closed, never standard error. Writers use the
        // stream under the lock, so after the swap none can still hold the old one and it can be
        // closed outside the lock.
        if (s.owns_out) previous = s.out;
        s.out = out;
        s.owns_out = owns;
        s.colours = colours;
        s.filter = parse_filter(config.filter);
        s.refresh_max_level();
    }
    if (previous != nullptr) std::fclose(previous);
}

// Unset variables leave the Config defaults in place, and a file path that isn't valid UTF-8 is
// ignored.
void init_from_environment() {
    Config config;
    if (const char* filter = std::getenv("TESSAVANE_LOG")) config.filter = filter;
    if (const char* style = std::getenv("TESSAVANE_LOG_STYLE")) config.style = parse_style(style);
    if (const char* file = std::getenv("TESSAVANE_LOG_FILE"); file != nullptr && text::is_valid_utf8(file)) {
        config.file = file;
    }
    init(config);
}

bool enabled(Level level, std::string_view target) {
    State& s = state();
    if (static_cast<int>(level) > s.max_level.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(s.mutex);
    return enabled_locked(s, level, target);
}

// Checks the cheap bound first and the exact filter under the lock. Formatting and output happen
// under that same lock, so lines from different threads don't mix.
void write(Level level, std::string_view target, std::string_view message) {
    State& s = state();
    if (static_cast<int>(level) > s.max_level.load(std::memory_order_relaxed)) return;
    // Taken before waiting for the lock, so the stamp shows when the call was made; lines from
    // competing threads may therefore be slightly out of time order.
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(s.mutex);
    if (!enabled_locked(s, level, target)) return;
    // A captured message is stored as given, without formatting or UTF-8 repair, and doesn't reach
    // the log output.
    if (s.capture != nullptr) {
        s.capture->records.push_back({level, std::string(target), std::string(message)});
        return;
    }
    const std::string line = format_line(level, target, message, now, s.colours);
    std::fwrite(line.data(), 1, line.size(), s.out);
    // Hands each line to the system before returning, so it isn't left in the buffer if the
    // process then crashes.
    std::fflush(s.out);
}

void flush() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // A null argument flushes every open output stream of the process, not just the log's.
    std::fflush(nullptr);
}

namespace {
// The one capture alive, owned by the Capture object that installed it.
std::unique_ptr<CaptureState> capture_state;
}  // namespace

// Diverts logging from all threads into memory until destruction. Captures must not overlap, since
// a second one would replace the first one's state and records.
Capture::Capture(std::string_view filter) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    capture_state = std::make_unique<CaptureState>();
    capture_state->filter = parse_filter(filter);
    s.capture = capture_state.get();
    s.refresh_max_level();
}

Capture::~Capture() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The pointer is cleared before its object is freed, and the bound is refreshed last so that
    // it comes from the configured filter again.
    s.capture = nullptr;
    capture_state.reset();
    s.refresh_max_level();
}

// Returns a copy made under the lock, so the caller can read it while other threads keep logging.
std::vector<Record> Capture::records() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return capture_state ? capture_state->records : std::vector<Record>{};
}

// Drops the records but keeps the filter, so capturing goes on.
void Capture::clear() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (capture_state) capture_state->records.clear();
}

}  // namespace tessavane::platform::log
