// The words of the 80-bit nodes against the cross assembler: the frame saved around a call-out
// with and without values in r3-r13, the 64-bit integer's way into r4, and every inline class.
#include "../codeGeneratorCore/CodeGenCoreTestSupport.h"

#include "codeGenerator/Sx86-Tppc/X87ExtendedNodes.h"
#include "codeGenerator/Tppc/GeneratedNodeClasses.h"
#include "codeGenerator/common/ExpressionShapes.h"
#include "subjectMachineStateManager/common/SwapMode.h"

namespace {

using E = ExpressionType;

// stdu stores the old r1 at 0(1) as it opens the 256-byte frame. Register N then has its slot at
// 24 + 8 * N: r3 at 48, r4 at 56, r9 at 96, r12 at 120, r13 at 128.
#define SAVE_HEAD " stdu 1,-256(1)\n"
// The link register is saved through r0, so r0 does not survive the save. Its slot, 264, lies 8
// bytes above the 256-byte frame, in the caller's.
#define SAVE_TAIL " mflr 0\n std 0,264(1)\n"
// The link register comes back first, again through r0, while r1 still points at the frame that
// the 264 is counted from.
#define RESTORE_HEAD " ld 0,264(1)\n mtlr 0\n"
// Loads the back chain that stdu left at 0(1), which closes the frame. It has to be last, because
// the register reloads address their slots from the lowered r1.
#define RESTORE_TAIL " ld 1,0(1)\n"

// r4 and r12 hold the thread and the register block at every call-out.
ASSEMBLER_ORACLE(x87Frame_none, SAVE_HEAD " std 4,56(1)\n std 12,120(1)\n" SAVE_TAIL RESTORE_HEAD
                                " ld 12,120(1)\n ld 4,56(1)\n" RESTORE_TAIL);
// r3, r5 and r13 hold values, and r4 and r12 are saved regardless. Stores go up by register number
// and loads come down.
ASSEMBLER_ORACLE(x87Frame_three, SAVE_HEAD " std 3,48(1)\n std 4,56(1)\n std 5,64(1)\n std 12,120(1)\n"
                                 " std 13,128(1)\n" SAVE_TAIL RESTORE_HEAD " ld 13,128(1)\n ld 12,120(1)\n"
                                 " ld 5,64(1)\n ld 4,56(1)\n ld 3,48(1)\n" RESTORE_TAIL);
// The same with r5 read by nothing after the call-out.
ASSEMBLER_ORACLE(x87Frame_threeOneUnread, SAVE_HEAD " std 3,48(1)\n std 4,56(1)\n std 12,120(1)\n"
                                          " std 13,128(1)\n" SAVE_TAIL RESTORE_HEAD " ld 13,128(1)\n"
                                          " ld 12,120(1)\n ld 4,56(1)\n ld 3,48(1)\n" RESTORE_TAIL);

// Little-endian code: the byte order switches to big-endian around the call and back; the
// words from just after the first sc to just after the second stay in big-endian order.
ASSEMBLER_ORACLE(x87FrameLittle_before, SAVE_HEAD " std 4,56(1)\n std 12,120(1)\n" SAVE_TAIL " std 3,160(1)\n std 4,168(1)\n std 12,176(1)\n std 5,184(1)\n std 6,192(1)\n std 7,200(1)\n std 8,208(1)\n std 9,216(1)\n std 10,224(1)\n std 11,232(1)\n li 0,171\n li 3,20\n li 4,0\n sc\n");
// The first std of each register ran in little-endian order, so its high half lies at the slot + 4
// with its bytes reversed. For r3, the lwbrx at 164 gives the upper 32 bits, the one at 160 the
// lower, and r0 serves as both index and scratch. After the nop, which stands in for the call, the
// registers go to memory again because the second sc needs r0, r3 and r4 for its own arguments.
ASSEMBLER_ORACLE(x87FrameLittle_inside, " li 0,164\n lwbrx 0,1,0\n sldi 3,0,32\n li 0,160\n lwbrx 0,1,0\n or 3,3,0\n li 0,172\n lwbrx 0,1,0\n sldi 4,0,32\n li 0,168\n lwbrx 0,1,0\n or 4,4,0\n li 0,180\n lwbrx 0,1,0\n sldi 12,0,32\n li 0,176\n lwbrx 0,1,0\n or 12,12,0\n li 0,188\n lwbrx 0,1,0\n sldi 5,0,32\n li 0,184\n lwbrx 0,1,0\n or 5,5,0\n li 0,196\n lwbrx 0,1,0\n sldi 6,0,32\n li 0,192\n lwbrx 0,1,0\n or 6,6,0\n li 0,204\n lwbrx 0,1,0\n sldi 7,0,32\n li 0,200\n lwbrx 0,1,0\n or 7,7,0\n li 0,212\n lwbrx 0,1,0\n sldi 8,0,32\n li 0,208\n lwbrx 0,1,0\n or 8,8,0\n li 0,220\n lwbrx 0,1,0\n sldi 9,0,32\n li 0,216\n lwbrx 0,1,0\n or 9,9,0\n li 0,228\n lwbrx 0,1,0\n sldi 10,0,32\n li 0,224\n lwbrx 0,1,0\n or 10,10,0\n li 0,236\n lwbrx 0,1,0\n sldi 11,0,32\n li 0,232\n lwbrx 0,1,0\n or 11,11,0\n nop\n std 3,160(1)\n std 4,168(1)\n std 12,176(1)\n std 5,184(1)\n std 6,192(1)\n std 7,200(1)\n std 8,208(1)\n std 9,216(1)\n std 10,224(1)\n std 11,232(1)\n li 0,171\n li 3,20\n li 4,1\n sc\n");
ASSEMBLER_ORACLE(x87FrameLittle_after, " li 0,164\n lwbrx 0,1,0\n sldi 3,0,32\n li 0,160\n lwbrx 0,1,0\n or 3,3,0\n li 0,172\n lwbrx 0,1,0\n sldi 4,0,32\n li 0,168\n lwbrx 0,1,0\n or 4,4,0\n li 0,180\n lwbrx 0,1,0\n sldi 12,0,32\n li 0,176\n lwbrx 0,1,0\n or 12,12,0\n li 0,188\n lwbrx 0,1,0\n sldi 5,0,32\n li 0,184\n lwbrx 0,1,0\n or 5,5,0\n li 0,196\n lwbrx 0,1,0\n sldi 6,0,32\n li 0,192\n lwbrx 0,1,0\n or 6,6,0\n li 0,204\n lwbrx 0,1,0\n sldi 7,0,32\n li 0,200\n lwbrx 0,1,0\n or 7,7,0\n li 0,212\n lwbrx 0,1,0\n sldi 8,0,32\n li 0,208\n lwbrx 0,1,0\n or 8,8,0\n li 0,220\n lwbrx 0,1,0\n sldi 9,0,32\n li 0,216\n lwbrx 0,1,0\n or 9,9,0\n li 0,228\n lwbrx 0,1,0\n sldi 10,0,32\n li 0,224\n lwbrx 0,1,0\n or 10,10,0\n li 0,236\n lwbrx 0,1,0\n sldi 11,0,32\n li 0,232\n lwbrx 0,1,0\n or 11,11,0\n" RESTORE_HEAD " ld 12,120(1)\n ld 4,56(1)\n" RESTORE_TAIL);

// The integer's moves before the call, and what follows the call's address load.
ASSEMBLER_ORACLE(x87Int64_r3, SAVE_HEAD " std 3,48(1)\n std 4,56(1)\n std 12,120(1)\n" SAVE_TAIL
                              " mr 0,3\n mr 3,4\n mr 4,0");
// The integer is already in r4, so the one move left is the copy of r4 to r3.
ASSEMBLER_ORACLE(x87Int64_r4, SAVE_HEAD " std 4,56(1)\n std 12,120(1)\n" SAVE_TAIL " mr 3,4");
// The order matters: r4 has to reach r3 before r9 overwrites it. With the integer in r3, as above,
// neither move can go first, so r0 carries one value across the swap.
ASSEMBLER_ORACLE(x87Int64_r9, SAVE_HEAD " std 4,56(1)\n std 9,96(1)\n std 12,120(1)\n" SAVE_TAIL
                              " mr 3,4\n mr 4,9");
// blrl overwrites the link register, which is why the frame keeps it. The two result words are
// loaded from the register block into r6 and r7 only after r12 has been restored, since r12 is
// their base.
ASSEMBLER_ORACLE(x87Int64_after, " mtlr 11\n blrl\n" RESTORE_HEAD " ld 12,120(1)\n ld 4,56(1)\n"
                                 RESTORE_TAIL " ld 6,704(12)\n ld 7,712(12)");
// r3 held a value, so it is reloaded too, last of the registers because loads run downwards.
ASSEMBLER_ORACLE(x87Int64_afterR3, " mtlr 11\n blrl\n" RESTORE_HEAD " ld 12,120(1)\n ld 4,56(1)\n"
                                   " ld 3,48(1)\n" RESTORE_TAIL " ld 6,704(12)\n ld 7,712(12)");
// Here r9 is the extra register, and its load falls between those of r12 and r4.
ASSEMBLER_ORACLE(x87Int64_afterR9, " mtlr 11\n blrl\n" RESTORE_HEAD " ld 12,120(1)\n ld 9,96(1)\n"
                                   " ld 4,56(1)\n" RESTORE_TAIL " ld 6,704(12)\n ld 7,712(12)");

// Inline classes: operands r5, r8 (or r5-r8), results r6 and r7, own register r9.
ASSEMBLER_ORACLE(x87Abs, " clrldi 7,8,1\n mr 6,5");
// The sign is the top bit of r8. Rotating left by 1 brings it to the lowest bit, where xori can
// flip it, and rotating by 63 more puts it back. The significand is copied unchanged.
ASSEMBLER_ORACLE(x87Neg, " rotldi 11,8,1\n xori 11,11,1\n mr 6,5\n rotldi 7,11,63");
// One constant yields both words of 1.0: the lowest bit of 0x3fff shifted by 63 is the significand
// 0x8000000000000000, and 0x3fff shifted by 48 puts the exponent in the top 16 bits.
ASSEMBLER_ORACLE(x87Const0, " li 7,0x3fff\n sldi 6,7,63\n sldi 7,7,48");
ASSEMBLER_ORACLE(x87Const1, " li 6,0\n li 7,0");
// From -1, the shift by 62 gives the significand 0xC000000000000000 and the shift by 48 gives sign
// and exponent 0xFFFF.
ASSEMBLER_ORACLE(x87Const7, " li 7,-1\n sldi 6,7,62\n sldi 7,7,48");
// Zero branches off because it has no leading one to normalize on. Otherwise the absolute value is
// shifted up until its top bit is set, and the shift count is taken from 0x403e, the biased
// exponent for bit 63. For -2 the count is 62: 0x403e - 62 = 0x4000, with the sign 0xC000, and the
// significand is 0x8000000000000000.
ASSEMBLER_ORACLE(x87Int32, " cmpwi 0,5,0\n beq 0,1f\n extsw 11,5\n sradi 0,11,63\n xor 6,0,11\n subf 6,0,6\n"
                           " rldic 7,0,15,48\n ori 7,7,0x403e\n cntlzd 0,6\n sld 6,6,0\n subf 7,0,7\n sldi 7,7,48\n"
                           " b 2f\n1: li 6,0\n li 7,0\n2:");
// 0x3c00 is the difference of the biases, 16383 - 1023, so 1.0 goes from 0x3ff to 0x3fff. A
// denormal is normalized by its leading zeros: the smallest has 51, giving 0x3c00 - 51, which is
// 2^-1074. The exponent tests use cr3 and cr4 because cr0 must keep the fraction's zero test for
// the later beq that tells infinity from NaN. A signaling NaN sets FPSCR bit 21 before its quiet
// bit is set.
ASSEMBLER_ORACLE(x87Double, " rldicl 11,5,1,63\n rldicl 7,5,12,53\n rldicl. 6,5,0,12\n cmpwi 3,7,0\n bne 3,1f\n"
                            " beq 0,3f\n li 0,1\n stb 0,hostDenormalFlag@tprel(13)\n sldi 6,6,12\n cntlzd 0,6\n sld 6,6,0\n subfic 7,0,0x3c00\n b 3f\n"
                            "1: sldi 6,6,11\n li 0,1\n rldimi 6,0,63,0\n cmpwi 4,7,0x7ff\n bne 4,2f\n li 7,0x7fff\n"
                            " beq 0,3f\n rldicl. 0,6,2,63\n bne 0,4f\n mtfsb1 21\n4: li 0,1\n rldimi 6,0,62,1\n"
                            " b 3f\n2: addi 7,7,0x3c00\n"
                            "3: rlwimi 7,11,15,16,16\n rldicr 7,7,48,63");
// The same steps for a float in the low 32 bits of r5. The bias difference is 16383 - 127 =
// 0x3f80, and oris supplies the implicit leading one before the shift by 40 brings it to the top
// bit.
ASSEMBLER_ORACLE(x87Single, " rldicl 11,5,33,63\n rldicl 7,5,41,56\n rldicl. 6,5,0,41\n cmpwi 3,7,0\n bne 3,1f\n"
                            " beq 0,3f\n li 0,1\n stb 0,hostDenormalFlag@tprel(13)\n sldi 6,6,41\n cntlzd 0,6\n sld 6,6,0\n subfic 7,0,0x3f80\n b 3f\n"
                            "1: oris 6,6,0x80\n sldi 6,6,40\n cmpwi 4,7,0xff\n bne 4,2f\n li 7,0x7fff\n"
                            " beq 0,3f\n rldicl. 0,6,2,63\n bne 0,4f\n mtfsb1 21\n4: li 0,1\n rldimi 6,0,62,1\n"
                            " b 3f\n2: addi 7,7,0x3f80\n"
                            "3: rlwimi 7,11,15,16,16\n rldicr 7,7,48,63");
// Unsupported encodings and signaling NaNs first (5: the invalid code 15), then quiet NaNs.
ASSEMBLER_ORACLE(x87Compare, " rldicl 11,6,16,49\n cmpdi 3,11,0\n beq 3,3f\n cmpdi 3,5,0\n bge 3,5f\n"
                             " cmpdi 3,11,0x7fff\n bne 3,3f\n rldicl. 11,5,2,63\n bne 0,3f\n rldicl. 11,5,0,2\n"
                             " bne 0,5f\n3: rldicl 11,8,16,49\n cmpdi 3,11,0\n beq 3,4f\n cmpdi 3,7,0\n bge 3,5f\n"
                             " cmpdi 3,11,0x7fff\n bne 3,4f\n rldicl. 11,7,2,63\n bne 0,4f\n rldicl. 11,7,0,2\n"
                             " bne 0,5f\n4: rldicr. 11,5,1,62\n rldicl 11,6,16,49\n cmpdi 3,11,0x7fff\n crandc 14,14,2\n"
                             " beq 3,1f\n rldicr. 11,7,1,62\n rldicl 11,8,16,49\n cmpdi 3,11,0x7fff\n"
                             " crandc 14,14,2\n beq 3,1f\n"
                             // A denormal operand, or one marked denormal by its widening,
                             // raises the thread's kept denormal flag.
                             " rldicl. 11,6,0,63\n bne 0,8f\n"
                             " rldicl 11,6,16,49\n cmpdi 3,11,0\n bne 3,6f\n cmpdi 3,5,0\n beq 3,6f\n"
                             "8: li 0,1\n stb 0,hostDenormalFlag@tprel(13)\n6: rldicl. 11,8,0,63\n bne 0,9f\n"
                             " rldicl 11,8,16,49\n cmpdi 3,11,0\n"
                             " bne 3,7f\n cmpdi 3,7,0\n beq 3,7f\n9: li 0,1\n stb 0,hostDenormalFlag@tprel(13)\n7:"
                             // The exponent words compared without the mark.
                             " rldicr 0,6,0,62\n rldicr 10,8,0,62\n cmpd 3,0,10\n cmpld 4,5,7\n or 11,6,8\n"
                             " rldicr. 11,11,1,62\n or 11,5,7\n cmpdi 6,11,0\n crand 20,14,18\n crand 22,14,16\n"
                             " crand 21,2,26\n cror 22,22,12\n cror 20,20,21\n and 11,6,8\n rldicl. 11,11,1,63\n"
                             " crxor 22,22,1\n crandc 22,22,20\n mfcr 11\n rldicl 11,11,55,61\n andi. 9,11,5\n"
                             " b 2f\n5: li 9,15\n b 2f\n1: li 9,7\n2:");

// Fixture that builds a node with fixed registers, generates it and hands back its words, so that
// they can be compared one by one with the assembler's.
class X87ExtendedWordsTest : public IRGenerationFixture {
protected:
    void SetUp() override
    {
        IRGenerationFixture::SetUp();
        // The byte order is a global switch, so each test starts from big-endian whatever ran
        // before it.
        codeGenerationLittleEndian = 0;
    }

