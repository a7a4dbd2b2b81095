// Keeps the published root records that a thread may be reading from being freed.
#include "fuse/common/RootReadGuard.h"

#include <atomic>

namespace {

// Epochs start at 2 so that "retired at epoch e, free from e + 2" never needs a negative.
std::atomic<uint64_t> currentEpoch{2};
// Readers that entered in an even and an odd epoch.
std::atomic<uint64_t> readersIn[2] = {{0}, {0}};

} // namespace

RootReadGuard::RootReadGuard()
{
    for (;;) {
        uint64_t epoch = currentEpoch.load(std::memory_order_seq_cst);
        readersIn[epoch & 1].fetch_add(1, std::memory_order_seq_cst);
        // Counted under the epoch the writer will check before it moves past it.
        if (currentEpoch.load(std::memory_order_seq_cst) == epoch) {
            epoch_ = epoch;
            return;
        }
        readersIn[epoch & 1].fetch_sub(1, std::memory_order_seq_cst);
    }
}

RootReadGuard::~RootReadGuard()
{
    readersIn[epoch_ & 1].fetch_sub(1, std::memory_order_seq_cst);
}

uint64_t RootReadGuard::advanceEpoch()
{
    uint64_t epoch = currentEpoch.load(std::memory_order_seq_cst);
    // The counter of epoch + 1 still holds the readers of epoch - 1: only when they are gone
    // may the epoch move on (and a record retired at epoch - 1 become free at epoch + 1).
    if (readersIn[(epoch + 1) & 1].load(std::memory_order_seq_cst) == 0) {
        uint64_t expected = epoch;
        if (currentEpoch.compare_exchange_strong(expected, epoch + 1, std::memory_order_seq_cst)) {
            return epoch + 1;
        }
        return expected;
    }
    return epoch;
}
