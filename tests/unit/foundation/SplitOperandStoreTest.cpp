// The store of a locked operand that straddles two doublewords: another thread's store that
// lands between the operation's read and its write is never overwritten.
#include "utility/SplitOperandStore.h"

#include <gtest/gtest.h>

namespace {

// Two doublewords (host addresses 0 and 8); before the n-th reservation the store planted for
// it lands, as another thread's would.
struct FakeMemory {
    uint64_t dw[2];
    struct Store {
        int beforeReservation;
        int part;
        uint64_t mask;
        uint64_t value;
    };
    const Store* stores;
    int storeCount;
    int reservations;

    uint64_t loadReserve(uint64_t host)
    {
        for (int i = 0; i < storeCount; ++i)
            if (stores[i].beforeReservation == reservations) {
                uint64_t& w = dw[stores[i].part];
                w = (w & ~stores[i].mask) | stores[i].value;
            }
        ++reservations;
        return dw[host / 8];
    }
    bool storeConditional(uint64_t host, uint64_t v)
    {
        dw[host / 8] = v;
        return true;
    }
};

// Operand bytes 0x11 0x22 0x33 0x44 (value 0x44332211) at host 6: lanes 6 and 7 of the first
// doubleword, lanes 0 and 1 of the second; the lanes around it hold 0xAA.. and 0xBB...
constexpr uint64_t kFirst = 0xAAAAAAAAAAAA1122ull, kSecond = 0x3344BBBBBBBBBBBBull;
constexpr uint64_t kLow = 0xFFFF, kHigh = 0xFFFF000000000000ull;

struct Case {
    const char* name;
    FakeMemory::Store stores[2];
    int storeCount;
    bool stored;
    uint64_t first, second;
};

const Case kCases[] = {
    {"nothing in between", {}, 0, true, 0xAAAAAAAAAAAA5566ull, 0x7788BBBBBBBBBBBBull},
    {"a neighbour's byte changes", {{0, 0, 0xFF0000, 0xCC0000}, {1, 1, 0xFF, 0xDD}}, 2, true,
     0xAAAAAAAAAACC5566ull, 0x7788BBBBBBBBBBDDull},
    {"a release of the low half before the write", {{0, 0, kLow, 0}}, 1, false,
     0xAAAAAAAAAAAA0000ull, kSecond},
    {"a release of the high half after the low half's write", {{1, 1, kHigh, 0}}, 1, false, kFirst,
     0x0000BBBBBBBBBBBBull},
    {"a whole store after the low half's write", {{1, 1, kHigh, 0}, {2, 0, kLow, 0}}, 2, true,
     0xAAAAAAAAAAAA0000ull, 0x0000BBBBBBBBBBBBull},
};

TEST(SplitOperandStore, KeepsOtherThreadsStores)
{
    for (const Case& c : kCases) {
        FakeMemory memory{{kFirst, kSecond}, c.stores, c.storeCount, 0};
        const bool stored = splitOperandStore::store(memory, 0, 8, 6, 4, 0x44332211, 0x88776655);
        EXPECT_EQ(c.stored, stored) << c.name;
        EXPECT_EQ(c.first, memory.dw[0]) << c.name;
        EXPECT_EQ(c.second, memory.dw[1]) << c.name;
    }
}

// Each width and start the fallbacks use: the lanes cover the operand's bytes in order.
TEST(SplitOperandStore, LanesFollowTheOperand)
{
    struct Row {
        uint32_t first, bytes;
        uint64_t lowMask, highMask;
    } rows[] = {
        {7, 2, 0xFF, 0xFF00000000000000ull},
        {5, 4, 0xFFFFFF, 0xFF00000000000000ull},
        {7, 4, 0xFF, 0xFFFFFF0000000000ull},
        {1, 8, 0x00FFFFFFFFFFFFFFull, 0xFF00000000000000ull},
        {7, 8, 0xFF, 0xFFFFFFFFFFFFFF00ull},
    };
    for (const Row& r : rows) {
        const uint64_t value = 0x0807060504030201ull;
        const splitOperandStore::Lanes low = splitOperandStore::lanesOf(0, r.first, r.bytes, value, 0);
        const splitOperandStore::Lanes high = splitOperandStore::lanesOf(1, r.first, r.bytes, value, 0);
        EXPECT_EQ(r.lowMask, low.mask) << r.first << "/" << r.bytes;
        EXPECT_EQ(r.highMask, high.mask) << r.first << "/" << r.bytes;
        // Byte i of the value sits at host address first + i, the lowest address leftmost.
        uint8_t bytes[16] = {};
        for (int i = 0; i < 8; ++i) {
            bytes[i] = uint8_t(low.was >> (56 - 8 * i));
            bytes[8 + i] = uint8_t(high.was >> (56 - 8 * i));
        }
        for (uint32_t i = 0; i < r.bytes; ++i)
            EXPECT_EQ(uint8_t(i + 1), bytes[r.first + i]) << r.first << "/" << r.bytes << " byte " << i;
    }
}

} // namespace
