#pragma once

// Test-only: the literal reader, kept as the oracle for the fast one. Every
// function here takes one byte at a time into the accumulator and one field
// per read_bits call, exactly in the order the stream syntax lists the
// fields. It works on a BitReader record of its own and uses nothing of the
// fast reader but the record and bit_reader_attach/close.

#include <cstdint>

#include "stream/bit_reader.h"
#include "stream/body_walk.h"
#include "stream/frame_header.h"

namespace velmo::test {

// n in 0..16: the next n bits; 0 and end_of_stream once the input is used up.
std::uint32_t literal_read_bits(BitReader& reader, std::int32_t n);

// The byte-by-byte syncword search.
bool literal_find_sync(BitReader& reader);

std::uint32_t literal_read_crc_word(BitReader& reader, std::int32_t& out);

// Takes the bytes up to target one by one.
void literal_skip_to_offset(BitReader& reader, std::uint32_t target);

// Twelve reads, then the derived fields (through the production table rule,
// which reads nothing).
void literal_decode_frame_header(BitReader& reader, FrameParams& params);

// Every field of the body read and stored, the 12 sample sets or granules too.
void literal_walk_layer1_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch);
void literal_walk_layer2_body(BitReader& reader, const FrameParams& params, BodyScratch& scratch);

}  // namespace velmo::test