    void holdValuesIn(std::initializer_list<TRegID> registers)
    {
        // Each target register is bound to an abstract register of its own, numbered from 300: {3,
        // 5, 13} become 300, 301 and 302.
        ARegID a = 300;
        for (TRegID t : registers)
            m().bindTargetRegister(a++, t, false, false, false, 0);
    }

    // Operand registers and immediates fill the node's arrays in list order from index 0. The
    // targets are the same for every node: r6 and r7 for the two result parts, r9 for the node
    // itself.
    AbstractOperation* makeNode(E type, std::initializer_list<TRegID> operands, std::initializer_list<uint32_t> imms = {})
    {
        AbstractOperation* n = context_->createNode(type);
        uint32_t i = 0;
        for (TRegID t : operands)
            n->targetRegisters[i++] = t;
        i = 0;
        for (uint32_t v : imms)
            n->immediates[i++] = v;
        // Both parts are attached whatever the type. A class with a single result, such as the
        // compare, writes the node's own r9 instead.
        for (uint32_t k = 0; k < 2; ++k) {
            AbstractOperation* part = context_->createNode(E::ResultProjection);
            static_cast<ShapedExpression*>(static_cast<Expression*>(part))->ownTarget = 6 + k;
            setResultPart(n, k, static_cast<Expression*>(part));
        }
        static_cast<ShapedExpression*>(static_cast<Expression*>(n))->ownTarget = 9;
        return n;
    }

