// String instructions over assembled x86 cases: the whole-loop nodes, the hand-over of a
// repeated compare or scan to a block at its opcode, single elements and segment bases. The
// expected values follow the x86 rules of each instruction.
#include "RectifierTestSupport.h"
#include "X86OperationRows.h"

#include "irConstructor/common/IRNodeClasses.h"
#include "irConstructor/common/X86StringNodeFields.h"
#include "subjectMachineStateManager/common/SwapMode.h"

namespace {

// Bits of the word that buildCase takes as the block's starting state. With this one set, elements
// step towards lower addresses.
constexpr uint64_t kDown = 1ull << 4;
// Set in the word that a block hands on when it leaves a repeated compare or scan for its opcode.
// The block starting there takes the bit as the order to run the instruction itself.
constexpr uint64_t kIteration = 1ull << 5;
constexpr uint64_t kEsMark = 1ull << 46;
// A repeated compare's prefix bytes less one, up to 13 (the 15-byte limit).
constexpr unsigned kPrefixCountShift = 52;
// The field holds the count less one, so 1 stands for two prefix bytes and 0 for a single one.
constexpr uint64_t kTwoPrefixes = 1ull << kPrefixCountShift;
// The two areas lie 0x1000 apart, so runs up or down from either start stay clear of the other.
constexpr uint32_t kSource = 0x3000;
constexpr uint32_t kDestination = 0x4000;

// One case: the starting word and registers, then the registers expected after the block. A
// register the instruction doesn't use is given as 0 on both sides.
struct StringRow {
    const char* name;
    const char* behaviour;
    uint64_t word;
    uint32_t ecx, esi, edi, eax;
    uint32_t ecxOut, esiOut, ediOut, eaxOut;
};

// Source bytes 0x40, 0x41, ... upwards from kSource - 8 (0x48 at kSource); the destination
// starts zeroed.
void fillSource(X86BlockHarness& h)
{
    // Starting 8 below kSource gives the downward cases known bytes as well: i = 8 puts 0x48 at
    // kSource, and i = 7 puts 0x47 just under it.
    for (uint32_t i = 0; i < 32; ++i)
        h.eval.writeMemory(kSource - 8 + i, 0x40 + i, 1);
}

void setRegisters(X86BlockHarness& h, uint32_t ecx, uint32_t esi, uint32_t edi, uint32_t eax)
{
    h.eval.registers[REG_ECX] = ecx;
    h.eval.registers[REG_ESI] = esi;
    h.eval.registers[REG_EDI] = edi;
    h.eval.registers[REG_EAX] = eax;
    h.eval.registers[REG_EDX] = kExit;
    h.eval.registers[REG_ESP] = kStack;
}

// A compare is counted too, because it is a StringScan node that isStringCompareNode tells apart
// from a scan.
size_t countStringNodes(X86BlockHarness& h)
{
    return h.countNodes(ExpressionType::StringMove) + h.countNodes(ExpressionType::StringStore) +
           h.countNodes(ExpressionType::StringLods) + h.countNodes(ExpressionType::StringScan);
}

// Returns the first node of the type and doesn't check that it is the only one; tests that need
// that also call countStringNodes. The list may hold null entries, which are skipped. The result
// is null when nothing matches, so callers assert on it before use.
Expression* onlyNode(X86BlockHarness& h, ExpressionType type)
{
    for (uint32_t i = 0; i < h.ir->loadStores.count; ++i)
        if (h.ir->loadStores.items[i] && h.ir->loadStores.items[i]->expressionType == type)
            return static_cast<Expression*>(h.ir->loadStores.items[i]);
    return nullptr;
}

// The flags the block leaves, made exact by the run-time rectifier.
uint32_t exitFlags(X86BlockHarness& h)
{
    // Besides the general registers, this has the separate flag registers and the lazy-flag ones,
    // since the flags may still be held in an unfinished form when the block ends.
    static const uint32_t kCarried[] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESP, REG_EBP,
                                        REG_ESI, REG_EDI, REG_OF,  REG_SF,  REG_ZF,  REG_AF,
                                        REG_PF,  REG_CF,  REG_LAZY0, REG_LAZY1, REG_LAZY2, REG_LAZYINC};
    // A copy, so that rectify works on a local word and the block's context keeps the one the
    // tests examine.
    uint64_t word = h.context->lazyFlagsWord;
    RectifierThread thread(swapMode);
    for (uint32_t reg : kCarried)
        thread.set(RegisterID(reg), h.reg(reg));
    thread.rectify(&word);
    return thread.flags();
}

