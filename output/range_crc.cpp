/*
 * Computes the CRC-16 of a byte range on several threads. range_crc_start divides the range into
 * blocks, and each thread claims the next block from a shared counter and stores its sum in that
 * block's slot. range_crc_finish joins the threads and combines the sums in file order; it needs
 * the work that range_crc_started reports.
 */
#include "output/range_crc.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <system_error>

#include "output/header_frame.h"
#include "stream/platform.h"

namespace velmo {

namespace {

// A thread's reads: small enough to stay in the processor's cache for the sum.
constexpr std::size_t read_size = 32768;

// Rounds up, so a short tail gets its own block: 250 bytes in blocks of 100 would give 3.
std::size_t block_count(const RangeCrcWork& work) {
    return static_cast<std::size_t>((work.to - work.from + range_crc_block - 1) / range_crc_block);
}

// The sum of one block from 0; false when a read failed.
bool sum_block(RangeCrcWork& work, std::size_t block, std::vector<std::uint8_t>& buffer) {
    std::uint64_t at = work.from + std::uint64_t{block} * range_crc_block;
    const std::uint64_t end = std::min<std::uint64_t>(at + range_crc_block, work.to);
    std::uint16_t sum = 0;
    while (at < end) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, read_size));
        const long got = read_at(work.descriptor, buffer.data(), size, at);
        if (got != static_cast<long>(size)) {
            // Only the first failure sets the error; 0 stands for a short read, which leaves no
            // errno.
            if (!work.failed.exchange(true)) work.error = got < 0 ? errno : 0;
            return false;
        }
        sum = crc16_folded(std::span<const std::uint8_t>(buffer.data(), size), sum);
        at += size;
    }
    work.sums[block] = sum;
    return true;
}

void sum_blocks(RangeCrcWork& work) {
    std::vector<std::uint8_t> buffer(read_size);
    const std::size_t blocks = block_count(work);
    // A failure elsewhere stops this thread before its next block, not within one.
    for (std::size_t block = work.next++; block < blocks && !work.failed; block = work.next++) {
        if (!sum_block(work, block, buffer)) return;
    }
}

}  // namespace

void range_crc_start(RangeCrc& crc, int descriptor, std::uint64_t from, std::uint64_t to,
                     unsigned threads) {
    crc = RangeCrc{};
    // An empty range starts nothing, so work that exists has at least one block, as
    // range_crc_finish needs for its blocks - 1.
    if (threads < 2 || to <= from) return;
    crc.work = std::make_unique<RangeCrcWork>();
    RangeCrcWork& work = *crc.work;
    work.descriptor = descriptor;
    work.from = from;
    work.to = to;
    const std::size_t blocks = block_count(work);
    work.sums.resize(blocks);
    const std::size_t count = std::min<std::size_t>(threads, blocks);
    try {
        for (std::size_t t = 0; t < count; ++t)
            crc.threads.emplace_back(sum_blocks, std::ref(work));
    } catch (const std::system_error&) {
        // the threads there are take every block
    }
    if (crc.threads.empty()) crc.work.reset();
}

bool range_crc_started(const RangeCrc& crc) {
    return crc.work != nullptr;
}

bool range_crc_finish(RangeCrc& crc, std::uint16_t& result, int& error) {
    // The sums and the error are complete only once every thread has ended.
    for (std::thread& thread : crc.threads)
        thread.join();
    crc.threads.clear();
    RangeCrcWork& work = *crc.work;
    if (work.failed) {
        error = work.error;
        return false;
    }
    // every block but the last is a whole block: one shift carries the sum over each
    const Crc16Shift shift = crc16_shift(range_crc_block);
    const std::size_t blocks = work.sums.size();
    std::uint16_t sum = 0;
    for (std::size_t block = 0; block + 1 < blocks; ++block)
        sum = static_cast<std::uint16_t>(crc16_shifted(shift, sum) ^ work.sums[block]);
    // 250 bytes in blocks of 100 would leave 50 here; a full last block leaves 100, not 0.
    const std::uint64_t last = work.to - work.from - std::uint64_t{blocks - 1} * range_crc_block;
    result = crc16_combine(sum, work.sums[blocks - 1], last);
    return true;
}

}  // namespace velmo
