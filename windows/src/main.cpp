// The sorvel executable: standard streams, logging, and the mode the command line asks for.
#include <string>
#include <vector>

#include "core/src/job_registry.hpp"
#include "platform/console/console.hpp"
#include "platform/log/log.hpp"
#include "windows/src/command_line.hpp"
#include "windows/src/modes.hpp"

namespace host = tessavane::host;

int main(int argc, char** argv) {
    tessavane::platform::console::attach_standard_streams();
    tessavane::platform::log::init_from_environment();
    const std::vector<std::string> arguments(argv, argv + argc);

    int code = 0;
    switch (host::dispatch(arguments, host::path_exists)) {
        case host::Mode::Settings: return host::run_settings();
        case host::Mode::Saver: code = host::run_saver(arguments); break;
        case host::Mode::File: code = host::run_file(arguments); break;
        case host::Mode::Preview: code = host::run_preview(arguments); break;
    }
    // Background jobs may still rasterise or upload: they get a bounded time before the process
    // tears down what they use.
    tessavane::core::finish_jobs_before_exit(code);
    return code;
}