TEST(X86StringOperations, RepeatedMovesStoresAndLoadsAreOneNode)
{
    // The pointers move by count times element size: two doublewords down take EDI from 0x4000 to
    // 0x3FF8. LODSB reads 0x48, 0x49 and 0x4A in turn, and only the last stays in AL, turning
    // 0xAABBCCDD into 0xAABBCC4A.
    const StringRow rows[] = {
        {"rep_movsl", "REP MOVSD with ECX 0 changes nothing", 0, 0, kSource, kDestination, 0, 0, kSource, kDestination, 0},
        {"rep_movsb", "REP MOVSB up", 0, 3, kSource, kDestination, 0, 0, kSource + 3, kDestination + 3, 0},
        {"rep_movsb", "REP MOVSB down", kDown, 3, kSource, kDestination, 0, 0, kSource - 3, kDestination - 3, 0},
        {"rep_movsl", "REP MOVSD moves doublewords", 0, 2, kSource, kDestination, 0, 0, kSource + 8, kDestination + 8, 0},
        {"rep_movsw", "66 REP MOVSW counts in ECX and moves words", 0, 3, kSource, kDestination, 0, 0, kSource + 6,
         kDestination + 6, 0},
        {"rep_stosb", "REP STOSB stores AL", 0, 4, 0, kDestination, 0x12345678, 0, 0, kDestination + 4, 0x12345678},
        {"rep_stosl", "REP STOSD down", kDown, 2, 0, kDestination, 0xCAFEBABE, 0, 0, kDestination - 8, 0xCAFEBABE},
        {"rep_lodsb", "REP LODSB keeps EAX above AL and leaves the last byte", 0, 3, kSource, 0, 0xAABBCCDD, 0,
         kSource + 3, 0, 0xAABBCC4A},
    };
    // Runs parallel to rows by index, so a row added, removed or moved above needs the same change
    // here.
    const ExpressionType types[] = {ExpressionType::StringMove, ExpressionType::StringMove, ExpressionType::StringMove,
                                    ExpressionType::StringMove, ExpressionType::StringMove, ExpressionType::StringStore,
                                    ExpressionType::StringStore, ExpressionType::StringLods};
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const StringRow& row = rows[i];
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name, row.word));
        setRegisters(h, row.ecx, row.esi, row.edi, row.eax);
        fillSource(h);
        EXPECT_EQ(countStringNodes(h), 1u) << row.behaviour;
        Expression* node = onlyNode(h, types[i]);
        ASSERT_NE(node, nullptr) << row.behaviour;
        EXPECT_TRUE(node->hasFlag(NodeFlag::HasImmediate));
        EXPECT_EQ(stringStepsDown(node), (row.word & kDown) != 0) << row.behaviour;
        // The size is the power of two of the element's bytes: 0 for a byte, 1 for a word, 2 for a
        // doubleword. It is derived from the case name, by the whole name for the word case and by
        // a final l for the doublewords.
        EXPECT_EQ(node->sizeType, row.name == std::string("rep_movsw") ? 1u
                                  : std::string(row.name).back() == 'l' ? 2u : 0u) << row.behaviour;
        EXPECT_EQ(h.reg(REG_ECX), row.ecxOut) << row.behaviour;
        // STOS has no source pointer, so the row's ESI values mean nothing for it.
        if (types[i] != ExpressionType::StringStore) {
            EXPECT_EQ(h.reg(REG_ESI), row.esiOut) << row.behaviour;
        }
        // LODS has no destination pointer, so EDI is left out in the same way.
        if (types[i] != ExpressionType::StringLods) {
            EXPECT_EQ(h.reg(REG_EDI), row.ediOut) << row.behaviour;
        }
        EXPECT_EQ(h.reg(REG_EAX), row.eaxOut) << row.behaviour;
        // The string instruction counts as one, and the second is the instruction that follows it
        // in the same block.
        EXPECT_EQ(h.constructor->instructionCount, 2u) << row.behaviour << ": the block goes on after the node";
    }
}

