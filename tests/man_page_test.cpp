// The manual page renders without a single warning, and the example run it
// shows is what the program really prints.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/shell_command.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using test::have_command;
using test::run_shell;
using test::shell_quote;

const fs::path man_page = fs::path(VELMO_SOURCE_DIR) / "docs" / "velmo.1";

// The page's source with the escapes its examples use (\- and \e) undone.
std::string plain(std::string line) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '-' || line[i + 1] == 'e')) {
            text += line[i + 1] == '-' ? '-' : '\\';
            ++i;
        } else {
            text += line[i];
        }
    }
    return text;
}

// The example of the OUTPUT section: the command line behind "$ " and the
// lines up to the end of the example.
struct ExampleRun {
    std::vector<std::string> arguments;
    std::string output;
};

ExampleRun example_run() {
    ExampleRun example;
    std::istringstream page(test::read_text(man_page));
    std::string line;
    bool inside = false;
    while (std::getline(page, line)) {
        if (!inside && line.rfind("$ velmo ", 0) == 0) {
            std::istringstream words(plain(line.substr(8)));
            for (std::string word; words >> word;)
                example.arguments.push_back(word);
            inside = true;
        } else if (inside) {
            if (line == ".EE") break;
            example.output += plain(line) + "\n";
        }
    }
    return example;
}

TEST(ManPage, RendersWithoutWarnings) {
    ASSERT_TRUE(fs::exists(man_page)) << man_page;
    const std::string page = shell_quote(man_page.string());
    struct Renderer {
        const char* program;
        std::string command;  // prints warnings and nothing else
    };
    const Renderer renderers[] = {
        {"groff", "groff -man -Tutf8 -ww -z " + page + " 2>&1"},
        {"man", "MANWIDTH=80 man --warnings -l " + page + " 2>&1 >/dev/null"},
    };
    for (const Renderer& renderer : renderers) {
        SCOPED_TRACE(renderer.command);
        // groff comes with man; man itself may be missing from a minimal system
        if (!have_command(renderer.program)) {
            ASSERT_STRNE(renderer.program, "groff") << "groff is needed to check the manual page";
            continue;
        }
        const test::ShellResult result = run_shell(renderer.command);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "");
    }
}

TEST(ManPage, ExampleRunIsTheProgramsOwnOutput) {
    const ExampleRun example = example_run();
    ASSERT_FALSE(example.arguments.empty()) << "no \"$ velmo\" example in " << man_page;
    ASSERT_EQ(example.arguments.front(), "in.mp2");

    test::ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    fs::copy_file(fs::path(VELMO_TEST_DATA) / "sample.mp2", dir.path / "in.mp2");
    std::string command = "cd ";
    command += shell_quote(dir.path.string()) + " && " + shell_quote(VELMO_BINARY);
    for (const std::string& argument : example.arguments) {
        command += ' ';
        command += shell_quote(argument);
    }
    const test::Snapshot before = test::snapshot(dir.path / "in.mp2");
    const test::ShellResult result = run_shell(command);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, example.output);
    EXPECT_TRUE(test::snapshot(dir.path / "in.mp2") == before) << "the input changed";
}

}  // namespace
}  // namespace velmo