    std::vector<uint32_t> wordsOf(AbstractOperation* n)
    {
        // Drops the words planted earlier, so that the result begins with this node's first word.
        planted();
        n->generate();
        // Linking comes before the words are read, because the oracles contain branches with their
        // displacements filled in.
        backEnd_.S_link();
        return planted();
    }
};

TEST_F(X87ExtendedWordsTest, TheFrameSavesOnlyTheRegistersHoldingValues)
{
    m().reset();
    planted();
    plantCalloutSave();
    plantCalloutRestore();
    EXPECT_EQ(ORACLE_WORDS(x87Frame_none), planted());
    // Clears the register bindings, so that only the three registers bound next add to the frame.
    m().reset();
    holdValuesIn({3, 5, 13});
    plantCalloutSave();
    plantCalloutRestore();
    EXPECT_EQ(ORACLE_WORDS(x87Frame_three), planted());
}

TEST_F(X87ExtendedWordsTest, TheFrameLeavesOutRegistersNothingReadsAfterTheCallOut)
{
    m().reset();
    planted();
    holdValuesIn({3, 5, 13});
    // Bit N of the mask stands for rN. Save and restore get the same mask, since a register left
    // out of the save has nothing in its slot to reload.
    plantCalloutSave(1u << 5);
    plantCalloutRestore(1u << 5);
    EXPECT_EQ(ORACLE_WORDS(x87Frame_threeOneUnread), planted());
}

TEST_F(X87ExtendedWordsTest, TheIntegerReachesR4FromAnyRegister)
{
    const struct {
        TRegID operand;
        const uint32_t *before, *beforeEnd, *after, *afterEnd;
    } rows[] = {{3, x87Int64_r3, x87Int64_r3End, x87Int64_afterR3, x87Int64_afterR3End},
                {4, x87Int64_r4, x87Int64_r4End, x87Int64_after, x87Int64_afterEnd},
                {9, x87Int64_r9, x87Int64_r9End, x87Int64_afterR9, x87Int64_afterR9End}};
    for (const auto& row : rows) {
        m().reset();
        // r4 is left unbound as an operand because the frame saves it in any case.
        if (row.operand != 4)
            holdValuesIn({row.operand});
        const std::vector<uint32_t> words = wordsOf(makeNode(E::X87CallOut53, {row.operand}));
        const std::vector<uint32_t> before(row.before, row.beforeEnd), after(row.after, row.afterEnd);
        // Stops the test unless there is at least one word between the two parts, which also keeps
        // the iterators below inside the vector.
        ASSERT_GT(words.size(), before.size() + after.size()) << row.operand;
        EXPECT_EQ(before, std::vector<uint32_t>(words.begin(), words.begin() + long(before.size()))) << row.operand;
        EXPECT_EQ(after, std::vector<uint32_t>(words.end() - long(after.size()), words.end())) << row.operand;
        // Between them only the routine's entry address goes into r11 (r10 helping).
        EXPECT_LE(words.size() - before.size() - after.size(), 5u) << row.operand;
    }
}

TEST_F(X87ExtendedWordsTest, EveryInlineClassPlantsTheAssemblersWords)
{
    // The immediate picks the constant: 0 is one, 1 is zero and 7 the indefinite. The other
    // classes get 0.
    const struct {
        const char* name;
        E type;
        std::vector<TRegID> operands;
        uint32_t immediate;
        const uint32_t *oracle, *oracleEnd;
    } rows[] = {
        {"abs", E::X87CallOutAbsolute, {5, 8}, 0, x87Abs, x87AbsEnd},
        {"neg", E::X87CallOutNegate, {5, 8}, 0, x87Neg, x87NegEnd},
        {"one", E::X87CallOut71, {}, 0, x87Const0, x87Const0End},
        {"zero", E::X87CallOut71, {}, 1, x87Const1, x87Const1End},
        {"indefinite", E::X87CallOut71, {}, 7, x87Const7, x87Const7End},
        {"int32", E::X87CallOut52, {5}, 0, x87Int32, x87Int32End},
        {"double", E::X87CallOut63, {5}, 0, x87Double, x87DoubleEnd},
        {"single", E::X87CallOut62, {5}, 0, x87Single, x87SingleEnd},
        {"compare", E::X87CallOut70, {5, 6, 7, 8}, 0, x87Compare, x87CompareEnd},
    };
    for (const auto& row : rows) {
        AbstractOperation* n = makeNode(row.type, {}, {row.immediate});
        // Filled in here because the row keeps its registers in a vector, while makeNode takes an
        // initializer list.
        for (size_t i = 0; i < row.operands.size(); ++i)
            n->targetRegisters[i] = row.operands[i];
        EXPECT_EQ(std::vector<uint32_t>(row.oracle, row.oracleEnd), wordsOf(n)) << row.name;
    }
}

TEST_F(X87ExtendedWordsTest, LittleEndianCodeLeavesOnlyTheBigEndianStretchUnreversed)
{
    codeGenerationLittleEndian = 1;
    m().reset();
    planted();
    const TargetAddress start = backEnd_.getCurrentAddress();
    plantCalloutSave();
    backEnd_.plantNop(); // where the call goes
    plantCalloutRestore();
    const TargetAddress end = backEnd_.getCurrentAddress();
    // Switched off before the assertion below, which leaves the test when it fails and would
    // otherwise leave the global set.
    codeGenerationLittleEndian = 0;
    const std::vector<uint32_t> before = ORACLE_WORDS(x87FrameLittle_before), inside = ORACLE_WORDS(x87FrameLittle_inside),
                                after = ORACLE_WORDS(x87FrameLittle_after);
    std::vector<uint32_t> oracle(before);
    oracle.insert(oracle.end(), inside.begin(), inside.end());
    oracle.insert(oracle.end(), after.begin(), after.end());
    // Before the reversal every word is still in the assembler's order. Equality also fixes the
    // length, which the loop below relies on when it reads memory by the oracle's index.
    ASSERT_EQ(oracle, planted());
    codeGenerationLittleEndian = 1;
    // Reversal works in place on the code from start to end, and needs to know the stretch to
    // leave alone.
    backEnd_.reverseTargetCode(start, end);
    codeGenerationLittleEndian = 0;
    const uint32_t* words = reinterpret_cast<const uint32_t*>(start);
    for (size_t i = 0; i < oracle.size(); ++i) {
        // The stretch is exactly the middle oracle: it starts after the first sc, the last word of
        // before, and includes the second sc. Outside it a word such as mflr 0, 0x7C0802A6, must
        // read 0xA602087C.
        const bool bigEndian = i >= before.size() && i < before.size() + inside.size();
        EXPECT_EQ(bigEndian ? oracle[i] : __builtin_bswap32(oracle[i]), words[i]) << "word " << i;
    }
}

} // namespace