TEST(X86StringOperations, RepeatedMovesCopyTheElementsInOrder)
{
    // Overlapping MOVSB with the destination one above the source replicates the first byte.
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "rep_movsb"));
    // Each store feeds the next load: 0x48 goes from 0x3000 to 0x3001, is read there and goes on
    // to 0x3002, up to 0x3004. A copy that fetched the source as a whole first would leave 0x49 at
    // 0x3002.
    setRegisters(h, 4, kSource, kSource + 1, 0);
    fillSource(h);
    h.run();
    EXPECT_EQ(h.eval.readMemory(kSource, 4), 0x48484848u);
    EXPECT_EQ(h.eval.readMemory(kSource + 4, 1), 0x48u);

    X86BlockHarness down;
    ASSERT_TRUE(buildCase(down, "rep_stosl", kDown));
    setRegisters(down, 2, 0, kDestination, 0xCAFEBABE);
    down.run();
    EXPECT_EQ(down.eval.readMemory(kDestination, 4), 0xCAFEBABEu);
    EXPECT_EQ(down.eval.readMemory(kDestination - 4, 4), 0xCAFEBABEu);
    // The two doublewords land at 0x4000 and 0x3FFC. EDI ends at 0x3FF8, one element beyond the
    // last store, so that place must still be zero.
    EXPECT_EQ(down.eval.readMemory(kDestination - 8, 4), 0u);
}

// REPNE SCASB and REPE CMPSB end their block before the element work: a loop exit on the count
// alone, to the opcode in iteration mode.
TEST(X86StringOperations, RepeatedComparesHandOverToABlockAtTheOpcode)
{
    for (const char* name : {"repne_scasb", "repe_cmpsb", "rep_scasb"}) {
        // The built block is the same for both counts; only its exit value at run time differs.
        for (uint32_t ecx : {0u, 3u}) {
            X86BlockHarness h;
            ASSERT_TRUE(buildCase(h, name));
            setRegisters(h, ecx, kSource, kDestination, 0);
            EXPECT_EQ(countStringNodes(h), 0u) << name;
            // On x86 a repeat with ECX 0 touches no memory, so a load placed ahead of the test
            // could fault where the instruction would not.
            EXPECT_EQ(h.ir->loadStores.count, 0u) << name << ": nothing is read before the count is known";
            ASSERT_EQ(h.context->endKind, uint32_t(X86E_CONDITIONAL)) << name;
            // The taken side goes to the opcode, one prefix byte in, and the other side goes past
            // the whole two-byte instruction.
            EXPECT_EQ(h.context->targetAddress, kCaseStart + 1) << name;
            EXPECT_EQ(h.context->fallThroughAddress, kCaseStart + 2) << name;
            uint64_t word = h.context->lazyFlagsWord;
            EXPECT_TRUE(word & kIteration) << name;
            EXPECT_EQ((word >> kPrefixCountShift) & 15, 0u) << name << ": one prefix byte";
            // A nonzero count takes the branch to the opcode, and zero falls through.
            EXPECT_EQ(h.exitValue(), ecx != 0 ? 1u : 0u) << name;
            // This block only tests ECX. The counting down belongs to the block at the opcode, so
            // a decrement here would lose an element.
            EXPECT_EQ(h.reg(REG_ECX), ecx) << name;
        }
    }
    // Two prefixes are counted; a constant count does not extend the block into the opcode.
    X86BlockHarness fs;
    ASSERT_TRUE(buildCase(fs, "fs_repe_cmpsb"));
    EXPECT_EQ((fs.context->lazyFlagsWord >> kPrefixCountShift) & 15, 1u);
    EXPECT_EQ(fs.context->targetAddress, kCaseStart + 2);
    // Five prefix bytes: more than two bits of count, all kept for the block at the opcode.
    X86BlockHarness many;
    ASSERT_TRUE(buildCase(many, "many_prefixes_repe_cmpsw"));
    // Four is 100 in binary, so a field of two bits would read 0, which means a single prefix.
    EXPECT_EQ((many.context->lazyFlagsWord >> kPrefixCountShift) & 15, 4u);
    EXPECT_EQ(many.context->targetAddress, kCaseStart + 5);
    X86BlockHarness counted;
    ASSERT_TRUE(buildCase(counted, "counted_repne_scasb"));
    // The instruction that sets the count and the repeated scan share the block. The target is at
    // 6: five bytes of the first instruction and one prefix byte.
    EXPECT_EQ(counted.constructor->instructionCount, 2u);
    EXPECT_EQ(countStringNodes(counted), 0u);
    EXPECT_EQ(counted.context->targetAddress, kCaseStart + 6);
}

