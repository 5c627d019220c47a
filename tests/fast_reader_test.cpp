// The fast reader against the literal one (tests/literal_reader.h), step by
// step: the same syncwords, headers, crc_check words, allocations and scfsi,
// and after every call the same
// bytes_consumed, bits_left, end_of_stream and unread bits. On every committed
// stream, on generated Layer I streams, on seeded random bytes and random
// frames, on every truncation of a few small streams, and over buffers small
// enough that refills fall everywhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/frame_header.h"
#include "stream/id3v2_tag.h"
#include "tests/bit_writer.h"
#include "tests/frame_builder.h"
#include "tests/layer1_generator.h"
#include "tests/literal_reader.h"
#include "tests/memory_reader.h"
#include "tests/random_bytes.h"
#include "tests/stream_files.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::describe;
using test::MemoryReader;
using test::fresh_seed;
using test::Random;
using test::random_bytes;
using test::streams_in;

constexpr std::int32_t buffer_sizes[] = {1, 7, 64, 4096, 32768};

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What anything may consult: the counters, the flag and the unread bits.
::testing::AssertionResult same_state(const BitReader& fast, const BitReader& literal) {
    const std::uint32_t unread_mask = (1u << fast.bits_left) - 1u;
    if (fast.bytes_consumed == literal.bytes_consumed && fast.bits_left == literal.bits_left &&
        fast.end_of_stream == literal.end_of_stream &&
        (fast.accumulator & unread_mask) == (literal.accumulator & unread_mask)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "\n  fast:    " << describe(fast) << "\n  literal: " << describe(literal);
}

::testing::AssertionResult same_header(const FrameParams& fast, const FrameParams& literal) {
    const FrameHeader& a = *fast.header;
    const FrameHeader& b = *literal.header;
    const int fa[] = {a.version,       a.id,
                      a.layer,         a.error_protection,
                      a.bitrate_index, a.sampling_frequency,
                      a.padding_bit,   a.private_bit,
                      a.mode,          a.mode_extension,
                      a.copyright,     a.original,
                      a.emphasis};
    const int fb[] = {b.version,       b.id,
                      b.layer,         b.error_protection,
                      b.bitrate_index, b.sampling_frequency,
                      b.padding_bit,   b.private_bit,
                      b.mode,          b.mode_extension,
                      b.copyright,     b.original,
                      b.emphasis};
    for (std::size_t i = 0; i < std::size(fa); ++i) {
        if (fa[i] != fb[i]) {
            return ::testing::AssertionFailure()
                   << "header field " << i << ": " << fa[i] << " vs " << fb[i];
        }
    }
    if (fast.channels != literal.channels || fast.joint_bound != literal.joint_bound ||
        fast.subband_limit != literal.subband_limit || fast.alloc_table != literal.alloc_table) {
        return ::testing::AssertionFailure() << "derived parameters differ";
    }
    return ::testing::AssertionSuccess();
}

// What the walks consult again: the allocations and the scfsi. Both walks
// start from the same record contents, so every entry, written or left
// alone, must agree. (Scalefactors and samples are advanced over where the
// buffer holds the frame.)
::testing::AssertionResult same_scratch(const BodyScratch& fast, const BodyScratch& literal) {
    if (fast.allocation != literal.allocation) return ::testing::AssertionFailure() << "allocation";
    if (fast.scfsi != literal.scfsi) return ::testing::AssertionFailure() << "scfsi";
    return ::testing::AssertionSuccess();
}

struct Side {
    Side(const Bytes& bytes, std::int32_t buffer_size,
         test::Reading reading = test::Reading::own_requests)
        : memory(bytes, buffer_size, reading) {
        params.header = &header;
        scratch.sample = &samples;
    }
    MemoryReader memory;
    FrameHeader header{};
    FrameParams params{};
    SampleArea samples{};
    BodyScratch scratch{};
    BitReader& reader() { return memory.reader; }
};

enum class NextSearch { at_declared_end, behind_the_walk };

// The scan's sequence per frame on both readers, compared after every step.
// Returns the number of frames walked.
int walk_in_lockstep(const Bytes& bytes, std::int32_t buffer_size, NextSearch next_search,
                     test::Reading reading = test::Reading::own_requests,
                     ScfsiForm form = ScfsiForm::best) {
    SCOPED_TRACE(::testing::Message()
                 << "buffer size " << buffer_size << ", "
                 << (next_search == NextSearch::at_declared_end ? "declared ends"
                                                                : "searches behind the walk")
                 << (reading == test::Reading::read_ahead ? ", read ahead" : ""));
    Side fast(bytes, buffer_size, reading);
    Side literal(bytes, buffer_size);
    const std::uint32_t tag =
        id3v2_tag_length(std::span(bytes).first(std::min<std::size_t>(bytes.size(), 10)));
    if (tag != 0) {
        skip_to_offset(fast.reader(), tag);
        test::literal_skip_to_offset(literal.reader(), tag);
        EXPECT_TRUE(same_state(fast.reader(), literal.reader())) << "tag";
    }
    int frames = 0;
    for (;; ++frames) {
        SCOPED_TRACE(::testing::Message() << "frame " << frames);
        const bool found = find_sync(fast.reader());
        EXPECT_EQ(found, test::literal_find_sync(literal.reader()));
        EXPECT_TRUE(same_state(fast.reader(), literal.reader())) << "find_sync";
        if (!found) break;
        const std::uint32_t offset = fast.reader().bytes_consumed - 2;

        decode_frame_header(fast.reader(), fast.params);
        test::literal_decode_frame_header(literal.reader(), literal.params);
        EXPECT_TRUE(same_state(fast.reader(), literal.reader())) << "header";
        EXPECT_TRUE(same_header(fast.params, literal.params));
        if (fast.header.error_protection) {
            std::int32_t a = -1;
            std::int32_t b = -2;
            EXPECT_EQ(read_crc_word(fast.reader(), a),
                      test::literal_read_crc_word(literal.reader(), b));
            EXPECT_EQ(a, b);
            EXPECT_TRUE(same_state(fast.reader(), literal.reader())) << "crc_check";
        }
        if (fast.header.layer == 1) {
            walk_layer1_body(fast.reader(), fast.params, fast.scratch);
            test::literal_walk_layer1_body(literal.reader(), literal.params, literal.scratch);
        } else if (fast.header.layer == 2) {
            walk_layer2_body(fast.reader(), fast.params, fast.scratch, form);
            test::literal_walk_layer2_body(literal.reader(), literal.params, literal.scratch);
        }
        EXPECT_TRUE(same_state(fast.reader(), literal.reader())) << "walk";
        EXPECT_TRUE(same_scratch(fast.scratch, literal.scratch)) << "walk";
        if (::testing::Test::HasFailure()) return frames;
        if (fast.reader().end_of_stream) break;

        const std::uint32_t length = declared_frame_length(fast.header);
        if (next_search == NextSearch::at_declared_end && length != 0 &&
            std::uint64_t{fast.reader().bytes_consumed} <= std::uint64_t{offset} + length) {
            skip_to_offset(fast.reader(), offset + length);
            test::literal_skip_to_offset(literal.reader(), offset + length);
            EXPECT_TRUE(same_state(fast.reader(), literal.reader())) << "declared end";
        }
    }
    return frames;
}

void walk_both_ways(const Bytes& bytes, std::span<const std::int32_t> sizes,
                    test::Reading reading = test::Reading::own_requests,
                    ScfsiForm form = ScfsiForm::best) {
    for (const std::int32_t size : sizes) {
        walk_in_lockstep(bytes, size, NextSearch::at_declared_end, reading, form);
        walk_in_lockstep(bytes, size, NextSearch::behind_the_walk, reading, form);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(FastReaderTest, AgreesOnEveryCommittedStream) {
    const std::vector<fs::path> streams = streams_in(VELMO_TEST_DATA);
    ASSERT_GE(streams.size(), 20u);
    for (const fs::path& path : streams) {
        SCOPED_TRACE(path.filename().string());
        walk_both_ways(read_file(path), buffer_sizes);
        if (HasFailure()) return;
    }
}

// The bytes come from a thread's blocks: the same state after every step,
// with blocks of 56 bytes to 256 KB.
TEST(FastReaderTest, AgreesWhenReadAhead) {
    constexpr std::int32_t sizes[] = {7, 4096, 32768};
    for (const fs::path& path : streams_in(VELMO_TEST_DATA)) {
        SCOPED_TRACE(path.filename().string());
        walk_both_ways(read_file(path), sizes, test::Reading::read_ahead);
        if (HasFailure()) return;
    }
}

// The scfsi one slot at a time, as where the processor lacks SSSE3, on the
// same streams: the two forms agree with the literal reader, and so with
// each other, whichever the processor takes by itself.
TEST(FastReaderTest, AgreesInThePortableScfsiForm) {
    constexpr std::int32_t sizes[] = {7, 32768};
    for (const fs::path& path : streams_in(VELMO_TEST_DATA)) {
        SCOPED_TRACE(path.filename().string());
        walk_both_ways(read_file(path), sizes, test::Reading::own_requests, ScfsiForm::portable);
        if (HasFailure()) return;
    }
}

test::Layer1Stream layer1_stream(int mode, int mode_extension, bool crc, std::uint32_t seed) {
    test::Layer1FrameSpec spec;
    spec.bitrate_index = 1 + static_cast<int>(seed % 14);
    spec.sampling_frequency = static_cast<int>(seed % 3);
    spec.mode = mode;
    spec.mode_extension = mode_extension;
    spec.crc = crc;
    spec.sample_seed = seed;
    test::fill_layer1_allocation(spec, seed);
    return test::make_layer1_stream(spec, 40, test::Layer1Padding::as_encoder);
}

TEST(FastReaderTest, AgreesOnLayerOneStreams) {
    std::uint32_t seed = 1;
    for (int mode = 0; mode < 4; ++mode) {
        for (int extension = 0; extension < 4; ++extension) {
            if (mode != 1 && extension != 0) continue;
            for (const bool crc : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "mode " << mode << " extension " << extension << " crc " << crc);
                walk_both_ways(layer1_stream(mode, extension, crc, ++seed).bytes, buffer_sizes);
                if (HasFailure()) return;
            }
        }
    }
}




TEST(FastReaderTest, AgreesOnRandomBytes) {
    const unsigned seed = fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Random random(seed);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        walk_both_ways(random_bytes(random, random.below(16000)), buffer_sizes);
        if (HasFailure()) return;
    }
}

// Frames with valid-looking headers of every layer, mode and rate, bodies of
// their declared length (free format: a made-up one) with random bits whose
// density varies, so that walks end inside, at and past the declared end;
// now and then junk between frames or a frame cut short.
Bytes random_frames(Random& random, int count) {
    test::BitWriter w;
    for (int i = 0; i < count; ++i) {
        const auto pick = [&random](std::uint32_t n) { return random.below(n); };
        const bool quarter_rate = pick(8) == 0;  // an MPEG-2.5 frame
        const std::uint32_t layer_field = quarter_rate ? 1 : 1 + pick(3);
        const std::uint32_t bitrate_index = pick(16) == 0 ? 0 : 1 + pick(14);
        const std::uint32_t id = quarter_rate || pick(4) == 0 ? 0 : 1;
        const std::uint32_t sampling_frequency = pick(8) == 0 ? 3 : pick(3);
        w.put(quarter_rate ? 0xFFE : 0xFFF, 12);
        w.put(id, 1);
        w.put(layer_field, 2);
        w.put(pick(2), 1);
        w.put(bitrate_index, 4);
        w.put(sampling_frequency, 2);
        w.put(pick(2), 1);
        w.put(pick(2), 1);
        w.put(pick(4), 2);
        w.put(pick(4), 2);
        w.put(pick(16), 4);
        FrameHeader header{};
        header.version = quarter_rate ? mpeg25 : (id == 1 ? mpeg1 : mpeg2);
        header.id = static_cast<int>(id);
        header.layer = 4 - static_cast<int>(layer_field);
        header.bitrate_index = static_cast<int>(bitrate_index);
        header.sampling_frequency = static_cast<int>(sampling_frequency);
        const std::uint32_t declared = declared_frame_length(header);
        std::uint32_t body = declared > 4 ? declared - 4 : 100 + pick(1500);
        if (pick(10) == 0) body = pick(body + 1);
        const std::uint32_t density = pick(4);  // of one bits: none, a quarter, a half, most
        for (std::uint32_t b = 0; b < body; ++b) {
            std::uint32_t byte = random() & 0xFF;
            if (density == 0) byte = 0;
            if (density == 1) byte &= random() & random();
            if (density == 3) byte |= random();
            w.put(byte & 0xFF, 8);
        }
        if (pick(8) == 0) {
            for (std::uint32_t junk = pick(20); junk > 0; --junk)
                w.put(pick(2) ? 0xFF : pick(256), 8);
        }
    }
    return w.bytes();
}

TEST(FastReaderTest, AgreesOnRandomFrames) {
    const unsigned seed = fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Random random(seed);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const Bytes frames = random_frames(random, 1 + static_cast<int>(random.below(30)));
        walk_both_ways(frames, buffer_sizes);
        walk_both_ways(frames, buffer_sizes, test::Reading::own_requests, ScfsiForm::portable);
        if (HasFailure()) return;
    }
}

