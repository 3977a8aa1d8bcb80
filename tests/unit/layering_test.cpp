// The layering checker over a small tree of its own: which includes it lets through, which it
// refuses, and the file and line it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/layering.hpp"

namespace tessavane::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own under /tmp with the same five small headers, so an include is
// resolved against files that really exist there. write() adds files to that tree, and
// violations_with() adds one more and runs the checker over the whole of it.
class LayeringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X in place, so it needs a writable buffer.
        // root_ is set only after the call, when the string holds the real name.
        std::string tmpl = "/tmp/layering-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        // The headers that the includes below name, one per layer.
        write("platform/log/log.hpp", "#pragma once\n");
        write("platform/gpu/gpu.hpp", "#pragma once\n");
        write("core/src/view.hpp", "#pragma once\n");
        write("windows/src/options.hpp", "#pragma once\n");
        write("tests/support/fixture.hpp", "#pragma once\n");
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure through it and doesn't throw a
        // filesystem error out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Creates the folders first, since an ofstream makes only the file. A file already there is
    // overwritten. The stream is a temporary that closes at the end of its statement, so the text
    // is on disk before check_tree reads it.
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }

    // The messages of the violations in a tree holding the fixture headers and one more file.
    std::vector<std::string> violations_with(const std::string& relative, const std::string& text) {
        // The file stays in the tree afterwards. A caller that loops over cases must remove it, or
        // a violation in it would be counted again in the next case.
        write(relative, text);
        std::vector<std::string> out;
        for (const auto& v : layering::check_tree(root_).violations) out.push_back(v.message);
        return out;
    }

    fs::path root_;
};

TEST_F(LayeringTest, IncludesThatKeepTheLayers) {
    struct Case {
        const char* file;
        const char* include;
    };
    const Case cases[] = {
        {"platform/gpu/vulkan.cpp", "#include \"platform/gpu/gpu.hpp\""},
        {"platform/gpu/vulkan.cpp", "#include \"platform/log/log.hpp\""},
        {"platform/gpu/vulkan.cpp", "#include <vulkan/vulkan.h>"},
        {"platform/gpu/vulkan.cpp", "#include \"gpu.hpp\""},  // beside the including file
        {"platform/gpu/vulkan.cpp", "#include \"../log/log.hpp\""},
        {"core/src/app.cpp", "#include \"core/src/view.hpp\""},
        {"core/src/app.cpp", "#include \"platform/log/log.hpp\""},
        {"core/src/app.cpp", "  #  include <string>"},
        {"core/src/app.cpp", "#include \"core/src/not_written_yet.hpp\""},
        {"windows/src/main.cpp", "#include \"core/src/view.hpp\""},
        {"windows/src/main.cpp", "#include \"platform/gpu/gpu.hpp\""},
        {"tests/unit/view_test.cpp", "#include \"windows/src/options.hpp\""},
        {"tests/unit/view_test.cpp", "#include \"support/fixture.hpp\""},
        {"bench/view_bench.cpp", "#include \"windows/src/options.hpp\""},
        {"core/src/app.cpp", "// #include \"windows/src/options.hpp\""},  // a comment
    };
    // The tree is shared by all cases of this test, so each file is removed before the next one is
    // written. The whole list of messages is compared, so a failure prints the unexpected message
    // itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.include);
        EXPECT_EQ(violations_with(c.file, std::string(c.include) + "\n"), std::vector<std::string>{});
        std::error_code ec;
        fs::remove(root_ / c.file, ec);
    }
}

TEST_F(LayeringTest, StrayIncludesAreRefusedWithTheFileAndLine) {
    const std::string platform_rule = "platform/ may include only platform/ and system headers";
    const std::string core_rule = "core/ may include only core/, platform/ and system headers";
    struct Case {
        const char* file;
        const char* include;
        std::string expected;
    };
    // A message names the included file twice: first as a path from the root, then in brackets as
    // it was typed, with its quotes or angle brackets. So "../../tests/support/fixture.hpp" seen
    // from platform/gpu is reported as tests/support/fixture.hpp.
    const Case cases[] = {
        {"platform/gpu/vulkan.cpp", "#include \"core/src/view.hpp\"",
         "platform/gpu/vulkan.cpp:2: error: stray include of core/src/view.hpp (\"core/src/view.hpp\"): " +
             platform_rule},
        {"platform/gpu/vulkan.cpp", "#include <windows/src/options.hpp>",
         "platform/gpu/vulkan.cpp:2: error: stray include of windows/src/options.hpp (<windows/src/options.hpp>): " +
             platform_rule},
        {"platform/gpu/vulkan.cpp", "#include \"../../tests/support/fixture.hpp\"",
         "platform/gpu/vulkan.cpp:2: error: stray include of tests/support/fixture.hpp "
         "(\"../../tests/support/fixture.hpp\"): " +
             platform_rule},
        {"core/src/app.cpp", "#include \"windows/src/options.hpp\"",
         "core/src/app.cpp:2: error: stray include of windows/src/options.hpp (\"windows/src/options.hpp\"): " +
             core_rule},
        {"core/src/app.cpp", "#  include \"../../windows/src/options.hpp\"",
         "core/src/app.cpp:2: error: stray include of windows/src/options.hpp (\"../../windows/src/options.hpp\"): " +
             core_rule},
        {"core/src/app.hpp", "#include \"bench/data/table.hpp\"",  // not in the tree: judged by its folder
         "core/src/app.hpp:2: error: stray include of bench/data/table.hpp (\"bench/data/table.hpp\"): " + core_rule},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.include);
        EXPECT_EQ(violations_with(c.file, "#pragma once\n" + std::string(c.include) + "\n#include <vector>\n"),
                  std::vector<std::string>{c.expected});
        std::error_code ec;
        fs::remove(root_ / c.file, ec);
    }
}

TEST_F(LayeringTest, EveryStrayIncludeOfATreeIsReported) {
    write("core/src/a.cpp", "#include \"core/src/view.hpp\"\n\n#include \"windows/src/options.hpp\"\n");
    write("platform/log/log.cpp", "#include \"platform/log/log.hpp\"\n#include \"core/src/view.hpp\"\n");
    const auto report = layering::check_tree(root_);
    EXPECT_EQ(report.files, 7u);
    EXPECT_EQ(report.includes, 4u);
    ASSERT_EQ(report.violations.size(), 2u);
    // The order is checked too: the violation under core/ comes before the one under platform/.
    EXPECT_EQ(report.violations[0].file, "core/src/a.cpp");
    EXPECT_EQ(report.violations[0].line, 3u);
    EXPECT_EQ(report.violations[1].file, "platform/log/log.cpp");
    EXPECT_EQ(report.violations[1].line, 2u);
}

}  // namespace
}  // namespace tessavane::test
