// The table behind a group member's computed-exit switch: successors that have a short cut,
// keyed by subject address. Generated code probes the four ways of one row; the short-cut maker
// fills them. Both sides use this one layout.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SUCCESSORSHORTCUTTABLE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SUCCESSORSHORTCUTTABLE_H

#include <stddef.h>
#include <stdint.h>

struct SuccessorShortCutTable {
    static constexpr uint32_t kRows = 16;
    static constexpr uint32_t kWays = 4;

    // Both words in the order generated code loads them (byte-reversed in swap mode 2). A key
    // of 0 is an empty way: the ways of a row fill in order, so a probe stops at the first.
    struct Entry {
        uint32_t subjectAddress;
        uint32_t unused;
        uint64_t shortCut;
    };

    static constexpr uint32_t rowOf(uint32_t address) { return (address >> 2) & (kRows - 1); }
    // Byte offset of a row: the switch computes it with one rlwinm.
    static constexpr uint32_t rowOffset(uint32_t address) { return rowOf(address) * kWays * sizeof(Entry); }

    // An empty table.
    void clear();
    // Enters address -> shortCut in the first empty way of its row. A filled way is never
    // rewritten, since a thread may be between reading its key and its short cut; false when
    // the row is full or the address is 0.
    bool enter(uint32_t address, uint64_t shortCut);
    // The short cut entered for the address, or 0.
    uint64_t find(uint32_t address) const;
    // Makes every filled way match no address from now on, its short cut left in place for a
    // thread between reading the key and the short cut. The key is moved to another row's
    // addresses, so the way stays filled (a probe goes on past it) and is never used again.
    void retireAll();

    Entry rows[kRows][kWays];
};

static_assert(sizeof(SuccessorShortCutTable::Entry) == 16, "a way is 16 bytes");
static_assert(offsetof(SuccessorShortCutTable::Entry, shortCut) == 8, "the short cut follows its key");
static_assert(sizeof(SuccessorShortCutTable) == 1024, "16 rows of 64 bytes");

#endif