// The first frames of a stream, cut at every byte, read by the reader and
// read ahead.
TEST(FastReaderTest, AgreesOnEveryTruncation) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const fs::path data = VELMO_TEST_DATA;
    const Bytes layer2 = read_file(data / "l2_dual_32k_192_crc.mp2");
    const Bytes layer2_joint = read_file(data / "l2_joint_44k_96.mp2");
    const Bytes layer3 = read_file(data / "l3_stereo_44k_128.mp3");
    const Case cases[] = {
        {"LayerTwoProtected", Bytes(layer2.begin(), layer2.begin() + 1800)},
        {"LayerTwoJoint", Bytes(layer2_joint.begin(), layer2_joint.begin() + 700)},
        {"LayerThree", Bytes(layer3.begin(), layer3.begin() + 900)},
        {"LayerOneJointProtected", layer1_stream(1, 1, true, 5).bytes},
    };
    constexpr std::int32_t sizes[] = {7, 4096};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t end = std::min<std::size_t>(c.bytes.size(), 1800);
        for (std::size_t size = 0; size <= end; ++size) {
            SCOPED_TRACE(::testing::Message() << "cut at " << size);
            const Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<long>(size));
            walk_both_ways(cut, sizes);
            // every fifth cut falls at each place of a request and a block of 56 bytes
            if (size % 5 == 0)
                walk_in_lockstep(cut, 7, NextSearch::at_declared_end, test::Reading::read_ahead);
            if (HasFailure()) return;
        }
    }
}

