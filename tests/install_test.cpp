// The install step and the Debian package put the binary and its manual page
// where a user looks for them, and the installed binary runs; the package
// holds what Debian asks of one besides.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/messages.h"
#include "tests/shell_command.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using test::run_shell;
using test::shell_quote;

// The binary lies at the top of its build directory, beside cmake_install.cmake.
const fs::path build_dir = fs::path(VELMO_BINARY).parent_path();
const fs::path man_page = fs::path(VELMO_SOURCE_DIR) / "docs" / "velmo.1";

std::string quoted(const fs::path& path) {
    return shell_quote(path.string());
}

// Run without arguments, a binary prints its banner and the usage text and
// ends with status 1, exactly as the one just built does.
void expect_same_program(const fs::path& binary) {
    ASSERT_TRUE(fs::exists(binary)) << binary;
    const test::ShellResult built = run_shell(quoted(VELMO_BINARY) + " 2>&1");
    const test::ShellResult installed = run_shell(quoted(binary) + " 2>&1");
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(installed.output.rfind(msg_banner, 0), 0U) << installed.output;
    EXPECT_NE(installed.output.find(usage_text), std::string::npos);
    EXPECT_EQ(installed.output, built.output);
}

TEST(Install, PrefixHoldsTheBinaryAndTheManualPage) {
    ASSERT_TRUE(fs::exists(build_dir / "cmake_install.cmake")) << build_dir;
    test::ScratchDir prefix;
    ASSERT_FALSE(prefix.path.empty());
    const test::ShellResult install = run_shell("cmake --install " + quoted(build_dir) +
                                                " --prefix " + quoted(prefix.path) + " 2>&1");
    ASSERT_EQ(install.status, 0) << install.output;

    expect_same_program(prefix.path / "bin" / "velmo");
    const fs::path page = prefix.path / "share" / "man" / "man1" / "velmo.1";
    ASSERT_TRUE(fs::exists(page));
    EXPECT_EQ(test::read_text(page), test::read_text(man_page));
    if (test::have_command("man")) {
        // what `man velmo` finds once the prefix is on the manual path
        const test::ShellResult found =
            run_shell("man --manpath=" + quoted(prefix.path / "share" / "man") + " -w velmo");
        EXPECT_EQ(found.output, page.string() + "\n");
    }
}

// The package is built from the install script, as cpack's own staging
// install does (stripped, as it strips), but without the build that `cpack`
// runs first: a test must not rebuild the tree it tests. Besides the installed
// binary it holds the manual page compressed, the copyright file, the
// changelog and, for the static binary, the lintian override that says why.
TEST(Install, DebianPackageHoldsTheInstalledFilesAndTheDebianOnes) {
    if (!test::have_command("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not on this system";
    ASSERT_TRUE(fs::exists(build_dir / "CPackConfig.cmake")) << build_dir;
    test::ScratchDir out;
    ASSERT_FALSE(out.path.empty());
    const test::ShellResult pack = run_shell(
        "cpack -G DEB --config " + quoted(build_dir / "CPackConfig.cmake") + " -B " +
        quoted(out.path) + " -D CPACK_INSTALL_CMAKE_PROJECTS= -D CPACK_INSTALL_SCRIPTS=" +
        quoted(build_dir / "cmake_install.cmake") +
        " -D CMAKE_INSTALL_DO_STRIP=1 -D CPACK_SET_DESTDIR=ON -D CPACK_INSTALL_PREFIX=/usr 2>&1");
    ASSERT_EQ(pack.status, 0) << pack.output;
    fs::path package;  // velmo_<version>_<architecture>.deb
    for (const fs::directory_entry& entry : fs::directory_iterator(out.path)) {
        if (entry.path().extension() == ".deb") package = entry.path();
    }
    ASSERT_EQ(package.filename().string().rfind("velmo_0.3_", 0), 0U) << pack.output;

    const test::ShellResult files = run_shell("dpkg-deb -c " + quoted(package) +
                                              " | awk '!/\\/$/ {print $NF}' | LC_ALL=C sort");
    EXPECT_EQ(files.output,
              std::string("./usr/bin/velmo\n"
                          "./usr/share/doc/velmo/changelog.gz\n"
                          "./usr/share/doc/velmo/copyright\n") +
                  (VELMO_STATIC_BINARY ? "./usr/share/lintian/overrides/velmo\n" : "") +
                  "./usr/share/man/man1/velmo.1.gz\n");
    const test::ShellResult fields =
        run_shell("dpkg-deb -f " + quoted(package) + " Package Section Priority Maintainer");
    EXPECT_EQ(fields.output,
              "Package: velmo\nSection: sound\nPriority: optional\n"
              "Maintainer: velmo developers <velmo@users.noreply.invalid>\n");
    // a short first line, then the long description in lines under 80 columns
    const test::ShellResult description =
        run_shell("dpkg-deb -f " + quoted(package) + " Description | awk 'length >= 80'");
    EXPECT_EQ(description.output, "");
    const test::ShellResult depends = run_shell("dpkg-deb -f " + quoted(package) + " Depends");
    if (VELMO_STATIC_BINARY) {
        EXPECT_EQ(depends.output, "\n") << "a static binary needs no library";
    } else {
        EXPECT_NE(depends.output.find("libc6"), std::string::npos) << depends.output;
        EXPECT_NE(depends.output.find("libstdc++6"), std::string::npos) << depends.output;
    }

    const fs::path root = out.path / "root";
    ASSERT_EQ(run_shell("dpkg-deb -x " + quoted(package) + " " + quoted(root)).status, 0);
    expect_same_program(root / "usr" / "bin" / "velmo");

    // gzip -9n of the page as it is in the repository, byte for byte: the
    // most compression, and no name or time that would differ between builds
    const fs::path page = root / "usr" / "share" / "man" / "man1" / "velmo.1.gz";
    EXPECT_EQ(test::read_text(page), run_shell("gzip -9n < " + quoted(man_page)).output);
    const fs::path debian_texts = fs::path(VELMO_SOURCE_DIR) / "cmake" / "debian";
    const fs::path doc = root / "usr" / "share" / "doc" / "velmo";
    const std::string copyright = test::read_text(doc / "copyright");
    EXPECT_EQ(copyright, test::read_text(debian_texts / "copyright"));
    // the licence and the holder of LICENSE
    const std::string license = test::read_text(fs::path(VELMO_SOURCE_DIR) / "LICENSE");
    const std::size_t holder = license.find("Copyright (c) ");
    ASSERT_NE(holder, std::string::npos) << license;
    const std::string year_and_holder =
        license.substr(holder + 14, license.find('\n', holder) - holder - 14);
    EXPECT_NE(copyright.find("\nCopyright: " + year_and_holder + "\n"), std::string::npos)
        << copyright;
    EXPECT_EQ(license.rfind("MIT License\n", 0), 0U);
    EXPECT_NE(copyright.find("\nLicense: Expat\n"), std::string::npos) << copyright;
    const std::string changelog = run_shell("gzip -dc " + quoted(doc / "changelog.gz")).output;
    EXPECT_EQ(changelog, test::read_text(debian_texts / "changelog"));
    // the newest entry is the packaged version's
    EXPECT_EQ(changelog.rfind("velmo (0.3) ", 0), 0U) << changelog;
}

}  // namespace
}  // namespace velmo
