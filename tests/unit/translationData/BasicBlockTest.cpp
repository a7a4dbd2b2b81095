// Block records: layout, initialisation in both byte orders, border blocks, the miss block and
// the rule that no block ever holds a null target-code pointer.
#include "translationDataManager/common/BasicBlock.h"

#include "errorManager/tamber/NullTargetCodeEntries.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include "SwapModeScope.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The tests initialise block records under chosen global switches, then compare the bytes as they
// lie in memory with what the accessors return. Swap mode and precision are set through scope
// objects that put the old value back; RUNLOOPSW and LOCKED_BORDER_CROSSING are set and cleared by
// hand inside a test. Most of the checks concern which glue entry a record starts with and how it
// is stored in each byte order. The last test reads the machine code of the function that
// publishes a border guard, since running it could not show a missing barrier.
uint32_t rawWord(const void* p)
{
    uint32_t word;
    memcpy(&word, p, 4);
    return word;
}

// Reads eight bytes as stored, without the swap that the accessors apply, so a test can see the
// byte order itself.
uint64_t rawDouble(const void* p)
{
    uint64_t word;
    memcpy(&word, p, 8);
    return word;
}

// Sets the global precision type for one scope. The old value is saved in the initialiser list,
// before the body overwrites it, and comes back even when a failed ASSERT leaves the test early.
class PrecisionScope {
public:
    explicit PrecisionScope(uint32_t type) : saved_(X87_PRECISION_TYPE) { X87_PRECISION_TYPE = type; }
    ~PrecisionScope() { X87_PRECISION_TYPE = saved_; }

private:
    uint32_t saved_;
};

TEST(BasicBlock, NewBlockInHostOrder)
{
    SwapModeScope scope(SWAP_MODE_HOST_ORDER);
    alignas(8) BasicBlock block;
    // The fill makes a field that initialise does not write show up as 0x5A bytes, where a zeroed
    // stack could let the null checks pass by chance.
    memset(&block, 0x5A, sizeof block);
    block.initialise(0x08048000, 0x1234);
    EXPECT_EQ(0x08048000u, rawWord(&block.subjectAddress));
    EXPECT_EQ(currentOrderEntry(glue::blockEntry()), rawDouble(&block.targetCodePtr));
    EXPECT_EQ(static_cast<uint32_t>(TRIGGER_THRESHOLD), block.triggerWord);
    EXPECT_EQ(BLOCK_TRACE | BLOCK_GROUP_CANDIDATE, block.flags);
    EXPECT_EQ(BLOCK_INTERPRETABLE, block.secondFlags);
    EXPECT_EQ(nullptr, block.successorCache);
    EXPECT_EQ(nullptr, block.subjectCodeBackup);
    EXPECT_EQ(nullptr, block.nextSameAddress);
    EXPECT_EQ(nullptr, block.codeInfo);
    EXPECT_EQ(0x1234u, block.stateWord);
}

TEST(BasicBlock, NewBlockInByteReversedOrder)
{
    SwapModeScope scope(SWAP_MODE_BYTE_REVERSED);
    alignas(8) BasicBlock block;
    block.initialise(0x08048000, 0);
    // The address bytes 08 04 80 00 are stored as 00 80 04 08, so a plain load gives 0x00800408
    // while get() swaps them back.
    EXPECT_EQ(0x00800408u, rawWord(&block.subjectAddress));
    EXPECT_EQ(0x08048000u, block.subjectAddress.get());
    const uint64_t entry = currentOrderEntry(glue::blockEntry());
    EXPECT_EQ(__builtin_bswap64(entry), rawDouble(&block.targetCodePtr));
    EXPECT_EQ(entry, block.getTargetCodePtr());
    // Generated code counts the trigger down in its own byte order ...
    EXPECT_EQ(__builtin_bswap32(static_cast<uint32_t>(TRIGGER_THRESHOLD)), block.triggerWord);
    EXPECT_EQ(static_cast<uint32_t>(TRIGGER_THRESHOLD), block.getTriggerWord());
    // ... unless the run loop keeps it.
    RUNLOOPSW = true;
    // The trigger is written during initialise, so the record is initialised again after the
    // switch changes. The swap mode is still byte-reversed, yet the trigger is now kept in host
    // order.
    block.initialise(0x08048000, 0);
    EXPECT_EQ(static_cast<uint32_t>(TRIGGER_THRESHOLD), block.triggerWord);
    RUNLOOPSW = false;
}

TEST(BasicBlock, BlockAtAddressZeroLeavesTheRunLoop)
{
    alignas(8) BasicBlock block;
    block.initialise(0, 0);
    // Subject address 0 gets the leave stub in place of the usual block entry, and is neither a
    // group candidate nor interpretable.
    EXPECT_EQ(currentOrderEntry(glue::leaveStub()), block.getTargetCodePtr());
    EXPECT_EQ(BLOCK_TRACE, block.flags);
    EXPECT_EQ(0, block.secondFlags & BLOCK_INTERPRETABLE);
}

