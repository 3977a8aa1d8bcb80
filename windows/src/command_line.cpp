#include "windows/src/command_line.hpp"

#include <sys/stat.h>

#include "core/src/text.hpp"

namespace tessavane::host {

Mode dispatch(std::span<const std::string> arguments, bool (*exists)(const std::string&)) {
    if (arguments.size() < 2) return Mode::Saver;
    const std::string& first = arguments[1];
    std::string word = first.substr(0, first.find(':'));
    if (word.size() == 2) {
        // Only ASCII letters can lower-case to 's', 'c' or 'p' within two bytes, so the ASCII
        // lower case decides the same as a Unicode one would.
        for (char& c : word) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (word == "/s" || word == "-s") return Mode::Saver;
        if (word == "/c" || word == "-c") return Mode::Settings;
        if (word == "/p" || word == "-p") return Mode::Preview;
    }
    if (first.size() >= 4 && (first.ends_with(".svg") || first.ends_with(".swf"))) {
        return Mode::File;
    }
    if (exists(first)) return Mode::File;
    return Mode::Saver;
}

bool path_exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::optional<std::uint64_t> read_window_handle(std::string_view text) {
    const std::string_view trimmed = core::trim(text);
    // parse_integer takes a '+' for an unsigned type and refuses a '-'.
    return core::parse_integer<std::uint64_t>(trimmed);
}

}  // namespace tessavane::host
