// Reading ahead on a thread: where it starts, where it declines, and a read
// that fails. That the reader hands out the same bits and states as with its
// own requests is shown on every committed stream in fast_reader_test.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "stream/bit_reader.h"
#include "stream/read_ahead.h"
#include "tests/memory_reader.h"

namespace velmo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::memory_file;

Bytes counting_bytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return bytes;
}

// The stream's own reads before the start (an ID3v2 probe reads ahead of
// what it looks at and seeks back) do not move where the thread begins.
TEST(ReadAheadTest, StartsAtTheStreamsPositionAndHandsOutEveryByte) {
    const Bytes bytes = counting_bytes(300'000);
    std::FILE* file = memory_file(bytes);
    std::uint8_t head[10];
    ASSERT_EQ(std::fread(head, 1, sizeof head, file), sizeof head);
    ASSERT_EQ(std::fseek(file, 3, SEEK_SET), 0);
    BitReader reader{};
    bit_reader_attach(reader, file, 4096);
    ASSERT_TRUE(read_ahead_start(reader));
    for (std::size_t i = 3; i < bytes.size(); ++i) {
        ASSERT_EQ(read_bits(reader, 8), bytes[i]) << "byte " << i;
    }
    EXPECT_EQ(reader.end_of_stream, 0);
    EXPECT_EQ(reader.file_exhausted, 1);
    EXPECT_EQ(read_bits(reader, 1), 0u);
    EXPECT_EQ(reader.end_of_stream, 1);
    EXPECT_EQ(reader.bytes_consumed, bytes.size() - 3);
    EXPECT_FALSE(bit_reader_failed(reader));
    EXPECT_TRUE(bit_reader_close(reader));
}

// After the stop the file is the caller's: the copy seeks and reads it.
TEST(ReadAheadTest, LeavesTheFileToTheCallerWhenStopped) {
    const Bytes bytes = counting_bytes(100'000);
    BitReader reader{};
    bit_reader_attach(reader, memory_file(bytes), 32768);
    ASSERT_TRUE(read_ahead_start(reader));
    EXPECT_EQ(read_bits(reader, 16), (std::uint32_t{bytes[0]} << 8) | bytes[1]);
    read_ahead_stop(reader);
    EXPECT_EQ(reader.read_ahead, nullptr);
    ASSERT_EQ(std::fseek(reader.file, 70'000, SEEK_SET), 0);
    std::uint8_t got[4];
    ASSERT_EQ(std::fread(got, 1, sizeof got, reader.file), sizeof got);
    EXPECT_EQ(Bytes(got, got + 4), Bytes(bytes.begin() + 70'000, bytes.begin() + 70'004));
    EXPECT_TRUE(bit_reader_close(reader));
}

TEST(ReadAheadTest, DeclinesAStreamWithoutDescriptor) {
    Bytes bytes = counting_bytes(1000);
    BitReader reader{};
    bit_reader_attach(reader, fmemopen(bytes.data(), bytes.size(), "rb"), 64);
    EXPECT_FALSE(read_ahead_start(reader));
    EXPECT_EQ(reader.read_ahead, nullptr);
    EXPECT_EQ(read_bits(reader, 8), bytes[0]);
    EXPECT_TRUE(bit_reader_close(reader));
}

// A failed read ends the input like its end, and counts as a failure once
// the reader has taken the block it ended.
TEST(ReadAheadTest, AFailedReadIsAFailureNotJustTheEnd) {
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    BitReader reader{};
    bit_reader_attach(reader, fdopen(fd, "rb"), 4096);
    ASSERT_TRUE(read_ahead_start(reader));
    EXPECT_FALSE(bit_reader_failed(reader));
    EXPECT_FALSE(find_sync(reader));
    EXPECT_EQ(reader.end_of_stream, 1);
    EXPECT_EQ(reader.bytes_consumed, 0u);
    EXPECT_TRUE(bit_reader_failed(reader));
    bit_reader_close(reader);
}

}  // namespace
}  // namespace velmo
