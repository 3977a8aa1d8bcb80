// The sorvel executable: the screensaver's command line, logging and the modes it runs.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console/console.hpp"
#include "platform/log/log.hpp"
#include "windows/src/command_line.hpp"
#include "windows/src/config_dialog.hpp"
#include "windows/src/options.hpp"
#include "windows/src/settings_store.hpp"

namespace logging = tessavane::platform::log;
namespace host = tessavane::host;

namespace {

void run_settings() {
    const auto stored = host::load_settings(host::PRODUCT_NAME, host::CLOCK_OPTIONS);
    auto shown = host::show_settings_dialog(host::PRODUCT_NAME, host::PRODUCT_VERSION, host::COPYRIGHT_LINE,
                                            host::CLOCK_OPTIONS, stored);
    if (!shown) {
        logging::error("tessavane_windows", "Cannot show settings dialog: {}", shown.error());
        return;
    }
    if (!*shown) return;
    if (auto saved = host::save_settings(host::PRODUCT_NAME, host::CLOCK_OPTIONS, **shown); !saved) {
        logging::error("tessavane_windows", "Cannot save settings: {}", saved.error());
    }
}

}  // namespace

int main(int argc, char** argv) {
    tessavane::platform::console::attach_standard_streams();
    logging::init_from_environment();
    const std::vector<std::string> arguments(argv, argv + argc);

    switch (host::dispatch(arguments, host::path_exists)) {
        case host::Mode::Settings:
            run_settings();
            return 0;
        case host::Mode::Preview:
            if (arguments.size() < 3) {
                logging::error("tessavane_windows", "Preview mode requires window handle");
                return 1;
            }
            break;
        case host::Mode::Saver:
        case host::Mode::File: break;
    }
    std::fputs("Sorvel: the clock display is not built yet.\n", stderr);
    return 0;
}
