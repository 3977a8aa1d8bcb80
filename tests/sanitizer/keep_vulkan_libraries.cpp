// Sanitizer builds only (the GPU and window tests, and the program they run): keeps the Vulkan
// driver and layers that a process loads mapped until it ends. The Vulkan loader unloads them
// with every destroyed instance, and a leak in a library that is gone by the time the leak check
// runs has no name ("<unknown module>"), so no line of tests/sanitizer/lsan.supp could match it.
// Pinned, they keep their names in the report.
#include <dlfcn.h>

namespace {

constexpr const char* LIBRARIES[] = {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so",
                                     "libVkLayer_MESA_device_select.so"};

struct KeepVulkanLibraries {
    KeepVulkanLibraries() {
        for (const char* name : LIBRARIES) {
            // A library that is not there is simply not pinned; the test itself reports a missing driver.
            dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        }
    }
};

const KeepVulkanLibraries keep;

}  // namespace
