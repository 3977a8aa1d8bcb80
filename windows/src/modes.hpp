#pragma once
// The modes the program runs: the full-screen saver, the view of a clock file, the preview inside
// a given window and the settings dialog. Each takes the whole command line, the program path
// first, and gives the exit code.
#include <span>
#include <string>

#include "core/src/settings/map.hpp"

namespace tessavane::host {

// The settings of a running clock: the stored values, the command-line overrides over them, the
// defaults of CLOCK_OPTIONS where nothing is set, and the system's time format for "auto".
core::SettingsMap assemble_settings(std::span<const std::string> arguments);

// Full screen with the built-in face until input arrives.
int run_saver(std::span<const std::string> arguments);
// Full screen with the clock file named by the first argument. An SVG file is first checked in a
// child process (face_check.hpp); a file that ends or stalls the SVG renderer fails the view with
// the check's text.
int run_file(std::span<const std::string> arguments);
// Inside the window whose handle is the second argument; in an ordinary window when the handle
// names no window. Without a handle: the error record and exit code 1.
int run_preview(std::span<const std::string> arguments);
// The settings dialog over the stored values; saves what OK returns.
int run_settings();

}  // namespace tessavane::host