// The byte lists are in the order the elements are visited, so with kDown the second element lies
// below the first. Scans leave atSource empty. The element that ends the loop is included in
// steps, and ecxOut is ecx less steps.
struct CompareRow {
    const char* name;
    const char* behaviour;
    uint64_t word;
    uint32_t ecx, eax;
    std::vector<uint8_t> atSource, atDestination;
    uint32_t ecxOut, steps; // elements compared
    bool zf, cf;
};

TEST(X86StringOperations, TheBlockAtTheOpcodeRunsTheWholeCompare)
{
    // In the first row the fourth pair, 9 and 4, differs: ECX goes from 8 to 4 and both pointers
    // pass the differing byte. In the downward row 5 - 6 borrows, hence the carry. EAX 0x107 in
    // the scans shows that only AL, 7, is compared.
    const CompareRow rows[] = {
        {"repe_cmpsb", "REPE CMPSB stops after the first difference", 0, 8, 0, {1, 2, 3, 9}, {1, 2, 3, 4}, 4, 4, false, false},
        {"repe_cmpsb", "REPE CMPSB runs out of count on equal bytes", 0, 3, 0, {1, 2, 3, 9}, {1, 2, 3, 4}, 0, 3, true, false},
        {"repe_cmpsb", "REPE CMPSB down", kDown, 8, 0, {5, 5}, {5, 6}, 6, 2, false, true},
        {"repe_cmpsl", "REPE CMPSD compares doublewords", 0, 2, 0, {1, 0, 0, 0, 2, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0}, 0, 2,
         false, false},
        {"repne_scasb", "REPNE SCASB stops at the first match", 0, 8, 0x107, {}, {1, 2, 7, 7}, 5, 3, true, false},
        {"repne_scasb", "REPNE SCASB with no match ends with the count", 0, 4, 0x107, {}, {1, 2, 3, 4}, 0, 4, false, false},
        {"repne_scasb", "REPNE SCASB matches on the last element", 0, 4, 7, {}, {1, 2, 3, 7}, 0, 4, true, false},
        {"rep_scasb", "F3 SCASB repeats while equal", 0, 4, 7, {}, {7, 7, 3, 7}, 1, 3, false, false},
    };
    for (const CompareRow& row : rows) {
        bool compare = std::string(row.name).find("cmps") != std::string::npos;
        bool longs = row.name == std::string("repe_cmpsl");
        int step = (row.word & kDown) ? -1 : 1;
        uint32_t bytes = longs ? 4 : 1;
        X86BlockHarness h;
        // Offset 1 starts the block at the opcode, behind the single prefix byte. The prefix count
        // in the word is 0, which matches that.
        ASSERT_TRUE(buildCase(h, row.name, row.word | kIteration, 1));
        setRegisters(h, row.ecx, kSource, kDestination, row.eax);
        // Whole elements are placed in the direction of the step, while the bytes inside one
        // always go upwards. For doublewords i = 5 is byte 1 of element 1, at offset 4 + 1; for
        // bytes going down i = 1 is at offset -1.
        for (size_t i = 0; i < row.atSource.size(); ++i)
            h.eval.writeMemory(kSource + step * int(i / bytes * bytes) + int(i % bytes), row.atSource[i], 1);
        for (size_t i = 0; i < row.atDestination.size(); ++i)
            h.eval.writeMemory(kDestination + step * int(i / bytes * bytes) + int(i % bytes), row.atDestination[i], 1);
        EXPECT_EQ(h.constructor->instructionCount, 1u) << row.behaviour;
        EXPECT_EQ(countStringNodes(h), 1u) << row.behaviour;
        Expression* node = onlyNode(h, ExpressionType::StringScan);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(isStringCompareNode(node), compare) << row.behaviour;
        // Only the F2 scan goes on while elements differ. The F3 scan repeats while they are
        // equal, as the compares here do.
        EXPECT_EQ(stringRepeatsWhileNotEqual(node), row.name == std::string("repne_scasb")) << row.behaviour;
        EXPECT_EQ(h.context->nextAddress, kCaseStart + 2) << row.behaviour << ": the block ends after the opcode";
        EXPECT_EQ(h.reg(REG_ECX), row.ecxOut) << row.behaviour;
        EXPECT_EQ(h.reg(REG_EDI), kDestination + step * int(row.steps * bytes)) << row.behaviour;
        if (compare) {
            EXPECT_EQ(h.reg(REG_ESI), kSource + step * int(row.steps * bytes)) << row.behaviour;
        }
        // Flags come from the last pair compared, so ZF tells a match from a count that ran out,
        // even when both leave ECX at 0.
        uint32_t flags = exitFlags(h);
        EXPECT_EQ((flags & kZF) != 0, row.zf) << row.behaviour;
        EXPECT_EQ((flags & kCF) != 0, row.cf) << row.behaviour;
        // The block before the opcode branches here only with a nonzero ECX, and each row respects
        // that, so the loop must not be seen starting with no elements.
        EXPECT_FALSE(h.eval.stringLoopStartedAtZero);
    }
}