TEST(BasicBlock, StateMaskFollowsTheInitialPrecision)
{
    alignas(8) BasicBlock block;
    {
        PrecisionScope precision(1);
        block.initialise(0x1000, 0);
        EXPECT_EQ(0x80u, block.stateMask);
    }
    PrecisionScope precision(0);
    block.initialise(0x1000, 0);
    EXPECT_EQ(0u, block.stateMask);
}

TEST(BasicBlock, RequestsDifferingOnlyInMaskedBitsFindTheBlock)
{
    PrecisionScope precision(1);
    alignas(8) BasicBlock block;
    block.initialise(0x1000, 0x05);
    // With precision type 1 the mask is 0x80. 0x05 and 0x85 differ only in that bit, so both
    // match; 0x04 differs in bit 0x01 and 0x0105 in bit 0x100, which the mask does not cover.
    EXPECT_TRUE(block.matchesState(0x05));
    EXPECT_TRUE(block.matchesState(0x85));
    EXPECT_FALSE(block.matchesState(0x04));
    EXPECT_FALSE(block.matchesState(0x0105));
}

TEST(BasicBlock, BorderBlockEntersTheTrampolineAndIsNoGroupCandidate)
{
    SwapModeScope scope(SWAP_MODE_BYTE_REVERSED);
    alignas(8) BasicBlock block;
    // With the record filled beforehand, the two null links below can only come from
    // initialiseBorder writing them.
    memset(&block, 0x5A, sizeof block);
    block.initialiseBorder(0x40000000, 0);
    EXPECT_EQ(nullptr, block.entryBorderGuard.get());
    EXPECT_EQ(nullptr, block.partition.get());
    EXPECT_EQ(currentOrderEntry(glue::plainBorderTrampoline()), block.getTargetCodePtr());
    EXPECT_EQ(BLOCK_TRACE, block.flags);
    EXPECT_TRUE(block.secondFlags & BLOCK_BORDER) << "chained exits test its guard link";
    alignas(8) BasicBlock ordinary;
    memset(&ordinary, 0x5A, sizeof ordinary);
    ordinary.initialise(0x40000000, 0);
    EXPECT_FALSE(ordinary.secondFlags & BLOCK_BORDER) << "an 80-byte record has no guard link";
    // The switch is read when the border block is initialised, so the block is set up again to
    // pick up the miss stub. It must be cleared before the test ends, or later border blocks would
    // get that stub too.
    LOCKED_BORDER_CROSSING = true;
    block.initialiseBorder(0x40000000, 0);
    EXPECT_EQ(currentOrderEntry(glue::blockMissStub()), block.getTargetCodePtr());
    LOCKED_BORDER_CROSSING = false;
}

TEST(BasicBlock, NullTargetCodeIsNeverStored)
{
    alignas(8) BasicBlock block;
    block.initialise(0x2000, 0);
    // A real code address goes in first, so that finding the block entry afterwards proves the
    // null store was replaced and not merely ignored.
    block.setAddressOfTargetCode(0x9000001000ull);
    block.setTargetCodePtr(0);
    EXPECT_EQ(currentOrderEntry(glue::blockEntry()), block.getTargetCodePtr());
    block.setAddressOfTargetCode(0x9000001000ull);
    block.setAddressOfTargetCode(0);
    EXPECT_NE(0u, block.getTargetCodePtr());
    block.initialiseWithCode(0);
    EXPECT_NE(0u, block.getTargetCodePtr());
}

TEST(BasicBlock, UnconfiguredSwapModeWarnsAndStoresTheCodePointerUnchanged)
{
    alignas(8) BasicBlock block;
    // The record is set up before the mode is taken away, because initialise ends the process in
    // unconfigured mode, as the death test below expects. The setter only warns.
    block.initialise(0x2000, 0);
    testing::internal::CaptureStderr();
    {
        SwapModeScope scope(SWAP_MODE_UNCONFIGURED);
        block.setTargetCodePtr(0x9000002000ull);
    }
    EXPECT_EQ("Warning: set TCP in undefined mode\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0x9000002000ull, rawDouble(&block.targetCodePtr));
}

TEST(BasicBlock, FlushBlockStyleInitialisation)
{
    PrecisionScope precision(1);
    alignas(8) BasicBlock block;
    // This form takes a code address and no subject address, which stays 0. With precision type 1
    // the state word and the mask both come out as 0x80.
    block.initialiseWithCode(0x9000003000ull);
    EXPECT_EQ(0x9000003000ull, block.getTargetCodePtr());
    EXPECT_EQ(0u, block.subjectAddress.get());
    EXPECT_EQ(BLOCK_TRACE, block.flags);
    EXPECT_EQ(0, block.secondFlags);
    EXPECT_EQ(0x80u, block.stateWord);
    EXPECT_EQ(0x80u, block.stateMask);
}

TEST(BasicBlock, MissBlockStandsForAnEmptySlot)
{
    BasicBlock* miss = getMissBlock();
    ASSERT_NE(nullptr, miss);
    // A second call gives the same block, so callers can recognise an empty slot by comparing
    // pointers.
    EXPECT_EQ(miss, getMissBlock());
    // All bits set read the same in either byte order, so this raw check does not depend on the
    // swap mode.
    EXPECT_EQ(0xFFFFFFFFu, rawWord(&miss->subjectAddress));
    EXPECT_EQ(reinterpret_cast<uint64_t>(NullTargetCodeEntries::errorEntry()),
              miss->getTargetCodePtr());
    EXPECT_EQ(BLOCK_TRACE, miss->flags);
    uint64_t visible = 0;
    copyMissBlockPointer(&visible);
    EXPECT_EQ(reinterpret_cast<uint64_t>(miss), visible);
}

TEST(BasicBlock, MissBlockPointerInitialisedInTheSwapMode)
{
    SwapModeScope scope(SWAP_MODE_BYTE_REVERSED);
    TCAccessedVariable<BasicBlock*> slot;
    slot.initToMissBlock();
    // The slot holds the pointer byte-reversed, as the swap mode asks, and get() turns it back
    // into a usable one.
    EXPECT_EQ(__builtin_bswap64(reinterpret_cast<uint64_t>(getMissBlock())), rawDouble(slot.storage()));
    EXPECT_EQ(getMissBlock(), slot.get());
}

}  // namespace

