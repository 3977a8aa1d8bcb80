// The `layering` test: checks the #include lines of the whole tree against the layering rule
// (tests/support/layering.hpp). Usage: check_layering <repository root>. Exits 1 on any stray
// include, printing each as <file>:<line>: error: ...
#include <cstdio>
#include <filesystem>

#include "support/layering.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_layering <repository root>\n");
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    const auto report = tessavane::test::layering::check_tree(root);
    if (report.files == 0) {
        std::fprintf(stderr, "layering: no source files under %s\n", root.c_str());
        return 2;
    }
    for (const auto& v : report.violations) std::fprintf(stderr, "%s\n", v.message.c_str());
    std::printf("layering: %zu files, %zu includes, %zu stray\n", report.files, report.includes,
                report.violations.size());
    return report.violations.empty() ? 0 : 1;
}
