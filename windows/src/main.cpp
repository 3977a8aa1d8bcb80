// The sorvel executable. Until the full program entry is wired in, it runs the settings dialog
// for "/c" (or "-c", the part after a ':' ignored) and says that the clock display is not built
// yet for everything else.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/log/log.hpp"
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
    logging::init_from_environment();
    if (argc > 1) {
        std::string mode = argv[1];
        mode = mode.substr(0, mode.find(':'));
        std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::tolower(c); });
        if (mode == "/c" || mode == "-c") {
            run_settings();
            return 0;
        }
    }
    std::fputs("Sorvel: the clock display is not built yet.\n", stderr);
    return 0;
}
