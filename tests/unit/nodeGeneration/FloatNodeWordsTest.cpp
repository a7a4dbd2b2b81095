// The words of the floating arithmetic and x87 double-precision nodes against the cross
// assembler: single and double forms, the multiply's C field, result register equal to an
// operand, the sign of a fresh NaN, the branches of the rounding sequence, the status word's
// exception bits and the store of a floating register through the stack.
#include "../codeGeneratorCore/CodeGenCoreTestSupport.h"
#include "../fileCalls/LogCapture.h"

#include "codeGenerator/Tppc/GeneratedNodeClasses.h"
#include "codeGenerator/common/ExpressionShapes.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "subjectMachineStateManager/common/SwapMode.h"

namespace {

using E = ExpressionType;

// After a double operation: a NaN result (D unordered with itself) whose operands (the kept
// copies) are not NaNs is the host's fresh positive NaN, and becomes the x87's negative one.
#define NAN_SIGN(d, operands) \
    "\n fcmpu 0," d "," d "\n bnu 0,.+16\n fcmpu 0," operands "\n bun 0,.+8\n fnabs " d "," d
// Where both operands may be NaNs, two NaNs then give the x87's pick of them: the larger
// significand below the quiet bit, else the positive one.
#define NAN_PAIR(d, a, b)                                                                        \
    "\n fcmpu 0," d "," d "\n bnu 0,.+80\n fcmpu 0," a "," b "\n bun 0,.+12\n fnabs " d "," d     \
    "\n b .+64\n fcmpu 0," a "," a "\n bnu 0,.+56\n fcmpu 0," b "," b "\n bnu 0,.+48"              \
    "\n stfd " a ",-8(1)\n stfd " b ",-16(1)\n ld 0,-8(1)\n ld 11,-16(1)\n rotldi 0,0,13"       \
    "\n rotldi 11,11,13\n xori 0,0,4096\n xori 11,11,4096\n cmpld 0,11,0\n ble 0,.+8"          \
    "\n fadd " d "," b "," b

// X(name, type, value type, D, A, B, assembly)
#define FLOAT_WORD_CASES(X)                                                                   \
    X(addDouble, FloatAdd, 4, 33, 34, 35, "fadd 1,2,3" NAN_PAIR("1", "2", "3"))                  \
    X(addSingle, FloatAdd, 3, 33, 34, 35, "fadds 1,2,3")                                      \
    X(subDouble, FloatSubtract, 4, 63, 61, 62, "fsub 31,29,30" NAN_PAIR("31", "29", "30"))       \
    X(subSingle, FloatSubtract, 3, 33, 34, 35, "fsubs 1,2,3")                                 \
    X(mulDouble, FloatMultiply, 4, 33, 34, 35, "fmul 1,2,3" NAN_PAIR("1", "2", "3"))             \
    X(mulSquare, FloatMultiply, 4, 34, 34, 34, "fmr 0,2\n fmul 2,2,2" NAN_SIGN("2", "0,0"))   \
    X(mulSingle, FloatMultiply, 3, 33, 34, 35, "fmuls 1,2,3")                                 \
    X(divDouble, FloatDivide, 4, 33, 34, 35, "fdiv 1,2,3" NAN_PAIR("1", "2", "3"))               \
    X(divIntoFirst, FloatDivide, 4, 34, 34, 35, "fmr 0,2\n fdiv 2,2,3" NAN_PAIR("2", "0", "3"))  \
    X(divIntoSecond, FloatDivide, 4, 35, 34, 35, "fmr 0,3\n fdiv 3,2,3" NAN_PAIR("3", "2", "0")) \
    X(divSingle, FloatDivide, 3, 34, 34, 35, "fdivs 2,2,3")                                   \
    X(sqrtDouble, FloatSquareRoot, 4, 33, 34, 0, "fsqrt 1,2" NAN_SIGN("1", "2,2"))            \
    X(sqrtInPlace, FloatSquareRoot, 4, 34, 34, 0, "fmr 0,2\n fsqrt 2,2" NAN_SIGN("2", "0,0")) \
    X(sqrtSingle, FloatSquareRoot, 3, 33, 34, 0, "fsqrts 1,2")                                \
    X(absDouble, FloatAbsolute, 4, 33, 34, 0, "fabs 1,2")                                     \
    X(absSingle, FloatAbsolute, 3, 33, 34, 0, "fabs 1,2")                                     \
    X(negDouble, FloatNegate, 4, 33, 34, 0, "fneg 1,2")                                       \
    X(toSingle, FloatToSingle, 3, 33, 34, 0, "frsp 1,2")                                      \
    X(toDouble, FloatToDouble, 4, 33, 34, 0, "fmr 1,2")                                       \
    X(toDoubleSame, FloatToDouble, 4, 34, 34, 0, "")                                          \
    X(fild32, FpLoadFormat261, 4, 33, 4, 0,                                                   \
      "extsw 0,4\n std 0,-8(1)\n b .+4\n lfd 1,-8(1)\n fcfid 1,1")                            \
    X(fild64, Int64ToFloat, 4, 33, 4, 0, "std 4,-8(1)\n b .+4\n lfd 1,-8(1)\n fcfid 1,1")    \
    X(fcom, X87Compare, 2, 3, 33, 34,                                                         \
      "fcmpu 0,1,2\n cror 0,0,3\n cror 2,2,3\n mfcr 0\n rlwinm 3,0,1,31,31\n rlwimi 3,0,5,29,30") \
    X(fcomFlag, X87OrderedCompareFlag, 2, 3, 33, 34, "fcmpo 0,1,2")                          \
    X(fldcw, X87ControlWord, 2, 3, 4, 0,                                                      \
      "stw 4,192(12)\n rlwinm 0,4,22,30,31\n stw 0,348(12)\n rlwinm 11,0,1,30,30\n"           \
      " xor 0,0,11\n std 0,-8(1)\n b .+4\n lfd 0,-8(1)\n mtfsf 1,0\n mr 3,4")                 \
    X(fldcwSame, X87ControlWord, 2, 4, 4, 0,                                                  \
      "stw 4,192(12)\n rlwinm 0,4,22,30,31\n stw 0,348(12)\n rlwinm 11,0,1,30,30\n"           \
      " xor 0,0,11\n std 0,-8(1)\n b .+4\n lfd 0,-8(1)\n mtfsf 1,0")                         \
    X(frndint, X87RoundToInteger, 4, 33, 34, 0,                                               \
      "stfd 2,-8(1)\n b .+4\n ld 0,-8(1)\n rldicl 11,0,12,53\n cmpwi 0,11,1075\n bge .+36\n"  \
      " fctid 0,2\n fcfid 0,0\n cmpdi 0,0,0\n blt .+12\n fabs 1,0\n b .+16\n fnabs 1,0\n"     \
      " b .+8\n fmr 1,2")                                                                     \
    X(frndintSame, X87RoundToInteger, 4, 34, 34, 0,                                           \
      "stfd 2,-8(1)\n b .+4\n ld 0,-8(1)\n rldicl 11,0,12,53\n cmpwi 0,11,1075\n bge .+36\n"  \
      " fctid 0,2\n fcfid 0,0\n cmpdi 0,0,0\n blt .+12\n fabs 2,0\n b .+12\n fnabs 2,0\n"     \
      " b .+4")                                                                               \
    X(frndintSingle, X87RoundToInteger, 3, 33, 34, 0,                                         \
      "stfd 2,-8(1)\n b .+4\n ld 0,-8(1)\n rldicl 11,0,12,53\n cmpwi 0,11,1075\n bge .+36\n"  \
      " fctid 0,2\n fcfid 0,0\n cmpdi 0,0,0\n blt .+12\n fabs 1,0\n b .+16\n fnabs 1,0\n"     \
      " b .+8\n fmr 1,2\n frsp 1,1")                                                           \
    X(fstsw, X87StatusWord, 2, 3, 4, 5,                                                       \
      "mffs 0\n mcrfs 0,0\n mcrfs 1,1\n mtfsf 255,0\n mfcr 11\n li 3,0\n"                       \
      " rlwimi 3,11,3,31,31\n rlwimi 3,11,7,28,28\n rlwimi 3,11,9,27,27\n"                    \
      " rlwimi 3,11,8,29,29\n rlwimi 3,11,12,26,26\n lbz 11,hostDenormalFlag@tprel(13)\n" \
      " rlwimi 3,11,1,30,30\n or 3,3,4")                              \
    X(fstswSame, X87StatusWord, 2, 4, 4, 5,                                                   \
      "mr 0,4\n mffs 0\n mcrfs 0,0\n mcrfs 1,1\n mtfsf 255,0\n mfcr 11\n li 4,0\n"              \
      " rlwimi 4,11,3,31,31\n rlwimi 4,11,7,28,28\n rlwimi 4,11,9,27,27\n"                    \
      " rlwimi 4,11,8,29,29\n rlwimi 4,11,12,26,26\n lbz 11,hostDenormalFlag@tprel(13)\n" \
      " rlwimi 4,11,1,30,30\n or 4,4,0")                              \
    X(fstet, X87StoreThroughStack, 2, 3, 33, 4,                                               \
      "stfd 1,-8(1)\n b .+4\n lwz 0,-8(1)\n lwz 3,-4(1)\n rldimi 3,0,32,0")

#define DECLARE_ORACLE(name, type, dt, d, a, b, text) ASSEMBLER_ORACLE(floatWords_##name, text);
FLOAT_WORD_CASES(DECLARE_ORACLE)

struct FloatWordCase {
    const char* name;
    ExpressionType type;
    uint32_t valueType;
    TRegID d, a, b;
    const uint32_t* oracle;
    const uint32_t* oracleEnd;
};

#define CASE_ROW(name, type, dt, d, a, b, text) {#name, E::type, dt, d, a, b, floatWords_##name, floatWords_##name##End},
const FloatWordCase kCases[] = {FLOAT_WORD_CASES(CASE_ROW)};

class FloatNodeWordsTest : public IRGenerationFixture {
protected:
    std::vector<uint32_t> wordsOf(const FloatWordCase& c)
    {
        AbstractOperation* node = context_->createNode(c.type);
        node->destinationType = c.valueType;
        node->targetRegisters[0] = c.a;
        node->targetRegisters[1] = c.b;
        planted();
        static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = c.d;
        node->generate();
        backEnd_.S_link();
        return planted();
    }
};

TEST_F(FloatNodeWordsTest, EveryClassPlantsTheAssemblersWords)
{
    for (const FloatWordCase& c : kCases)
        EXPECT_EQ(std::vector<uint32_t>(c.oracle, c.oracleEnd), wordsOf(c)) << c.name;
}

ASSEMBLER_ORACLE(floatWords_addPlain, "fadd 1,2,3");
ASSEMBLER_ORACLE(floatWords_subPlain, "fsub 1,2,3");
ASSEMBLER_ORACLE(floatWords_mulPlain, "fmul 1,2,3");
ASSEMBLER_ORACLE(floatWords_addChecked, "fadd 1,2,3" NAN_PAIR("1", "2", "3"));
ASSEMBLER_ORACLE(floatWords_mulChecked, "fmul 1,2,3" NAN_SIGN("1", "3,3"));
ASSEMBLER_ORACLE(floatWords_divChecked, "fdiv 1,2,3\n fcmpu 0,1,1\n bnu 0,.+8\n fnabs 1,1");

// An operand the x86 instruction read from memory: a signalling NaN there gives way to the
// other operand's NaN (the quiet bit, off the copy in r0 or r11, decides before the keys).
#define NAN_PAIR_FROM_MEMORY(d, a, b, gpr, offset, skip)                                           \
    "\n fcmpu 0," d "," d "\n bnu 0,.+92\n fcmpu 0," a "," b "\n bun 0,.+12\n fnabs " d "," d       \
    "\n b .+76\n fcmpu 0," a "," a "\n bnu 0,.+68\n fcmpu 0," b "," b "\n bnu 0,.+60"               \
    "\n stfd " a ",-8(1)\n stfd " b ",-16(1)\n ld 0,-8(1)\n ld 11,-16(1)"                        \
    "\n rldicl. " gpr "," gpr ",13,63\n beq 0,.+" skip "\n ld " gpr "," offset "(1)"              \
    "\n rotldi 0,0,13\n rotldi 11,11,13\n xori 0,0,4096\n xori 11,11,4096\n cmpld 0,11,0"       \
    "\n ble 0,.+8\n fadd " d "," b "," b
ASSEMBLER_ORACLE(floatWords_subFromMemoryB, "fsub 1,2,3" NAN_PAIR_FROM_MEMORY("1", "2", "3", "11", "-16", "36"));
ASSEMBLER_ORACLE(floatWords_subFromMemoryA, "fsub 1,2,3" NAN_PAIR_FROM_MEMORY("1", "2", "3", "0", "-8", "32"));

TEST_F(FloatNodeWordsTest, AnOperandFromMemoryIsTestedForItsQuietBitBeforeTheKeys)
{
    for (unsigned k : {0u, 1u}) {
        AbstractOperation* node = context_->createNode(E::FloatSubtract);
        node->destinationType = kDoubleFloat;
        node->targetRegisters[0] = 34;
        node->targetRegisters[1] = 35;
        node->setFlag(NodeFlag::X87MemoryOperand + k);
        planted();
        static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 33;
        node->generate();
        backEnd_.S_link();
        const std::vector<uint32_t> expected = k ? ORACLE_WORDS(floatWords_subFromMemoryB) : ORACLE_WORDS(floatWords_subFromMemoryA);
        EXPECT_EQ(expected, planted()) << "operand " << k;
    }
}

// An operand converted from a 16- or 32-bit integer is finite: a sum or difference with one, and
// a product of two, can make no fresh NaN and go without the sign test; a product with one other
// operand (0 * inf) and a quotient (0 / 0) keep it, without the integer's NaN test.
TEST_F(FloatNodeWordsTest, SmallIntegerOperandsLeaveOutTheNaNSignTestWhereNoInvalidCanHappen)
{
    const struct {
        const char* name;
        ExpressionType type;
        bool firstInteger, secondInteger;
        const uint32_t* oracle;
        const uint32_t* oracleEnd;
    } cases[] = {
        {"add, first", E::FloatAdd, true, false, floatWords_addPlain, floatWords_addPlainEnd},
        {"add, second", E::FloatAdd, false, true, floatWords_addPlain, floatWords_addPlainEnd},
        {"add, neither", E::FloatAdd, false, false, floatWords_addChecked, floatWords_addCheckedEnd},
        {"sub, second", E::FloatSubtract, false, true, floatWords_subPlain, floatWords_subPlainEnd},
        {"mul, both", E::FloatMultiply, true, true, floatWords_mulPlain, floatWords_mulPlainEnd},
        {"mul, first", E::FloatMultiply, true, false, floatWords_mulChecked, floatWords_mulCheckedEnd},
        {"div, both", E::FloatDivide, true, true, floatWords_divChecked, floatWords_divCheckedEnd},
    };
    for (const auto& c : cases) {
        AbstractOperation* node = context_->createNode(c.type);
        node->destinationType = kDoubleFloat;
        const bool integer[2] = {c.firstInteger, c.secondInteger};
        for (uint32_t i = 0; i < 2; ++i) {
            AbstractOperation* operand = context_->createNode(integer[i] ? E::FpLoadFormat261 : E::FloatLoad);
            operand->destinationType = kDoubleFloat;
            node->operands[i] = static_cast<Expression*>(operand);
        }
        node->operandCount = 2;
        node->targetRegisters[0] = 34;
        node->targetRegisters[1] = 35;
        planted();
        static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 33;
        node->generate();
        backEnd_.S_link();
        EXPECT_EQ(std::vector<uint32_t>(c.oracle, c.oracleEnd), planted()) << c.name;
    }
}

// Two products with a word between them: joined into one row (one test of both results after the
// second, and both again with their own tests), or each with its own test.
#define ROW_JOINED(word)                                                                    \
    "fmul 1,2,3\n " word "\n fmul 4,5,6\n fcmpu 0,1,4\n bns 0,.+180\n fmul 1,2,3" NAN_PAIR( \
        "1", "2", "3") "\n fmul 4,5,6" NAN_PAIR("4", "5", "6")
#define ROW_APART(word) "fmul 1,2,3" NAN_PAIR("1", "2", "3") "\n " word "\n fmul 4,5,6" NAN_PAIR("4", "5", "6")
// X(name, word, joins)
#define ROW_WORD_CASES(X)                   \
    X(add, "add 5,6,7", true)               \
    X(addi, "addi 5,5,1", true)             \
    X(lis, "lis 6,-4", true)                \
    X(ori, "ori 7,6,0xb02c", true)          \
    X(mr, "mr 25,3", true)                  \
    X(crop, "rlwinm 6,6,0,0,31", true)      \
    X(clrldi, "clrldi 7,5,52", true)        \
    X(mullw, "mullw 5,6,7", true)           \
    X(extsw, "extsw 5,5", true)             \
    X(subf, "subf 15,3,15", true)           \
    X(addDot, "add. 5,6,7", false)          \
    X(addo, "addo 5,6,7", false)            \
    X(cmpw, "cmpw 0,5,6", false)            \
    X(addic, "addic 5,5,1", false)          \
    X(srawi, "srawi 5,5,3", false)          \
    X(mfcr, "mfcr 5", false)                \
    X(stackPointer, "addi 1,1,16", false)   \
    X(registerBlock, "ori 12,12,0", false)  \
    X(store, "stw 5,0(6)", false)           \
    X(subjectLoad, "lwbrx 5,0,6", false)    \
    X(clrldiDot, "rldicl. 7,5,0,52", false)      \
    X(slotStore, "stfd 9,0x200(12)", true)       \
    X(stackStore, "stfs 2,-4(1)", true)          \
    X(rowResultStore, "stfd 1,0x200(12)", false) \
    X(nextResultStore, "stfd 4,0x200(12)", false) \
    X(subjectStore, "stfd 9,0(5)", false)        \
    X(updateStore, "stfdu 9,8(12)", false)       \
    X(tocLoad, "lfd 9,-0x7ca8(2)", true)         \
    X(tocLoadOfOperand, "lfd 2,-0x7ca8(2)", false) \
    X(convert, "fcfid 9,9", true)                \
    X(convertOther, "fcfid 9,10", true)          \
    X(convertOfResult, "fcfid 9,1", false)       \
    X(convertIntoOperand, "fcfid 2,9", false)    \
    X(convertIntoNextResult, "fcfid 4,9", false) \
    X(convertRecorded, "fcfid. 9,9", false)      \
    X(roundToInteger, "fctid 9,9", false)

#define DECLARE_ROW_ORACLES(name, word, joins)              \
    ASSEMBLER_ORACLE(rowWord_##name, word);                 \
    ASSEMBLER_ORACLE(rowJoined_##name, ROW_JOINED(word));   \
    ASSEMBLER_ORACLE(rowApart_##name, ROW_APART(word));
ROW_WORD_CASES(DECLARE_ROW_ORACLES)

// Arithmetic of general registers alone, a store off the register block or the stack of a
// register the row does not write, a load off the TOC or a conversion of staged integer bits
// into a register the row does not use, between two double operations stays where it is and the
// row's one test follows the second; a word that writes a condition field, the carry or
// overflow, the register block or the stack pointer, that touches subject memory or that stores
// a result the test may still change, ends the row.
TEST_F(FloatNodeWordsTest, PlainWordsBetweenDoubleOperationsKeepThemInOneRow)
{
    struct RowCase {
        const char* name;
        uint32_t word;
        bool joins;
        std::vector<uint32_t> joined, apart;
    };
#define ROW_CASE(name, word, joins) \
    {#name, rowWord_##name[0], joins, ORACLE_WORDS(rowJoined_##name), ORACLE_WORDS(rowApart_##name)},
    const RowCase cases[] = {ROW_WORD_CASES(ROW_CASE)};
    for (const RowCase& c : cases) {
        AbstractOperation* first = context_->createNode(E::FloatMultiply);
        AbstractOperation* second = context_->createNode(E::FloatMultiply);
        first->destinationType = second->destinationType = kDoubleFloat;
        first->targetRegisters[0] = 34;
        first->targetRegisters[1] = 35;
        second->targetRegisters[0] = 37;
        second->targetRegisters[1] = 38;
        static_cast<ShapedExpression*>(static_cast<Expression*>(first))->ownTarget = 33;
        static_cast<ShapedExpression*>(static_cast<Expression*>(second))->ownTarget = 36;
        planted();
        first->generate();
        backEnd_.emit(c.word);
        second->generate();
        backEnd_.S_link();
        EXPECT_EQ(c.joins ? c.joined : c.apart, planted()) << c.name;
    }
}

// A split integer conversion: the integer (16 or 32 bits sign-extended unless a mask keeps it
// non-negative, 64 bits as they are) into its state slot at 8S - 256 off the register block, or
// with no slot
// (32) through the stack's staging doubleword into the node's register; then the conversion of
// the moved bits alone.
ASSEMBLER_ORACLE(stagedSlot1, "extsw 0,4\n std 0,-248(12)");
ASSEMBLER_ORACLE(stagedSlot31, "extsw 0,4\n std 0,-8(12)");
ASSEMBLER_ORACLE(stagedSlot0Masked, "std 4,-256(12)");
ASSEMBLER_ORACLE(stagedNoSlot, "extsw 0,4\n std 0,-8(1)\n b .+4\n lfd 1,-8(1)");
ASSEMBLER_ORACLE(stagedNoSlotMasked, "std 4,-8(1)\n b .+4\n lfd 1,-8(1)");
ASSEMBLER_ORACLE(stagedSlot1Wide, "std 4,-248(12)");
ASSEMBLER_ORACLE(stagedNoSlotWide, "std 4,-8(1)\n b .+4\n lfd 1,-8(1)");
ASSEMBLER_ORACLE(stagedConversion, "fcfid 1,2");

TEST_F(FloatNodeWordsTest, AStagedIntegerGoesToItsSlotAndItsConversionReadsTheMovedBits)
{
    AbstractOperation* mask = context_->createNode(E::AndImm);
    mask->immediates[0] = 0x3FF;
    mask->immediateCount = 1;
    const struct {
        const char* name;
        uint32_t slot;
        bool masked;
        SizeType size;
        std::vector<uint32_t> words;
    } stages[] = {
        {"slot 1", 1, false, kSize32, ORACLE_WORDS(stagedSlot1)},
        {"slot 31", 31, false, kSize32, ORACLE_WORDS(stagedSlot31)},
        {"slot 0, masked", 0, true, kSize32, ORACLE_WORDS(stagedSlot0Masked)},
        {"no slot", 32, false, kSize32, ORACLE_WORDS(stagedNoSlot)},
        {"no slot, masked", 32, true, kSize32, ORACLE_WORDS(stagedNoSlotMasked)},
        {"slot 1, 64 bits", 1, false, kSize64, ORACLE_WORDS(stagedSlot1Wide)},
        {"no slot, 64 bits", 32, false, kSize64, ORACLE_WORDS(stagedNoSlotWide)},
    };
    for (const auto& c : stages) {
        AbstractOperation* node = context_->createNode(E::StageIntegerBits);
        node->destinationType = kDoubleFloat;
        node->sizeType = c.size;
        node->targetSelector = c.slot;
        node->operandCount = 1;
        node->operands[0] = c.masked ? static_cast<Expression*>(mask) : nullptr;
        node->targetRegisters[0] = 4;
        planted();
        static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 33;
        node->generate();
        backEnd_.S_link();
        EXPECT_EQ(c.words, planted()) << c.name;
    }
    for (ExpressionType conversion : {E::FpLoadFormat261, E::Int64ToFloat}) {
        AbstractOperation* moved = context_->createNode(E::MoveBitsToFloat);
        AbstractOperation* node = context_->createNode(conversion);
        node->destinationType = kDoubleFloat;
        node->operandCount = 1;
        node->operands[0] = static_cast<Expression*>(moved);
        node->targetRegisters[0] = 34;
        planted();
        static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 33;
        node->generate();
        backEnd_.S_link();
        EXPECT_EQ(ORACLE_WORDS(stagedConversion), planted()) << (conversion == E::Int64ToFloat ? "64" : "32");
    }
}

// An x87 compare's invalid-operation flag (fcmpo) and its truth value of the same registers:
// the truth value reads cr0 as the flag left it, with less and greater exchanged for swapped
// operands, unless a word or label between may have changed cr0 or the registers.
ASSEMBLER_ORACLE(reuseLessSame, "fcmpo 0,2,3\n mfocrf 3,0x80\n rlwinm 3,3,1,31,31");
ASSEMBLER_ORACLE(reuseLessSwapped, "fcmpo 0,2,3\n mfocrf 3,0x80\n rlwinm 3,3,2,31,31");
ASSEMBLER_ORACLE(reuseLessOrEqualSwapped, "fcmpo 0,2,3\n cror 2,2,1\n mfocrf 3,0x80\n rlwinm 3,3,3,31,31");
ASSEMBLER_ORACLE(reuseLessOrGreaterSwapped, "fcmpo 0,2,3\n cror 2,1,0\n mfocrf 3,0x80\n rlwinm 3,3,3,31,31");
ASSEMBLER_ORACLE(reuseAcrossLoad, "fcmpo 0,2,3\n lwbrx 5,0,6\n addi 5,5,1\n lfd 4,0x260(12)\n mfocrf 3,0x80\n rlwinm 3,3,2,31,31");
ASSEMBLER_ORACLE(reuseAfterCompare, "fcmpo 0,2,3\n cmpw 0,5,6\n fcmpu 0,3,2\n mfocrf 3,0x80\n rlwinm 3,3,1,31,31");
ASSEMBLER_ORACLE(reuseAfterLoadOfOperand, "fcmpo 0,2,3\n lfd 2,0x260(12)\n fcmpu 0,3,2\n mfocrf 3,0x80\n rlwinm 3,3,1,31,31");
ASSEMBLER_ORACLE(reuseOtherRegisters, "fcmpo 0,2,3\n fcmpu 0,3,4\n mfocrf 3,0x80\n rlwinm 3,3,1,31,31");
ASSEMBLER_ORACLE(reuseBetweenWordLoad, "lwbrx 5,0,6\n addi 5,5,1\n lfd 4,0x260(12)");
ASSEMBLER_ORACLE(reuseBetweenWordCompare, "cmpw 0,5,6");
ASSEMBLER_ORACLE(reuseBetweenWordOperand, "lfd 2,0x260(12)");
ASSEMBLER_ORACLE(reuseAfterLabel, "fcmpo 0,2,3\n fcmpu 0,2,3\n mfocrf 3,0x80\n rlwinm 3,3,1,31,31");

TEST_F(FloatNodeWordsTest, ATruthValueReadsTheOrderedCompareOfItsRegistersJustBefore)
{
    const struct {
        const char* name;
        ExpressionType type;
        TRegID a, b;
        std::vector<uint32_t> between;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"less, same order", E::FloatLessThan, 34, 35, {}, ORACLE_WORDS(reuseLessSame)},
        {"less, swapped", E::FloatLessThan, 35, 34, {}, ORACLE_WORDS(reuseLessSwapped)},
        {"less or equal, swapped", E::FloatLessOrEqual, 35, 34, {}, ORACLE_WORDS(reuseLessOrEqualSwapped)},
        {"less or greater, swapped", E::FloatLessOrGreater, 35, 34, {}, ORACLE_WORDS(reuseLessOrGreaterSwapped)},
        {"across loads and arithmetic", E::FloatLessThan, 35, 34, ORACLE_WORDS(reuseBetweenWordLoad),
         ORACLE_WORDS(reuseAcrossLoad)},
        {"after an integer compare", E::FloatLessThan, 35, 34, ORACLE_WORDS(reuseBetweenWordCompare),
         ORACLE_WORDS(reuseAfterCompare)},
        {"after a load of an operand", E::FloatLessThan, 35, 34, ORACLE_WORDS(reuseBetweenWordOperand),
         ORACLE_WORDS(reuseAfterLoadOfOperand)},
        {"other registers", E::FloatLessThan, 35, 36, {}, ORACLE_WORDS(reuseOtherRegisters)},
    };
    for (const auto& c : cases) {
        AbstractOperation* flag = context_->createNode(E::X87OrderedCompareFlag);
        flag->targetRegisters[0] = 34;
        flag->targetRegisters[1] = 35;
        AbstractOperation* compare = context_->createNode(c.type);
        compare->targetRegisters[0] = c.a;
        compare->targetRegisters[1] = c.b;
        static_cast<ShapedExpression*>(static_cast<Expression*>(compare))->ownTarget = 3;
        planted();
        flag->generate();
        for (uint32_t w : c.between)
            backEnd_.emit(w);
        compare->generate();
        backEnd_.S_link();
        EXPECT_EQ(c.expected, planted()) << c.name;
    }
}

TEST_F(FloatNodeWordsTest, ALabelBetweenTheOrderedCompareAndTheTruthValueKeepsTheCompare)
{
    AbstractOperation* flag = context_->createNode(E::X87OrderedCompareFlag);
    flag->targetRegisters[0] = 34;
    flag->targetRegisters[1] = 35;
    AbstractOperation* compare = context_->createNode(E::FloatLessThan);
    compare->targetRegisters[0] = 34;
    compare->targetRegisters[1] = 35;
    static_cast<ShapedExpression*>(static_cast<Expression*>(compare))->ownTarget = 3;
    planted();
    flag->generate();
    backEnd_.defineLabel(backEnd_.newLabel(), 0);
    compare->generate();
    backEnd_.S_link();
    EXPECT_EQ(ORACLE_WORDS(reuseAfterLabel), planted());
}

ASSEMBLER_ORACLE(floatWords_addSame, "fadd 1,2,2");
ASSEMBLER_ORACLE(floatWords_mulSame, "fmul 1,2,2");
ASSEMBLER_ORACLE(floatWords_subSameChecked, "fsub 1,2,2" NAN_SIGN("1", "2,2"));
ASSEMBLER_ORACLE(floatWords_divSameChecked, "fdiv 1,2,2" NAN_SIGN("1", "2,2"));
ASSEMBLER_ORACLE(floatWords_sqrtPlain, "fsqrt 1,2");
ASSEMBLER_ORACLE(floatWords_sqrtChecked, "fsqrt 1,2" NAN_SIGN("1", "2,2"));

// One value on both sides: x + x and x * x make no fresh NaN, x - x (inf - inf) and x / x (0 / 0)
// can. The root of a square or of an absolute value makes none; of a product of two values or
// of a negated value it can.
TEST_F(FloatNodeWordsTest, SquaresAndAbsoluteValuesLeaveOutTheNaNSignTest)
{
    const struct {
        const char* name;
        ExpressionType type;
        const uint32_t* oracle;
        const uint32_t* oracleEnd;
    } same[] = {
        {"x + x", E::FloatAdd, floatWords_addSame, floatWords_addSameEnd},
        {"x * x", E::FloatMultiply, floatWords_mulSame, floatWords_mulSameEnd},
        {"x - x", E::FloatSubtract, floatWords_subSameChecked, floatWords_subSameCheckedEnd},
        {"x / x", E::FloatDivide, floatWords_divSameChecked, floatWords_divSameCheckedEnd},
    };
    AbstractOperation* x = context_->createNode(E::FloatLoad);
    x->destinationType = kDoubleFloat;
    AbstractOperation* y = context_->createNode(E::FloatLoad);
    y->destinationType = kDoubleFloat;
    for (const auto& c : same) {
        AbstractOperation* node = context_->createNode(c.type);
        node->destinationType = kDoubleFloat;
        node->operands[0] = node->operands[1] = static_cast<Expression*>(x);
        node->operandCount = 2;
        node->targetRegisters[0] = node->targetRegisters[1] = 34;
        planted();
        static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 33;
        node->generate();
        backEnd_.S_link();
        EXPECT_EQ(std::vector<uint32_t>(c.oracle, c.oracleEnd), planted()) << c.name;
    }
    const struct {
        const char* name;
        ExpressionType type;
        AbstractOperation* second;
        const uint32_t* oracle;
        const uint32_t* oracleEnd;
    } roots[] = {
        {"root of x * x", E::FloatMultiply, x, floatWords_sqrtPlain, floatWords_sqrtPlainEnd},
        {"root of |x|", E::FloatAbsolute, nullptr, floatWords_sqrtPlain, floatWords_sqrtPlainEnd},
        {"root of x * y", E::FloatMultiply, y, floatWords_sqrtChecked, floatWords_sqrtCheckedEnd},
        {"root of -x", E::FloatNegate, nullptr, floatWords_sqrtChecked, floatWords_sqrtCheckedEnd},
    };
    for (const auto& c : roots) {
        AbstractOperation* inner = context_->createNode(c.type);
        inner->destinationType = kDoubleFloat;
        inner->operands[0] = static_cast<Expression*>(x);
        inner->operands[1] = static_cast<Expression*>(c.second);
        inner->operandCount = c.second ? 2 : 1;
        AbstractOperation* root = context_->createNode(E::FloatSquareRoot);
        root->destinationType = kDoubleFloat;
        root->operands[0] = static_cast<Expression*>(inner);
        root->operandCount = 1;
        root->targetRegisters[0] = 34;
        planted();
        static_cast<ShapedExpression*>(static_cast<Expression*>(root))->ownTarget = 33;
        root->generate();
        backEnd_.S_link();
        EXPECT_EQ(std::vector<uint32_t>(c.oracle, c.oracleEnd), planted()) << c.name;
    }
}

// fabs, fneg and fmr leave the FPSCR alone; the first arithmetic form marks the block as using it.
TEST_F(FloatNodeWordsTest, OnlyArithmeticMarksTheFloatingPointUnitUsed)
{
    for (ExpressionType type : {E::FloatAbsolute, E::FloatNegate, E::FloatToDouble}) {
        wordsOf({"row", type, 4, 33, 34, 35, nullptr, nullptr});
        EXPECT_FALSE(backEnd_.floatingPointUsed()) << int(type);
    }
    wordsOf({"add", E::FloatAdd, 4, 33, 34, 35, nullptr, nullptr});
    EXPECT_TRUE(backEnd_.floatingPointUsed());
}

// The status word's flag positions are known good for little-endian generated code only: a
// big-endian translation says so in the log and plants the same words.
TEST_F(FloatNodeWordsTest, TheStatusWordWarnsWhileGeneratedCodeRunsBigEndian)
{
    const bool savedWarnings = SHOW_WARNINGS;
    const uint8_t savedLittleEndian = runLittleEndian;
    SHOW_WARNINGS = true;
    for (uint8_t littleEndian : {0, 1}) {
        runLittleEndian = littleEndian;
        LogCapture log;
        wordsOf({"fstsw", E::X87StatusWord, 2, 3, 4, 5, nullptr, nullptr});
        EXPECT_EQ(log.text().find("This code path has not been tested.") != std::string::npos,
                  littleEndian == 0)
            << log.text();
    }
    runLittleEndian = savedLittleEndian;
    SHOW_WARNINGS = savedWarnings;
}

} // namespace

// A result that no operand's NaN can reach is a NaN only when fresh: the test is the result's.
#define NAN_SIGN_FRESH(d) "\n fcmpu 0," d "," d "\n bnu 0,.+8\n fnabs " d "," d
// X(name, assembly)
#define CLASS_WORD_CASES(X)                                                     \
    X(divIntoIntegerDividend, "fdiv 2,2,3" NAN_SIGN("2", "3,3"))                \
    X(divIntoIntegerDivisor, "fdiv 3,2,3" NAN_SIGN("3", "2,2"))                 \
    X(divIntegers, "fdiv 2,2,3" NAN_SIGN_FRESH("2"))                            \
    X(mulIntoInteger, "fmul 2,2,3" NAN_SIGN("2", "3,3"))                        \
    X(sqrtIntoInteger, "fsqrt 2,2" NAN_SIGN_FRESH("2"))                         \
    X(sqrtCount, "fsqrt 1,2")                                                   \
    X(mulByPi, "fmul 1,2,3")                                                    \
    X(divByOne, "fdiv 1,2,3")                                                   \
    X(mulByZero, "fmul 1,2,3" NAN_SIGN("1", "2,2"))                             \
    X(addProductOfIntegers, "fadd 1,2,3")                                       \
    X(subQuotients, "fsub 1,2,3" NAN_PAIR("1", "2", "3"))
#define DECLARE_CLASS_ORACLE(name, text) ASSEMBLER_ORACLE(classWords_##name, text);
CLASS_WORD_CASES(DECLARE_CLASS_ORACLE)

// The classes of the operands, read through the nodes below them (integers converted, x87
// constants, arithmetic of them), leave out the fresh-NaN test where no invalid case can
// happen, the operands that cannot be NaNs from the test that tells a fresh NaN, and the copy of
// such an operand that the result overwrites.
TEST_F(FloatNodeWordsTest, OperandClassesLeaveOutTestsAndCopiesTheyMakeNeedless)
{
    const auto node = [this](ExpressionType type, std::initializer_list<AbstractOperation*> operands) {
        AbstractOperation* n = context_->createNode(type);
        n->destinationType = kDoubleFloat;
        n->operandCount = 0;
        for (AbstractOperation* o : operands)
            n->operands[n->operandCount++] = static_cast<Expression*>(o);
        return n;
    };
    const auto constant = [&](uint32_t index) {
        AbstractOperation* n = node(E::X87Op150, {});
        n->immediates[0] = index;
        n->immediateCount = 1;
        return n;
    };
    AbstractOperation* masked = context_->createNode(E::AndImm);
    masked->immediates[0] = 0x3FF;
    masked->immediateCount = 1;
    AbstractOperation* integer = node(E::FpLoadFormat261, {});
    AbstractOperation* other = node(E::FpLoadFormat261, {});
    AbstractOperation* count = node(E::FpLoadFormat261, {masked});
    AbstractOperation* memory = node(E::FloatLoad, {});
    AbstractOperation* quotient = node(E::FloatDivide, {integer, other});
    const struct {
        const char* name;
        ExpressionType type;
        AbstractOperation *a, *b;
        TRegID d;
        std::vector<uint32_t> oracle;
    } cases[] = {
        {"integer / memory into the dividend", E::FloatDivide, integer, memory, 34, ORACLE_WORDS(classWords_divIntoIntegerDividend)},
        {"memory / integer into the divisor", E::FloatDivide, memory, integer, 35, ORACLE_WORDS(classWords_divIntoIntegerDivisor)},
        {"integer / integer", E::FloatDivide, integer, other, 34, ORACLE_WORDS(classWords_divIntegers)},
        {"integer * memory into the integer", E::FloatMultiply, integer, memory, 34, ORACLE_WORDS(classWords_mulIntoInteger)},
        {"root of an integer", E::FloatSquareRoot, integer, nullptr, 34, ORACLE_WORDS(classWords_sqrtIntoInteger)},
        {"root of a masked integer", E::FloatSquareRoot, count, nullptr, 33, ORACLE_WORDS(classWords_sqrtCount)},
        {"memory * pi", E::FloatMultiply, memory, constant(4), 33, ORACLE_WORDS(classWords_mulByPi)},
        {"memory / 1", E::FloatDivide, memory, constant(0), 33, ORACLE_WORDS(classWords_divByOne)},
        {"memory * 0", E::FloatMultiply, memory, constant(1), 33, ORACLE_WORDS(classWords_mulByZero)},
        {"memory + integer * integer", E::FloatAdd, memory, node(E::FloatMultiply, {integer, other}), 33,
         ORACLE_WORDS(classWords_addProductOfIntegers)},
        {"quotient - quotient", E::FloatSubtract, quotient, node(E::FloatDivide, {other, integer}), 33,
         ORACLE_WORDS(classWords_subQuotients)},
    };
    for (const auto& c : cases) {
        AbstractOperation* n = c.b ? node(c.type, {c.a, c.b}) : node(c.type, {c.a});
        n->targetRegisters[0] = 34;
        n->targetRegisters[1] = 35;
        planted();
        static_cast<ShapedExpression*>(static_cast<Expression*>(n))->ownTarget = c.d;
        n->generate();
        backEnd_.S_link();
        EXPECT_EQ(c.oracle, planted()) << c.name;
    }
}

// A sum into its operand f4 after a product: f4 waits in f0 and the sum joins the product's row
// (one test of the sum, the product's only reader); run again, the sum reads f0. A second such
// sum finds f0 taken and keeps its own copy and test. Into an operand the row wrote, no copy.
ASSEMBLER_ORACLE(copiedJoin, "fmul 1,2,3\n fmr 0,4\n fadd 4,4,1\n fcmpu 0,4,4\n bns 0,.+180\n"
                             " fmul 1,2,3" NAN_PAIR("1", "2", "3") "\n fadd 4,0,1" NAN_PAIR("4", "0", "1"));
ASSEMBLER_ORACLE(secondCopy, "fmul 1,2,3\n fmr 0,4\n fadd 4,4,1\n fcmpu 0,4,4\n bns 0,.+180\n"
                             " fmul 1,2,3" NAN_PAIR("1", "2", "3") "\n fadd 4,0,1" NAN_PAIR("4", "0", "1")
                             "\n fmr 0,5\n fadd 5,5,1" NAN_PAIR("5", "0", "1"));
ASSEMBLER_ORACLE(rowResultInPlace, "fmul 1,2,3\n fadd 1,1,4\n fcmpu 0,1,1\n bns 0,.+184\n"
                                   " fmul 1,2,3" NAN_PAIR("1", "2", "3") "\n fmr 0,1\n fadd 1,1,4" NAN_PAIR("1", "0", "4"));
// Three and four results no later operation reads: two compares, cr1's unordered bit ORed into cr0's.
ASSEMBLER_ORACLE(threeSinks, "fmul 1,2,3\n fmul 4,2,3\n fmul 5,2,3\n fcmpu 0,1,4\n fcmpu 1,5,5\n"
                             " cror 3,3,7\n bns 0,.+268\n fmul 1,2,3" NAN_PAIR("1", "2", "3")
                             "\n fmul 4,2,3" NAN_PAIR("4", "2", "3") "\n fmul 5,2,3" NAN_PAIR("5", "2", "3"));

TEST_F(FloatNodeWordsTest, RowsTakeOperationsIntoTheirOperandsAndTestUpToFourResults)
{
    struct Op {
        ExpressionType type;
        TRegID d, a, b;
    };
    const auto wordsOfRow = [this](std::initializer_list<Op> ops) {
        planted();
        for (const Op& op : ops) {
            AbstractOperation* n = context_->createNode(op.type);
            n->destinationType = kDoubleFloat;
            n->targetRegisters[0] = op.a;
            n->targetRegisters[1] = op.b;
            static_cast<ShapedExpression*>(static_cast<Expression*>(n))->ownTarget = op.d;
            n->generate();
        }
        backEnd_.S_link();
        return planted();
    };
    EXPECT_EQ(ORACLE_WORDS(copiedJoin), wordsOfRow({{E::FloatMultiply, 33, 34, 35}, {E::FloatAdd, 36, 36, 33}}));
    EXPECT_EQ(ORACLE_WORDS(secondCopy), wordsOfRow({{E::FloatMultiply, 33, 34, 35}, {E::FloatAdd, 36, 36, 33},
                                                    {E::FloatAdd, 37, 37, 33}}));
    EXPECT_EQ(ORACLE_WORDS(rowResultInPlace), wordsOfRow({{E::FloatMultiply, 33, 34, 35}, {E::FloatAdd, 33, 33, 36}}));
    EXPECT_EQ(ORACLE_WORDS(threeSinks), wordsOfRow({{E::FloatMultiply, 33, 34, 35}, {E::FloatMultiply, 36, 34, 35},
                                                    {E::FloatMultiply, 37, 34, 35}}));
}