namespace {

TEST(BasicBlockDeathTest, NewBlockBeforeTheSwapModeIsConfiguredIsFatal)
{
    // The statement runs in a child process, so swapMode can be changed without a scope object and
    // the other tests do not see it.
    EXPECT_EXIT(
        {
            alignas(8) static BasicBlock block;
            swapMode = SWAP_MODE_UNCONFIGURED;
            block.initialise(0x3000, 0);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace

namespace {

// A store to memory other than the stack (the prologue's saves), or a call or branch away.
bool storesOrLeaves(uint32_t word)
{
    // The major opcode is the top six bits and the extended one the ten bits above the lowest. For
    // blr, 0x4E800020, that gives 19 and 16, so it does not count as leaving here; the scan below
    // stops at it separately.
    const uint32_t primary = word >> 26, ra = (word >> 16) & 31, extended = (word >> 1) & 0x3FF;
    switch (primary) {
    case 36: case 37: case 38: case 39: case 44: case 45: case 62:  // stw(u) stb(u) sth(u) std(u)
        // r1 is the stack pointer, so a store based on it is taken as a save in the function's own
        // frame, which publishes nothing.
        return ra != 1;
    case 18:  // b, bl
        return true;
    case 19:  // bcctr(l)
        return extended == 528;
    case 31:  // the indexed stores, byte-reversed ones included
        for (uint32_t store : {151u, 183u, 149u, 181u, 215u, 247u, 407u, 439u, 662u, 660u, 918u})
            if (extended == store)
                return true;
        // The barriers end up here: 0x7C2004AC and 0x7C0004AC both have primary 31 and extended
        // 598, which is not in the list.
        return false;
    default:
        return false;
    }
}

} // namespace

// A guard becomes reachable by other processors the moment its pointer is stored: the code that
// stores it must order everything before it (lwsync or sync) before its first store or call.
// qemu runs the processors in a stronger order than hardware, so the code itself is checked.
TEST(BasicBlock, TheBorderGuardIsPublishedBehindABarrier)
{
    void (*publish)(BasicBlock*, EntryBorderGuardBlock*) = &BasicBlock::publishEntryBorderGuard;
    uint64_t entry;
    // Under ELFv1 a function pointer leads to a descriptor whose first doubleword is the address
    // of the code. Reading instructions at the pointer itself would decode the descriptor.
    memcpy(&entry, reinterpret_cast<const void*>(publish), sizeof entry);  // ELFv1 descriptor
    const uint32_t* code = reinterpret_cast<const uint32_t*>(entry);
    constexpr uint32_t kLwsync = 0x7C2004ACu, kSync = 0x7C0004ACu, kBlr = 0x4E800020u;
    int barrier = -1, firstStore = -1;
    for (int i = 0; i < 256 && code[i] != kBlr && firstStore < 0; ++i) {
        // The scan ends at the first store or branch away, so a barrier placed after it is not
        // seen and barrier stays -1, which fails the check below.
        if (barrier < 0 && (code[i] == kLwsync || code[i] == kSync))
            barrier = i;
        if (storesOrLeaves(code[i]))
            firstStore = i;
    }
    ASSERT_GE(firstStore, 0) << "the store of the pointer";
    EXPECT_GE(barrier, 0);
    EXPECT_LT(barrier, firstStore);

    // And it is the guard that arrives in the block.
    SwapModeScope scope(SWAP_MODE_HOST_ORDER);
    alignas(16) unsigned char storage[sizeof(BasicBlock)] = {};
    BasicBlock* block = reinterpret_cast<BasicBlock*>(storage);
    // The guard address is made up: the test only stores and compares it, and nothing here reads
    // through it.
    EntryBorderGuardBlock* guard = reinterpret_cast<EntryBorderGuardBlock*>(0x123456789A0ull);
    BasicBlock::publishEntryBorderGuard(block, guard);
    EXPECT_EQ(block->entryBorderGuard.get(), guard);
}