// Walks that begin on any bit, after reads of every width and after
// refills, with the parameters of valid headers of every layer, mode and
// table: the fast walks start from the unread bits in the accumulator and
// the buffer alike.
TEST(FastReaderTest, AgreesOnWalksFromAnyBit) {
    const unsigned seed = fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Random random(seed);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        test::HeaderFields fields;
        fields.id = random.below(3) == 0 ? 0 : 1;  // half-rate frames: the fifth table
        fields.layer_field = random.below(2) == 0 ? 3 : 2;
        fields.bitrate_index = 1 + static_cast<int>(random.below(14));
        fields.sampling_frequency = static_cast<int>(random.below(3));
        fields.mode = static_cast<int>(random.below(4));
        fields.mode_extension = static_cast<int>(random.below(4));
        MemoryReader header_reader(test::header_bytes(fields));
        FrameHeader header{};
        FrameParams params{};
        params.header = &header;
        ASSERT_TRUE(find_sync(header_reader.reader));
        decode_frame_header(header_reader.reader, params);

        // longer than a frame's largest body, so that the walks take their
        // fast path until the last few kilobytes
        const Bytes bytes = random_bytes(random, 5000 + random.below(20000));
        const std::int32_t size = buffer_sizes[random.below(std::size(buffer_sizes))];
        SCOPED_TRACE(::testing::Message() << "buffer size " << size << ", layer " << header.layer);
        Side fast(bytes, size);
        Side literal(bytes, size);
        for (int frame = 0; frame < 8; ++frame) {
            const auto n = static_cast<std::int32_t>(random.below(17));
            ASSERT_EQ(read_bits(fast.reader(), n), test::literal_read_bits(literal.reader(), n));
            if (header.layer == 1) {
                walk_layer1_body(fast.reader(), params, fast.scratch);
                test::literal_walk_layer1_body(literal.reader(), params, literal.scratch);
            } else {
                walk_layer2_body(fast.reader(), params, fast.scratch,
                                 frame % 2 == 0 ? ScfsiForm::best : ScfsiForm::portable);
                test::literal_walk_layer2_body(literal.reader(), params, literal.scratch);
            }
            ASSERT_TRUE(same_state(fast.reader(), literal.reader())) << "walk " << frame;
            ASSERT_TRUE(same_scratch(fast.scratch, literal.scratch)) << "walk " << frame;
        }
    }
}

