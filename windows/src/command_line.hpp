#pragma once
// The screensaver command line: which mode the first argument asks for, and the preview's window
// handle.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessavane::host {

enum class Mode {
    Saver,     // full screen with the built-in face
    Settings,  // the settings dialog
    Preview,   // inside the window whose handle follows
    File,      // full screen with the clock file the first argument names
};

// The mode for the arguments, the program path first:
// - no argument: Saver;
// - the first argument cut at its first ':' and lower-cased, when two bytes long: "/s" and "-s"
//   Saver, "/c" and "-c" Settings, "/p" and "-p" Preview;
// - else File when the whole argument is at least four bytes long and ends in ".svg" or ".swf"
//   in exactly that letter case, or when `path_exists` holds for it;
// - anything else: Saver.
// Arguments are bytes: one that is not UTF-8 is compared and used as a path as it is.
Mode dispatch(std::span<const std::string> arguments, bool (*path_exists)(const std::string&));

// Whether a file or folder exists at the path (symbolic links followed).
bool path_exists(const std::string& path);

// The preview's parent window handle: white space trimmed from both ends, then an optional '+'
// and one or more decimal digits, nothing else, read as an unsigned 64-bit number without
// overflow. None otherwise.
std::optional<std::uint64_t> read_window_handle(std::string_view text);

}  // namespace tessavane::host
