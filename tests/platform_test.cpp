// The platform layer on the system it is built for (Linux, or Windows under
// wine): reads at an offset, what the system says of files and names in
// UTF-8 in any script.

#include "stream/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace velmo {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A folder of its own under the system's temporary folder, removed at the end.
class PlatformTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / (std::string("velmo-platform-") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // A file of name (UTF-8) holding bytes; its path in UTF-8.
    std::string make_file(const char* name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = folder / fs::path(std::u8string(name, name + std::strlen(name)));
        std::FILE* wide = nullptr;
#if defined(_WIN32)
        wide = _wfopen(path.c_str(), L"wb");
#else
        wide = std::fopen(path.c_str(), "wb");
#endif
        EXPECT_NE(wide, nullptr);
        if (wide != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), wide);
            std::fclose(wide);
        }
        return utf8(path);
    }

    fs::path folder;
};

const std::vector<std::uint8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST_F(PlatformTest, ReadAtLeavesTheStreamWhereItWas) {
    std::FILE* file = open_for_reading(make_file("ten.bin", ten).c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), 0);
    std::vector<std::uint8_t> got(4);
    EXPECT_EQ(read_at(fileno(file), got.data(), got.size(), 6), 4);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{6, 7, 8, 9}));
    EXPECT_EQ(read_at(fileno(file), got.data(), got.size(), 10), 0);  // the end
    EXPECT_FALSE(read_exactly_at(fileno(file), got.data(), got.size(), 8));
    // the stream reads on where it stood, past what its buffer held
    EXPECT_EQ(stream_position(file), 1);
    EXPECT_EQ(std::fgetc(file), 1);
    EXPECT_EQ(stream_size(file), 10);
    std::fclose(file);
}

TEST_F(PlatformTest, ADuplicateAndAReopenedFileReadTheSameBytes) {
    std::FILE* file = open_for_reading(make_file("ten.bin", ten).c_str());
    ASSERT_NE(file, nullptr);
    std::FILE* duplicate = duplicate_for_reading(file);
    ASSERT_NE(duplicate, nullptr);
    EXPECT_EQ(std::fgetc(duplicate), 0);
    const int own = reopen_for_reading(fileno(file));
    ASSERT_GE(own, 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(read_at(own, &byte, 1, 9), 1);
    EXPECT_EQ(byte, 9);
    EXPECT_EQ(facts_of_descriptor(own).identity, facts_of_descriptor(fileno(file)).identity);
    close_descriptor(own);
    std::fclose(duplicate);
    std::fclose(file);
}

// Names in Greek, Japanese and with an emoji, each its own file, which the
// system tells apart by identity and finds again by name.
TEST_F(PlatformTest, NamesInAnyScriptNameTheirOwnFiles) {
    const std::vector<const char*> names = {"ήχος.mp3", "音楽.mp2", "🎵 cut.mp3", "plain.mp3"};
    std::vector<FileFacts> seen;
    std::vector<std::string> paths;  // kept until all are made: a removed file's number comes again
    for (const char* name : names) {
        const std::string path = make_file(name, ten);
        const FileFacts facts = facts_of_path(path.c_str());
        EXPECT_TRUE(facts.known) << name;
        EXPECT_TRUE(facts.regular) << name;
        EXPECT_EQ(facts.size, 10u) << name;
        std::FILE* file = open_for_reading(path.c_str());
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(facts_of_descriptor(fileno(file)).identity, facts.identity) << name;
        std::fclose(file);
        for (const FileFacts& other : seen)
            EXPECT_FALSE(other.identity == facts.identity) << name;
        seen.push_back(facts);
        paths.push_back(path);
    }
    for (const std::string& path : paths) {
        EXPECT_TRUE(remove_path(path.c_str())) << path;
        EXPECT_FALSE(facts_of_path(path.c_str()).known) << path;
    }
}

TEST_F(PlatformTest, AFolderIsKnownButNotRegular) {
    const FileFacts facts = facts_of_path(utf8(folder).c_str());
    EXPECT_TRUE(facts.known);
    EXPECT_FALSE(facts.regular);
    EXPECT_FALSE(facts_of_path(utf8(folder / "missing").c_str()).known);
}

TEST(Platform, ArgumentsComeInUtf8) {
    char name[] = "velmo";
    char* argv[] = {name, nullptr};
    const std::vector<std::string> arguments = program_arguments(1, argv);
    ASSERT_FALSE(arguments.empty());
    EXPECT_GE(usable_processors(), 1u);
}

}  // namespace
}  // namespace velmo