TEST(X86StringOperations, TheBlockAfterTheOpcodeLeavesIterationMode)
{
    X86BlockHarness h;
    // Offset 2 is the instruction behind REPNE SCASB, entered with the iteration bit still set.
    // The bit has to be cleared on the way out, or it would reach a block it was not meant for.
    ASSERT_TRUE(buildCase(h, "repne_scasb", kIteration, 2));
    EXPECT_EQ(countStringNodes(h), 0u);
    ASSERT_EQ(h.context->endKind, uint32_t(X86E_COMPUTED));
    EXPECT_EQ(h.context->lazyFlagsWord & kIteration, 0u);
}

TEST(X86StringOperations, ARepeatedMoveResumedAtItsOpcodeMovesOneElementAndLoops)
{
    X86BlockHarness h;
    // Unlike a compare, a move entered at its opcode does not become a whole-loop node. It does
    // one element and branches back to its own start while ECX, now 2, is nonzero.
    ASSERT_TRUE(buildCase(h, "rep_movsb", kIteration, 1));
    setRegisters(h, 3, kSource, kDestination, 0);
    fillSource(h);
    EXPECT_EQ(countStringNodes(h), 0u);
    ASSERT_EQ(h.context->endKind, uint32_t(X86E_CONDITIONAL));
    EXPECT_EQ(h.context->targetAddress, kCaseStart + 1);
    EXPECT_EQ(h.context->fallThroughAddress, kCaseStart + 2);
    EXPECT_EQ(h.reg(REG_ECX), 2u);
    EXPECT_EQ(h.reg(REG_ESI), kSource + 1);
    EXPECT_EQ(h.reg(REG_EDI), kDestination + 1);
    // Two bytes are read to show that just one was moved; a second element would make this 0x4948.
    EXPECT_EQ(h.eval.readMemory(kDestination, 2), 0x48u);
    EXPECT_EQ(h.exitValue(), 1u);
}

