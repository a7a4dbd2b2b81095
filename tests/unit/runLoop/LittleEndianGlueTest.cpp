// The little-endian glue, checked as words: this host cannot switch the process to little-endian
// mode, so the stretches that run little-endian are read back byte-reversed and compared, with
// the big-endian code around them, against the code generator's instruction encoders. Branches
// between stretches and calls of handlers are followed to their targets.
#include "runLoop/loop/EntryGlue.h"
#include "runLoop/loop/GlueEntries.h"
#include "runLoop/loop/GlueOffsets.h"

#include "codeGenerator/Tppc/PpcInstructions.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/SuccessorCache.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <vector>

namespace {

using P = PpcInstructions;

// How a word was stored: kBig reads as it stands on this big-endian host, while kLittle has to
// have its four bytes turned round before it can be compared with an encoder's result.
enum Order { kBig, kLittle };

struct Word {
    Order order;
    uint32_t value;
};

// Swaps the four bytes end for end: 0x11223344 gives 0x11 | 0x2200 | 0x330000 | 0x44000000 =
// 0x44332211. Applying it twice gives the word back.
uint32_t reversed(uint32_t w)
{
    return (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
}

uint32_t wordAt(const uint32_t* code, size_t index, Order order)
{
    return order == kLittle ? reversed(code[index]) : code[index];
}

// Compares the words from `code` on; returns the index after them.
size_t expectWords(const uint32_t* code, size_t index, const std::vector<Word>& words,
                   const char* what)
{
    for (const Word& w : words) {
        // EXPECT and not ASSERT: a wrong word is reported and the walk goes on, so the index
        // returned is the start plus the number of words, and the stretches checked after it stay
        // aligned.
        EXPECT_EQ(w.value, wordAt(code, index, w.order))
            << what << " word " << index << (w.order == kLittle ? " (little-endian)" : "");
        ++index;
    }
    return index;
}

std::vector<Word> in(Order order, const std::vector<uint32_t>& values)
{
    std::vector<Word> words;
    for (uint32_t v : values)
        words.push_back(Word{order, v});
    return words;
}

// The x86 registers live in r24 to r31 and go to consecutive words of the block that r12 points
// to: r24 at offset 0, r25 at 4, up to r31 at 28. loadX86Registers must use the same offsets.
std::vector<uint32_t> storeX86Registers()
{
    std::vector<uint32_t> v;
    for (uint32_t r = 24; r <= 31; ++r)
        v.push_back(P::stw(Gpr(r), int32_t(4 * (r - 24)), Gpr(12)));
    return v;
}

std::vector<uint32_t> loadX86Registers()
{
    std::vector<uint32_t> v;
    for (uint32_t r = 24; r <= 31; ++r)
        v.push_back(P::lwz(Gpr(r), int32_t(4 * (r - 24)), Gpr(12)));
    return v;
}

// prctl(PR_SET_ENDIAN, endian) as system call 171, keeping r3, r4 and r12 in r15 to r17 first.
std::vector<uint32_t> keepAndSwitch(int32_t endian)
{
    // r3 and r4 are overwritten by the arguments, and r12 is volatile over a system call, so the
    // three move to non-volatile registers first. The new order applies from the word after sc, so
    // these seven words are read in the old order and what follows them in the new one.
    return {P::mr(Gpr(15), Gpr(3)), P::mr(Gpr(16), Gpr(4)), P::mr(Gpr(17), Gpr(12)),
            P::li(Gpr(0), 171),     P::li(Gpr(3), 20),      P::li(Gpr(4), endian),
            P::sc()};
}

// Undoes the moves of keepAndSwitch. It runs after the switch, so the tests read it in the order
// just switched to, and before r15 to r17 are used for anything else.
std::vector<uint32_t> restoreKept()
{
    return {P::mr(Gpr(3), Gpr(15)), P::mr(Gpr(4), Gpr(16)), P::mr(Gpr(12), Gpr(17))};
}

std::vector<uint32_t> concat(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Where the I-form branch at `code[index]` (read in `order`) goes.
uint64_t branchTarget(const uint32_t* code, size_t index, Order order)
{
    const uint32_t w = wordAt(code, index, order);
    // The mask drops the opcode and the two low bits (absolute and link), which leaves a signed
    // 26-bit byte displacement. A branch back by 8 has the field 0x03fffff8; its sign bit
    // 0x02000000 is set, so 0x04000000 is taken off and -8 remains. As the opcode and low bits are
    // ignored here, tests that care about them compare them separately.
    int32_t displacement = int32_t(w & 0x03fffffcu);
    if (displacement & 0x02000000)
        displacement -= 0x04000000;
    return reinterpret_cast<uint64_t>(&code[index]) + int64_t(displacement);
}

// The code address of a function (the first word of its ELFv1 descriptor).
template <typename F>
uint64_t codeOf(F* function)
{
    return *reinterpret_cast<const uint64_t*>(reinterpret_cast<uintptr_t>(function));
}

const uint32_t* codeAt(uint64_t address)
{
    return reinterpret_cast<const uint32_t*>(address);
}

// One stub and the function it must call. Both are code addresses that can be compared with a
// branch's target, so a handler given as a C function has to go through codeOf first: its pointer
// leads to the descriptor, not to the code.
struct StubCase {
    const char* name;
    uint64_t entry;
    uint64_t handler;
};

class LittleEndianStubTest : public ::testing::TestWithParam<StubCase> {};

// Little-endian in, the handler called big-endian with the context in r14 and the register
// block in r15, little-endian out with the x86 registers reloaded.
TEST_P(LittleEndianStubTest, SwitchesAroundTheHandlerCallAndKeepsTheX86Registers)
{
    const StubCase& c = GetParam();
    const uint32_t* code = codeAt(c.entry);
    // The link register is saved at 16(r1), in the caller's frame, before stdu opens the stub's
    // own 112 bytes. The stretch is 2 + 8 + 1 + 7 = 18 words long, so big-endian reading starts at
    // word 18.
    size_t i = expectWords(code, 0,
                           in(kLittle, concat({{P::mflr(Gpr(0)), P::std_(Gpr(0), 16, Gpr(1))},
                                               storeX86Registers(),
                                               {P::stdu(Gpr(1), -112, Gpr(1))},
                                               keepAndSwitch(0)})),
                           c.name);
    // restoreKept has to come first: r15 still holds the kept r3 until it is reused for the
    // register block. r14 and r15 are non-volatile, so the context and the register block survive
    // the handler's call.
    i = expectWords(code, i,
                    in(kBig, concat({restoreKept(),
                                     {P::mr(Gpr(14), Gpr(4)), P::mr(Gpr(15), Gpr(12))}})),
                    c.name);
    EXPECT_EQ(c.handler, branchTarget(code, i, kBig)) << c.name;
    // The low two bits are absolute and link; the value 1 means a relative branch that sets the
    // link register, so the handler returns to the word after it.
    EXPECT_EQ(1u, code[i] & 3u) << c.name << ": the handler is called with link";
    ++i;
    // The nop is the slot that the ELFv1 ABI leaves after a call for restoring the
    // table-of-contents pointer. r12 and r4 are set again before keepAndSwitch, which then carries
    // them, together with the handler's result in r3, across the second switch.
    i = expectWords(code, i,
                    in(kBig, concat({{P::nop(), P::mr(Gpr(12), Gpr(15)), P::mr(Gpr(4), Gpr(14))},
                                     keepAndSwitch(1)})),
                    c.name);
    // restoreKept puts the handler's result back in r3 and the register block in r12, which the
    // eight loads need. The frame is dropped before the saved link register is read, because
    // 16(r1) is an offset in the caller's frame.
    expectWords(code, i,
                in(kLittle, concat({restoreKept(), loadX86Registers(),
                                    {P::addi(Gpr(1), Gpr(1), 112), P::ld(Gpr(0), 16, Gpr(1)),
                                     P::mtlr(Gpr(0)), P::blr()}})),
                c.name);
}

// heliartBlockEntryStubLE is compared as a code address itself, so it is cast without codeOf; the
// handlers are C functions and are read through their descriptors.
INSTANTIATE_TEST_SUITE_P(
    Stubs, LittleEndianStubTest,
    ::testing::Values(
        StubCase{"block-entry stub", reinterpret_cast<uint64_t>(heliartBlockEntryStubLE),
                 codeOf(heliartHandleBlockEntry)},
        StubCase{"block-miss stub", glue::blockMissStub().littleEndian,
                 codeOf(heliartHandleBlockMiss)},
        StubCase{"leave stub", glue::leaveStub().littleEndian,
                 codeOf(heliartLeaveRunLoopFromStub)},
        StubCase{"cache-flush stub", glue::cacheFlushStub().littleEndian,
                 codeOf(heliartExecCacheFlush)},
        StubCase{"hot-trigger stub", glue::hotTriggerStub().littleEndian,
                 codeOf(heliartHandleHotBlockTrigger)},
        StubCase{"block retranslation stub", glue::retranslateBlockStub().littleEndian,
                 codeOf(heliartRetranslateBlockMC)},
        StubCase{"member retranslation stub", glue::retranslateGroupMemberStub().littleEndian,
                 codeOf(heliartRetranslateGroupMemberMC)}));

class BigEndianStubTest : public ::testing::TestWithParam<StubCase> {};

// A frame, the x86 registers stored, the handler called with the context kept in r14 and the
// register block in r15, the x86 registers reloaded and the handler's block returned in r3.
TEST_P(BigEndianStubTest, CallsTheHandlerAndKeepsTheX86Registers)
{
    const StubCase& c = GetParam();
    const uint32_t* code = codeAt(c.entry);
    // Without a switch, nothing has to be kept in r15 to r17. The frame is opened before the
    // registers are stored, the reverse of the little-endian stubs; the stores go through r12, so
    // they don't depend on r1, but the words are compared in exact order. The call is at word 3 +
    // 8 + 2 = 13.
    size_t i = expectWords(code, 0,
                           in(kBig, concat({{P::mflr(Gpr(0)), P::std_(Gpr(0), 16, Gpr(1)),
                                             P::stdu(Gpr(1), -112, Gpr(1))},
                                            storeX86Registers(),
                                            {P::mr(Gpr(14), Gpr(4)), P::mr(Gpr(15), Gpr(12))}})),
                           c.name);
    EXPECT_EQ(c.handler, branchTarget(code, i, kBig)) << c.name;
    EXPECT_EQ(1u, code[i] & 3u) << c.name << ": the handler is called with link";
    ++i;
    expectWords(code, i,
                in(kBig, concat({{P::nop(), P::mr(Gpr(12), Gpr(15)), P::mr(Gpr(4), Gpr(14))},
                                 loadX86Registers(),
                                 {P::addi(Gpr(1), Gpr(1), 112), P::ld(Gpr(0), 16, Gpr(1)),
                                  P::mtlr(Gpr(0)), P::blr()}})),
                c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Stubs, BigEndianStubTest,
    ::testing::Values(
        StubCase{"block retranslation stub", glue::retranslateBlockStub().bigEndian,
                 codeOf(heliartRetranslateBlockMC)},
        StubCase{"member retranslation stub", glue::retranslateGroupMemberStub().bigEndian,
                 codeOf(heliartRetranslateGroupMemberMC)}));

TEST(LittleEndianGlueTest, BlockEntryGlueCallsTheLittleEndianStubAndEntersTheReturnedBlock)
{
    // The stretch stays little-endian from end to end, the call included: the stub it calls makes
    // the switches itself and returns in little-endian order.
    const uint32_t* code = codeAt(glue::blockEntry().littleEndian);
    size_t i = expectWords(code, 0,
                           in(kLittle, {P::mflr(Gpr(0)), P::std_(Gpr(0), 16, Gpr(1)),
                                        P::stdu(Gpr(1), -112, Gpr(1))}),
                           "entry glue");
    EXPECT_EQ(reinterpret_cast<uint64_t>(heliartBlockEntryStubLE), branchTarget(code, i, kLittle));
    // branchTarget would decode a displacement from any word, so the top six bits are checked to
    // be those of an I-form branch.
    EXPECT_EQ(P::bl(0) >> 26, wordAt(code, i, kLittle) >> 26);
    EXPECT_EQ(1u, wordAt(code, i, kLittle) & 3u) << "called with link";
    ++i;
    // r3 now holds the block that the stub returned, and its code address is loaded from there.
    // The link register is restored before bctr, so the entered block returns to the caller of the
    // glue and not to the glue.
    expectWords(code, i,
                in(kLittle, {P::addi(Gpr(1), Gpr(1), 112), P::ld(Gpr(0), 16, Gpr(1)),
                             P::mtlr(Gpr(0)), P::ld(Gpr(0), GLUE_BLOCK_TARGET_CODE, Gpr(3)),
                             P::mtctr(Gpr(0)), P::bctr()}),
                "entry glue");
}

// The two trampolines differ only in the words that `precise` adds: three at the start and one
// sync before the jump.
struct TrampolineCase {
    const char* name;
    uint64_t entry;
    bool precise;
};

class LittleEndianTrampolineTest : public ::testing::TestWithParam<TrampolineCase> {};

TEST_P(LittleEndianTrampolineTest, LinkedBorderEntersTheGuardsTargetElseTheBlockMissStub)
{
    const TrampolineCase& c = GetParam();
    const uint32_t* code = codeAt(c.entry);
    size_t i = 0;
    // The precise form first sets the context's cached partition to GLUE_ANY_PARTITION, followed
    // by a sync, before it reads the guard. When there is no guard, the block-miss stub is
    // therefore reached with that value still in place.
    if (c.precise)
        i = expectWords(code, i,
                        in(kLittle, {P::li(Gpr(0), GLUE_ANY_PARTITION),
                                     P::std_(Gpr(0), GLUE_CONTEXT_CACHED_PARTITION, Gpr(4)),
                                     P::sync()}),
                        c.name);
    i = expectWords(code, i,
                    in(kLittle, {P::ld(Gpr(15), GLUE_BLOCK_ENTRY_BORDER_GUARD, Gpr(3)),
                                 P::cmpdi(CrField(0), Gpr(15), 0)}),
                    c.name);
    // The conditional branch is skipped for now, since its displacement depends on the length of
    // the linked path. In the plain form it is word 2, the linked path takes words 3 to 8 and the
    // last word is 9, so it jumps 4 * (9 - 2) = 28 bytes. In the precise form it is word 5, the
    // last word is 13 and the jump is 32.
    const size_t branch = i++;
    // r15 holds the guard. Its partition becomes the context's cached partition before r3 changes
    // from the leaving block to the target block, so the target is entered with the partition that
    // belongs to it. Without a guard r3 is left alone, and the block-miss stub gets the leaving
    // block.
    std::vector<uint32_t> linked = {P::ld(Gpr(0), GLUE_GUARD_PARTITION, Gpr(15)),
                                    P::std_(Gpr(0), GLUE_CONTEXT_CACHED_PARTITION, Gpr(4)),
                                    P::ld(Gpr(3), GLUE_GUARD_TARGET_BLOCK, Gpr(15))};
    if (c.precise)
        linked.push_back(P::sync());
    linked.insert(linked.end(), {P::ld(Gpr(0), GLUE_BLOCK_TARGET_CODE, Gpr(3)),
                                 P::mtctr(Gpr(0)), P::bctr()});
    i = expectWords(code, i, in(kLittle, linked), c.name);
    // Without a guard: beq to the last word, a branch to the little-endian block-miss stub.
    EXPECT_EQ(P::bc(P::kBoTrue, P::kEq, int32_t(4 * (i - branch))),
              wordAt(code, branch, kLittle))
        << c.name;
    EXPECT_EQ(glue::blockMissStub().littleEndian, branchTarget(code, i, kLittle)) << c.name;
    // Neither link nor absolute: the link register still holds the trampoline's own return
    // address, so the stub returns straight to that caller.
    EXPECT_EQ(0u, wordAt(code, i, kLittle) & 3u) << c.name << ": a plain branch";
}

INSTANTIATE_TEST_SUITE_P(
    Trampolines, LittleEndianTrampolineTest,
    ::testing::Values(
        TrampolineCase{"plain", glue::plainBorderTrampoline().littleEndian, false},
        TrampolineCase{"precise", glue::preciseBorderTrampoline().littleEndian, true}));

TEST(LittleEndianGlueTest, SuccessorGlueLooksUpLittleEndianAndCallsTheMissBigEndian)
{
    const uint32_t* code = codeAt(glue::lookupSuccessor().littleEndian);
    // Turns bits 2 and 3 of the subject address into the byte offset of a set: (address << 3) &
    // 0x60. An address that ends in 0xc gives 0x60, the fourth set; one that ends in 0x4 gives
    // 0x20, the second. A set is 32 bytes, four pointers to blocks, and r5 is the start of the
    // cache.
    std::vector<uint32_t> lookUp = {P::rlwinm(Gpr(15), Gpr(4), 3, 25, 26),
                                    P::add(Gpr(15), Gpr(15), Gpr(5))};
    // The ways start at word 2 and take four words each, so the compare's branch for slot 0 is
    // word 5 and for slot 3 word 17. The hit path starts at word 19: slot 0 jumps 4 * (16 - 3 + 1)
    // = 56 bytes and slot 3 jumps 4 * (4 - 3 + 1) = 8.
    for (int32_t slot = 0; slot < 4; ++slot) {
        // Each way's compare branches to the hit path (after the four ways and a branch).
        const int32_t hit = 4 * (4 * (4 - slot) - 3 + 1);
        lookUp.insert(lookUp.end(), {P::ld(Gpr(3), 8 * slot, Gpr(15)),
                                     P::lwz(Gpr(16), GLUE_BLOCK_SUBJECT_ADDRESS, Gpr(3)),
                                     P::cmplw(CrField(0), Gpr(16), Gpr(4)),
                                     P::bc(P::kBoTrue, P::kEq, hit)});
    }
    // After four misses, word 18 jumps five words on, over the hit path, to the mflr at word 23.
    // On a hit r4 still holds the subject address used in the compares, so the context is copied
    // back from r14 before the block is entered.
    lookUp.insert(lookUp.end(),
                  {P::b(4 * 5), P::mr(Gpr(4), Gpr(14)),
                   P::ld(Gpr(0), GLUE_BLOCK_TARGET_CODE, Gpr(3)), P::mtctr(Gpr(0)), P::bctr(),
                   P::mflr(Gpr(0)), P::std_(Gpr(0), 16, Gpr(1)), P::stdu(Gpr(1), -112, Gpr(1))});
    // keepAndSwitch doesn't fit here: there is no r3 to keep, but the address in r4 and the cache
    // in r5 are needed as arguments after the switch. They go to r16 and r17, and the register
    // block to r15.
    lookUp = concat({lookUp, storeX86Registers(),
                     {P::mr(Gpr(15), Gpr(12)), P::mr(Gpr(16), Gpr(4)), P::mr(Gpr(17), Gpr(5)),
                      P::li(Gpr(0), 171), P::li(Gpr(3), 20), P::li(Gpr(4), 0), P::sc()}});
    size_t i = expectWords(code, 0, in(kLittle, lookUp), "successor glue");
    i = expectWords(code, i,
                    in(kBig, {P::mr(Gpr(3), Gpr(14)), P::mr(Gpr(4), Gpr(16)),
                              P::mr(Gpr(5), Gpr(17))}),
                    "successor glue");
    EXPECT_EQ(codeOf(findSuccessorFromTargetCode), branchTarget(code, i, kBig));
    ++i;
    // r15 to r17 are still in use, so the block that was found is kept in r18 over the second
    // switch.
    i = expectWords(code, i,
                    in(kBig, {P::nop(), P::mr(Gpr(18), Gpr(3)), P::li(Gpr(0), 171),
                              P::li(Gpr(3), 20), P::li(Gpr(4), 1), P::sc()}),
                    "successor glue");
    // The miss path ends like a hit: the link register is restored, r3 is the block found, and r4
    // finally takes the context from r14, replacing the address that was put back a few words
    // earlier.
    expectWords(code, i,
                in(kLittle, concat({{P::mr(Gpr(5), Gpr(17)), P::mr(Gpr(4), Gpr(16)),
                                     P::mr(Gpr(3), Gpr(18)), P::mr(Gpr(12), Gpr(15))},
                                    loadX86Registers(),
                                    {P::addi(Gpr(1), Gpr(1), 112), P::ld(Gpr(0), 16, Gpr(1)),
                                     P::mtlr(Gpr(0)), P::mr(Gpr(4), Gpr(14)),
                                     P::ld(Gpr(0), GLUE_BLOCK_TARGET_CODE, Gpr(3)),
                                     P::mtctr(Gpr(0)), P::bctr()}})),
                "successor glue");
}

// Finds `words` (in their orders) in the first `limit` words of `code`; -1 when absent.
long find(const uint32_t* code, size_t limit, const std::vector<Word>& words)
{
    // The length is added to `start` and not subtracted from `limit`: with a limit of 3 and five
    // words, 3 - 5 would wrap to a huge unsigned number and the search would run past the limit.
    for (size_t start = 0; start + words.size() <= limit; ++start) {
        size_t k = 0;
        while (k < words.size() && wordAt(code, start + k, words[k].order) == words[k].value)
            ++k;
        if (k == words.size())
            return long(start);
    }
    return -1;
}

TEST(LittleEndianGlueTest, EnterTargetCodeRunsGeneratedCodeBetweenTheTwoSwitches)
{
    const uint32_t* code = codeAt(codeOf(heliartEnterTargetCodeLE));
    std::vector<Word> intoLittle = in(kBig, keepAndSwitch(1));
    std::vector<Word> generated =
        in(kLittle, concat({restoreKept(), loadX86Registers(),
                            {P::ld(Gpr(0), GLUE_BLOCK_TARGET_CODE, Gpr(3)), P::mtctr(Gpr(0)),
                             P::bctrl()},
                            storeX86Registers(), keepAndSwitch(0)}));
    // The stretches are joined into one pattern, so a match also proves that nothing stands
    // between them. The closing big-endian word moves the block that the generated code returned,
    // kept in r15 by the second keepAndSwitch, back to r3.
    std::vector<Word> around = intoLittle;
    around.insert(around.end(), generated.begin(), generated.end());
    around.push_back(Word{kBig, P::mr(Gpr(3), Gpr(15))});
    const long at = find(code, 200, around);
    // This has to be ASSERT: `at` becomes the limit of the searches below, and -1 as a size_t
    // would let them run on through memory.
    ASSERT_GE(at, 0) << "the switches and the little-endian stretch between them";
    // The register block, the access-identifier word and the page-range table come first.
    EXPECT_GE(find(code, size_t(at),
                   in(kBig, {P::mr(Gpr(12), Gpr(5)), P::mr(Gpr(23), Gpr(6)),
                             P::mr(Gpr(22), Gpr(7))})),
              0);
    // The limit stops the search before the matched stretch, so the sc that belongs to the switch
    // itself isn't found.
    EXPECT_EQ(-1, find(code, size_t(at), in(kBig, {P::sc()}))) << "one switch in";
}

TEST(LittleEndianGlueTest, EveryGlueEntryHasItsOwnLittleEndianForm)
{
    const GlueEntryPair pairs[] = {glue::blockEntry(),
                                   glue::blockMissStub(),
                                   glue::leaveStub(),
                                   glue::cacheFlushStub(),
                                   glue::plainBorderTrampoline(),
                                   glue::preciseBorderTrampoline(),
                                   glue::lookupSuccessor(),
                                   glue::hotTriggerStub(),
                                   glue::retranslateBlockStub(),
                                   glue::retranslateGroupMemberStub()};
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
        EXPECT_NE(pairs[i].bigEndian, pairs[i].littleEndian) << i;
        EXPECT_EQ(0u, pairs[i].littleEndian % 4) << i;
        // Compares with the earlier entries only, which covers each pair once: 45 comparisons for
        // the ten entries.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(pairs[j].littleEndian, pairs[i].littleEndian) << i << " " << j;
    }
    // runLittleEndian is shared with the rest of the process, so its value is put back at the end.
    // The EXPECT checks in between don't leave the function when they fail, so the restoring line
    // is still reached.
    const uint8_t saved = runLittleEndian;
    runLittleEndian = 1;
    EXPECT_EQ(pairs[0].littleEndian, currentOrderEntry(glue::blockEntry()));
    runLittleEndian = 0;
    EXPECT_EQ(pairs[0].bigEndian, currentOrderEntry(glue::blockEntry()));
    runLittleEndian = saved;
}

}  // namespace
