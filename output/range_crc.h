#pragma once

// The CRC-16 of a stretch of the input (a made header frame's music CRC),
// summed on threads of its own while the caller copies the same bytes: each
// thread reads blocks of the stretch at their offsets, in turn, and sums
// each from 0 (folded where the processor can: header_frame.h); the
// blocks' sums are combined in order at the end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace velmo {

// The blocks the threads take, one at a time.
inline constexpr std::uint32_t range_crc_block = 1u << 20;

struct RangeCrcWork {
    int descriptor = -1;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::vector<std::uint16_t> sums;  // one per block
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<int> error{0};  // the failed read's errno; 0 for an input found shorter
};

struct RangeCrc {
    std::unique_ptr<RangeCrcWork> work;
    std::vector<std::thread> threads;
};

// Starts at most threads threads on the bytes of descriptor from from to
// to; none where threads is below 2 or none can be started (the caller then
// sums the bytes itself: started false).
void range_crc_start(RangeCrc& crc, int descriptor, std::uint64_t from, std::uint64_t to,
                     unsigned threads);
bool range_crc_started(const RangeCrc& crc);

// Waits for the threads: the CRC of the stretch, or false when a read
// failed, with its errno in error.
bool range_crc_finish(RangeCrc& crc, std::uint16_t& result, int& error);

}  // namespace velmo