TEST(X86StringOperations, SingleElementsStepAfterTheirFlags)
{
    struct Single {
        const char* name;
        uint64_t word;
        uint32_t esiOut, ediOut;
    } rows[] = {
        {"cmpsb", kDown, kSource - 1, kDestination - 1},
        {"cmpsb", 0, kSource + 1, kDestination + 1},
        {"scasl", 0, kSource, kDestination + 4},
        {"movsw", kDown, kSource - 2, kDestination - 2},
        {"stosb", 0, kSource, kDestination + 1},
        {"lodsl", 0, kSource + 4, kDestination},
    };
    for (const Single& row : rows) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name, row.word));
        // ECX is 9 so that a wrong decrement would show: without a repeat prefix the count plays
        // no part.
        setRegisters(h, 9, kSource, kDestination, 0x44);
        h.eval.writeMemory(kSource, 0x30, 4);
        h.eval.writeMemory(kDestination, 0x44, 4);
        EXPECT_EQ(h.reg(REG_ESI), row.esiOut) << row.name;
        EXPECT_EQ(h.reg(REG_EDI), row.ediOut) << row.name;
        EXPECT_EQ(h.reg(REG_ECX), 9u) << row.name;
    }
    // CMPSB subtracts [EDI] from [ESI]: 0x30 - 0x44 borrows. SCASD compares EAX with [EDI].
    X86BlockHarness cmps;
    ASSERT_TRUE(buildCase(cmps, "cmpsb", kDown));
    setRegisters(cmps, 9, kSource, kDestination, 0);
    cmps.eval.writeMemory(kSource, 0x30, 1);
    cmps.eval.writeMemory(kDestination, 0x44, 1);
    // 0x30 - 0x44 gives 0xEC as a byte: a borrow and a set top bit, and not zero. Loading after
    // the downward step would compare the bytes at 0x2FFF and 0x3FFF, which the test never writes.
    EXPECT_EQ(exitFlags(cmps) & (kZF | kCF | kSF), kCF | kSF);
    X86BlockHarness scas;
    ASSERT_TRUE(buildCase(scas, "scasl"));
    setRegisters(scas, 9, kSource, kDestination, 0x44);
    scas.eval.writeMemory(kDestination, 0x44, 4);
    EXPECT_EQ(exitFlags(scas) & (kZF | kCF), kZF);
    // MOVSW copies one word; LODSD loads EAX.
    X86BlockHarness movs;
    ASSERT_TRUE(buildCase(movs, "movsw"));
    // ECX 0 must not stop the move, since there is no repeat prefix.
    setRegisters(movs, 0, kSource, kDestination, 0);
    movs.eval.writeMemory(kSource, 0xBEEF, 2);
    movs.run();
    // The four-byte read also covers the two bytes above the word, which must stay zero.
    EXPECT_EQ(movs.eval.readMemory(kDestination, 4), 0xBEEFu);
}