// The reader's own calls in random order, top-ups among them,
// against reading the same bits field by field.
TEST(FastReaderTest, AgreesCallByCall) {
    const unsigned seed = fresh_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Random random(seed);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const Bytes bytes = random_bytes(random, random() % 3000);
        const std::int32_t size = buffer_sizes[random() % std::size(buffer_sizes)];
        SCOPED_TRACE(::testing::Message() << "buffer size " << size);
        MemoryReader fast(bytes, size);
        MemoryReader literal(bytes, size);
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(step);
            const std::uint32_t op = random() % 10;
            if (op < 6) {
                const auto n = static_cast<std::int32_t>(random() % 17);
                ASSERT_EQ(read_bits(fast.reader, n), test::literal_read_bits(literal.reader, n));
            } else if (op == 6) {
                top_up(fast.reader,
                       static_cast<std::int32_t>(random() % (reader_window_bytes + 1)));
            } else if (op == 7) {
                ASSERT_EQ(find_sync(fast.reader), test::literal_find_sync(literal.reader));
            } else if (op == 8) {
                const std::uint32_t target = fast.reader.bytes_consumed + random() % 200;
                skip_to_offset(fast.reader, target);
                test::literal_skip_to_offset(literal.reader, target);
            } else {
                std::int32_t a = 0;
                std::int32_t b = 0;
                ASSERT_EQ(read_crc_word(fast.reader, a),
                          test::literal_read_crc_word(literal.reader, b));
            }
            ASSERT_TRUE(same_state(fast.reader, literal.reader)) << "op " << op;
        }
    }
}

}  // namespace
}  // namespace velmo