// A data-segment override and an ES base: the nodes read and write at the linear addresses and
// the pointer registers still advance by the count alone.
TEST(X86StringOperations, SegmentBasesReachTheNodesButNotThePointerRegisters)
{
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "fs_rep_movsb", kEsMark));
    setRegisters(h, 3, 0x100, 0x200, 0);
    h.eval.registers[REG_FS_BASE] = 0x5000;
    h.eval.registers[REG_ES_BASE] = 0x7000;
    // The source is at FS base 0x5000 plus ESI 0x100, and the destination at ES base 0x7000 plus
    // EDI 0x200.
    h.eval.writeMemory(0x5100, 0x00CCBBAA, 4);
    // A decoy at the plain ESI value: a copy that left out the FS base would deliver 0x55 bytes.
    h.eval.writeMemory(0x100, 0x55555555, 4);
    EXPECT_EQ(h.reg(REG_ESI), 0x103u);
    EXPECT_EQ(h.reg(REG_EDI), 0x203u);
    EXPECT_EQ(h.reg(REG_ECX), 0u);
    EXPECT_EQ(h.eval.readMemory(0x7200, 4), 0x00CCBBAAu);
    EXPECT_EQ(h.eval.readMemory(0x200, 4), 0u);

    X86BlockHarness cmps;
    // The block starts behind both prefix bytes, so the word has to carry their count, and the FS
    // override must still apply to the source.
    ASSERT_TRUE(buildCase(cmps, "fs_repe_cmpsb", kEsMark | kIteration | kTwoPrefixes, 2));
    setRegisters(cmps, 4, 0x100, 0x200, 0);
    cmps.eval.registers[REG_FS_BASE] = 0x5000;
    cmps.eval.registers[REG_ES_BASE] = 0x7000;
    cmps.eval.writeMemory(0x5100, 0x04030201, 4);
    cmps.eval.writeMemory(0x7200, 0x09030201, 4);
    EXPECT_EQ(cmps.reg(REG_ECX), 0u);
    EXPECT_EQ(cmps.reg(REG_ESI), 0x104u);
    EXPECT_EQ(cmps.reg(REG_EDI), 0x204u);
    // The fourth pair, 4 and 9, differs just as the count reaches 0, so ECX alone can't show the
    // mismatch and the cleared ZF must.
    EXPECT_EQ(exitFlags(cmps) & kZF, 0u);
}

// With subject memory reached directly, the pointers a move, store, load or scan node
// dereferences arrive as host addresses; the compare node's never do.
TEST(X86StringOperations, DirectSubjectMemoryWrapsTheDereferencedPointers)
{
    uint8_t saved = backEndEndianControl;
    backEndEndianControl = 1;
    // The scan and compare rows start at the opcode in iteration mode, since no node is built for
    // them at the prefix. The last column says, for each operand index, whether direct access
    // turns it into a host address.
    const struct {
        const char* name;
        uint64_t word;
        uint32_t offset;
        ExpressionType type;
        bool wrapped[3];
    } rows[] = {
        {"rep_movsb", 0, 0, ExpressionType::StringMove, {false, true, true}},
        {"rep_stosb", 0, 0, ExpressionType::StringStore, {false, true, false}},
        {"rep_lodsb", 0, 0, ExpressionType::StringLods, {false, true, false}},
        {"repne_scasb", kIteration, 1, ExpressionType::StringScan, {false, true, false}},
        {"repe_cmpsb", kIteration, 1, ExpressionType::StringScan, {false, false, false}},
    };
    for (bool direct : {false, true}) {
        for (const auto& row : rows) {
            X86BlockHarness h;
            // Has to be set before buildCase, which is where the operands are built.
            h.services.direct = direct;
            ASSERT_TRUE(buildCase(h, row.name, row.word, row.offset));
            Expression* node = onlyNode(h, row.type);
            ASSERT_NE(node, nullptr) << row.name;
            // Without direct access no operand may be wrapped, so the same rows serve both rounds.
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(node->operands[i]->expressionType == ExpressionType::HostAddress, direct && row.wrapped[i])
                    << row.name << " operand " << i;
        }
    }
    backEndEndianControl = saved;
}

} // namespace
