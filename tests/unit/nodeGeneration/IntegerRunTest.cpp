// Every integer class run on edge operands: the results, computed here by x86 rules, are read
// back from the fields the block defined.
#include "NodeRunSupport.h"

#include <algorithm>
#include <limits>
#include <string>

namespace {

typedef uint32_t u32;
typedef uint64_t u64;

// The count is taken modulo 64, as PowerPC slw does, so counts 32 to 63 give 0 and a count of 64
// is a shift by 0: shl(1, 33) is 0 and shl(1, 64) is 1. The test for 32 comes first because C++
// leaves a 32-bit shift by 32 or more undefined.
u32 shl(u32 v, u32 n) { return (n & 63) >= 32 ? 0 : v << (n & 63); }
u32 shr(u32 v, u32 n) { return (n & 63) >= 32 ? 0 : v >> (n & 63); }
// Counts 32 to 63 are clamped to 31, which leaves 32 copies of the sign: 0x80000000 by 33 gives
// 0xFFFFFFFF and 0x7FFFFFFF gives 0.
u32 sar(u32 v, u32 n) { return u32(int32_t(v) >> ((n & 63) >= 32 ? 31 : (n & 63))); }
// A zero count returns early, since the right half would otherwise shift by 32, which is
// undefined. A count of 40 rotates by 8.
u32 rotl(u32 v, u32 n) { return n & 31 ? (v << (n & 31)) | (v >> (32 - (n & 31))) : v; }
int32_t s(u32 v) { return int32_t(v); }
// PowerPC mask of rlwimi from bit mb to bit me (bit 0 the most significant).
u32 mask32(u32 mb, u32 me)
{
    // Both bit numbers must lie in 0 to 31. For mb 4 and me 19, from is 0x0FFFFFFF and to is
    // 0xFFFFF000, and their overlap is 0x0FFFF000. When mb is above me the run wraps around the
    // word, so the union is taken: mb 28 and me 3 give 0xF000000F.
    const u32 from = 0xFFFFFFFFu >> mb, to = 0xFFFFFFFFu << (31 - me);
    return mb <= me ? (from & to) : (from | to);
}

// One node class under test with its reference function. The same row feeds both the node that is
// built and the expected value, so the two cannot drift apart on an immediate.
struct Row {
    const char* name;
    ExpressionType type;
    // In the table 0 goes with signed expectations, 1 with unsigned ones, and 2 with classes whose
    // 32-bit result does not depend on signedness.
    uint32_t valueType;
    int operands;         // 1: A only, 2: A and B
    // The equality rows, eq and the eqImm ones, leave this false and so compare the registers as
    // they are.
    bool signExtended;    // compares read their operands widened from 32 bits
    // Immediates handed to the node; unused ones stay 0. For insert they are the rotate count and
    // the first and last bit of the mask.
    uint32_t i0, i1, i2;
    // A plain function pointer, so the lambdas in the table cannot capture; they reach their
    // immediates through r instead.
    u32 (*expected)(u32 a, u32 b, const Row& r);
};

using E = ExpressionType;
// Opens a captureless lambda with the signature of Row::expected. The explicit u32 return type
// turns the compares' bool into 0 or 1.
#define F [](u32 a, u32 b, const Row& r) -> u32
#define UNUSED (void)a, (void)b, (void)r
// A row's position decides its block and its result field, and the row count is taken from the
// array, so a row can be added without touching the runner. Immediate shifts wrap their count at
// 32 while register shifts do not: shlImm33 expects a shift by 1, but shl with b = 33 expects 0.
// For insert with a = 0 and b = 0xFFFF, the rotate by 8 gives 0x00FFFF00 and the mask 0x0FFFF000
// leaves 0x00FFF000.
const Row kRows[] = {
    {"add", E::Add, 2, 2, false, 0, 0, 0, F { UNUSED; return a + b; }},
    {"sub", E::Subtract, 2, 2, false, 0, 0, 0, F { UNUSED; return a - b; }},
    {"mul", E::Multiply, 2, 2, false, 0, 0, 0, F { UNUSED; return a * b; }},
    {"and", E::And, 2, 2, false, 0, 0, 0, F { UNUSED; return a & b; }},
    {"or", E::Or, 2, 2, false, 0, 0, 0, F { UNUSED; return a | b; }},
    {"xor", E::Xor, 2, 2, false, 0, 0, 0, F { UNUSED; return a ^ b; }},
    {"shl", E::ShiftLeft, 2, 2, false, 0, 0, 0, F { UNUSED; return shl(a, b); }},
    {"shr", E::ShiftRight, 1, 2, false, 0, 0, 0, F { UNUSED; return shr(a, b); }},
    {"sar", E::ShiftRight, 0, 2, false, 0, 0, 0, F { UNUSED; return sar(a, b); }},
    {"rotl", E::RotateLeft, 2, 2, false, 0, 0, 0, F { UNUSED; return rotl(a, b); }},
    {"insert", E::BitFieldInsert, 1, 2, false, 8, 4, 19, F { UNUSED; return (rotl(b, r.i0) & mask32(r.i1, r.i2)) | (a & ~mask32(r.i1, r.i2)); }},
    {"mulhu", E::MultiplyHigh, 1, 2, false, 0, 0, 0, F { UNUSED; return u32((u64(a) * b) >> 32); }},
    {"mulhs", E::MultiplyHigh, 0, 2, false, 0, 0, 0, F { UNUSED; return u32(u64(int64_t(s(a)) * s(b)) >> 32); }},
    {"eq", E::Equal, 2, 2, false, 0, 0, 0, F { UNUSED; return a == b; }},
    {"ne", E::NotEqual, 2, 2, true, 0, 0, 0, F { UNUSED; return a != b; }},
    {"ltu", E::LessThan, 1, 2, true, 0, 0, 0, F { UNUSED; return a < b; }},
    {"lts", E::LessThan, 0, 2, true, 0, 0, 0, F { UNUSED; return s(a) < s(b); }},
    {"leu", E::LessOrEqual, 1, 2, true, 0, 0, 0, F { UNUSED; return a <= b; }},
    {"les", E::LessOrEqual, 0, 2, true, 0, 0, 0, F { UNUSED; return s(a) <= s(b); }},
    {"not", E::Not, 2, 1, false, 0, 0, 0, F { UNUSED; return ~a; }},
    {"neg", E::Negate, 2, 1, false, 0, 0, 0, F { UNUSED; return 0 - a; }},
    {"signExtend", E::SignExtendTo64, 2, 1, false, 0, 0, 0, F { UNUSED; return a; }},
    {"cropped", E::CroppedAddress, 2, 1, false, 0, 0, 0, F { UNUSED; return a; }},
    {"addImm", E::AddImm, 2, 1, false, 0x12345678, 0, 0, F { UNUSED; return a + r.i0; }},
    {"addImm8000", E::AddImm, 2, 1, false, 0x8000, 0, 0, F { UNUSED; return a + r.i0; }},
    {"addImmFFFF8000", E::AddImm, 2, 1, false, 0xFFFF8000, 0, 0, F { UNUSED; return a + r.i0; }},
    {"addImm80000000", E::AddImm, 2, 1, false, 0x80000000, 0, 0, F { UNUSED; return a + r.i0; }},
    {"mulImm", E::MultiplyImm, 2, 1, false, 0xFFFFFFFB, 0, 0, F { UNUSED; return a * r.i0; }},
    {"mulImmWide", E::MultiplyImm, 2, 1, false, 0x10001, 0, 0, F { UNUSED; return a * r.i0; }},
    {"andImmFF", E::AndImm, 2, 1, false, 0xFF, 0, 0, F { UNUSED; return a & r.i0; }},
    {"andImmFF00", E::AndImm, 2, 1, false, 0xFF00, 0, 0, F { UNUSED; return a & r.i0; }},
    {"andImm00FFFF00", E::AndImm, 2, 1, false, 0x00FFFF00, 0, 0, F { UNUSED; return a & r.i0; }},
    {"andImmFFFFFFFE", E::AndImm, 2, 1, false, 0xFFFFFFFE, 0, 0, F { UNUSED; return a & r.i0; }},
    {"andImmFFFF0000", E::AndImm, 2, 1, false, 0xFFFF0000, 0, 0, F { UNUSED; return a & r.i0; }},
    {"andImm00FF0000", E::AndImm, 2, 1, false, 0x00FF0000, 0, 0, F { UNUSED; return a & r.i0; }},
    {"andImm0", E::AndImm, 2, 1, false, 0, 0, 0, F { UNUSED; return a & r.i0; }},
    {"orImm", E::OrImm, 2, 1, false, 0xFFFF8000, 0, 0, F { UNUSED; return a | r.i0; }},
    {"orImmHigh", E::OrImm, 2, 1, false, 0x80000000, 0, 0, F { UNUSED; return a | r.i0; }},
    {"xorImm", E::XorImm, 2, 1, false, 0x12345678, 0, 0, F { UNUSED; return a ^ r.i0; }},
    {"xorImmLow", E::XorImm, 2, 1, false, 0xFFFF, 0, 0, F { UNUSED; return a ^ r.i0; }},
    {"shlImm0", E::ShiftLeftImm, 2, 1, false, 0, 0, 0, F { UNUSED; return shl(a, r.i0 & 31); }},
    {"shlImm31", E::ShiftLeftImm, 2, 1, false, 31, 0, 0, F { UNUSED; return shl(a, r.i0 & 31); }},
    {"shlImm33", E::ShiftLeftImm, 2, 1, false, 33, 0, 0, F { UNUSED; return shl(a, r.i0 & 31); }},
    {"shrImm31", E::ShiftRightImm, 1, 1, false, 31, 0, 0, F { UNUSED; return shr(a, r.i0 & 31); }},
    {"shrImm32", E::ShiftRightImm, 1, 1, false, 32, 0, 0, F { UNUSED; return shr(a, r.i0 & 31); }},
    {"sarImm31", E::ShiftRightImm, 0, 1, false, 31, 0, 0, F { UNUSED; return sar(a, r.i0 & 31); }},
    {"sarImm33", E::ShiftRightImm, 0, 1, false, 33, 0, 0, F { UNUSED; return sar(a, r.i0 & 31); }},
    {"rotlImm", E::RotateLeftImm, 2, 1, false, 40, 0, 0, F { UNUSED; return rotl(a, r.i0); }},
    {"eqImm0", E::EqualImm, 2, 1, false, 0, 0, 0, F { UNUSED; return a == r.i0; }},
    {"eqImm8000", E::EqualImm, 2, 1, false, 0x8000, 0, 0, F { UNUSED; return a == r.i0; }},
    {"eqImmFFFF", E::EqualImm, 2, 1, false, 0xFFFF, 0, 0, F { UNUSED; return a == r.i0; }},
    {"neImmMinus", E::NotEqualImm, 2, 1, true, 0xFFFF8000, 0, 0, F { UNUSED; return a != r.i0; }},
    {"neImm8000", E::NotEqualImm, 2, 1, true, 0x8000, 0, 0, F { UNUSED; return a != r.i0; }},
    {"ltuImm", E::LessThanImm, 1, 1, true, 0x9000, 0, 0, F { UNUSED; return a < r.i0; }},
    {"ltuImm1", E::LessThanImm, 1, 1, true, 1, 0, 0, F { UNUSED; return a < r.i0; }},
    {"ltsImm", E::LessThanImm, 0, 1, true, 0xFFFFFFF0, 0, 0, F { UNUSED; return s(a) < s(r.i0); }},
    {"ltsImm0", E::LessThanImm, 0, 1, true, 0, 0, 0, F { UNUSED; return s(a) < s(r.i0); }},
    {"leuImm", E::LessOrEqualImm, 1, 1, true, 100, 0, 0, F { UNUSED; return a <= r.i0; }},
    {"leuImm8000", E::LessOrEqualImm, 1, 1, true, 0x8000, 0, 0, F { UNUSED; return a <= r.i0; }},
    {"lesImm0", E::LessOrEqualImm, 0, 1, true, 0, 0, 0, F { UNUSED; return s(a) <= s(r.i0); }},
    {"lesImmMinus1", E::LessOrEqualImm, 0, 1, true, 0xFFFFFFFF, 0, 0, F { UNUSED; return s(a) <= s(r.i0); }},
    {"lesImm7FFF", E::LessOrEqualImm, 0, 1, true, 0x7FFF, 0, 0, F { UNUSED; return s(a) <= s(r.i0); }},
};
#undef F
#undef UNUSED

// Values on both sides of the sign boundary, plus a full low half. Used as b they are shift counts
// too: 0xFFFFFFFF counts as 63 and 0x80000000 as 0.
const u32 kEdges[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFF};
// From 32 up, register shifts give 0 or pure sign while rotates wrap, 33 acting as 1.
const u32 kCounts[] = {0, 31, 32, 33, 63};

class IntegerRunTest : public NodeRunFixture {
protected:
    // Blocks of up to 40 rows on a = EAX, b = ECX; row i of a block defines field kResult + i
    // (the 32-bit fields 64-91 and 112-123).
    void runAllRows(u32 a, u32 b)
    {
        // With the present 62 rows this makes two blocks, rows 0 to 39 and rows 40 to 61; std::min
        // cuts the last one short.
        const size_t count = sizeof kRows / sizeof kRows[0];
        for (size_t first = 0; first < count; first += kRowsPerBlock)
            runRows(a, b, first, std::min(count, first + kRowsPerBlock));
    }

    // Then the 32-bit call-out words (112 on are the 64-bit integer images of the x87 registers).
    static uint32_t fieldOf(size_t i) { return i < 28 ? kResult + uint32_t(i) : 168 + uint32_t(i - 28); }

    // Builds rows first to end - 1 into one block, runs it once, then checks each field against
    // the row's reference function. The end is exclusive.
    void runRows(u32 a, u32 b, size_t first, size_t end)
    {
        freshBlock();
        block_.setSlot(0, a);
        block_.setSlot(1, b);
        for (size_t i = first; i < end; ++i) {
            const Row& row = kRows[i];
            Expression* x = reg(0);
            Expression* y = reg(1);
            // Widening by sign keeps the unsigned order as well: 0x7FFFFFFF stays below
            // 0x80000000, which becomes 0xFFFFFFFF80000000. That is why ltu and leu can still be
            // checked on the plain 32-bit a and b.
            if (row.signExtended) {
                x = node(E::SignExtendTo64, kSize64, kPlainBits, {x});
                y = node(E::SignExtendTo64, kSize64, kPlainBits, {y});
            }
            // One-operand rows must not be given y, even though it has been made by now.
            Expression* value = row.operands == 2
                                    ? node(row.type, kSize32, row.valueType, {x, y}, {row.i0, row.i1, row.i2})
                                    : node(row.type, kSize32, row.valueType, {x}, {row.i0, row.i1, row.i2});
            // Each row of the block needs a field of its own, or a later definition would replace
            // an earlier result. Row 27 goes to kResult + 27, row 28 to field 168 and row 39 to
            // field 179.
            expressionBuilder.setRegDef(fieldOf(i - first), value);
        }
        // All definitions have to be in place before this call, and the slots hold results only
        // after it.
        generateAndRun(false);
        for (size_t i = first; i < end; ++i)
            EXPECT_EQ(kRows[i].expected(a, b, kRows[i]), block_.slot(fieldOf(i - first)))
                << kRows[i].name << " a=0x" << std::hex << a << " b=0x" << b;
    }

    // Tied to fieldOf: a larger value would send results to fields past 179.
    static constexpr size_t kRowsPerBlock = 40;
};

TEST_F(IntegerRunTest, EveryClassOnEdgeOperands)
{
    for (u32 a : kEdges)
        for (u32 b : kEdges)
            runAllRows(a, b);
}

TEST_F(IntegerRunTest, ShiftCountsAtTheirEdges)
{
    // The whole table runs here, not just the shifts, with the count as operand b.
    for (u32 a : kEdges)
        for (u32 n : kCounts)
            runAllRows(a, n);
}

// Divides and remainders where x86 does not fault, and constants, on the same edges.
TEST_F(IntegerRunTest, DividesRemaindersAndConstantsOnEdgeOperands)
{
    for (u32 a : kEdges)
        for (u32 b : kEdges) {
            // The quotient 2147483648 does not fit in int32_t. Both skipped cases would also be
            // undefined in the C++ divisions that compute the expected values below. The unsigned
            // divide is skipped along with the signed one, as they share a block.
            const bool overflows = a == 0x80000000 && b == 0xFFFFFFFF;
            if (b == 0 || overflows)
                continue;
            freshBlock();
            block_.setSlot(0, a);
            block_.setSlot(1, b);
            expressionBuilder.setRegDef(kResult, node(E::Divide, kSize32, kUnsigned, {reg(0), reg(1)}));
            // Signed and unsigned results differ once the top bit is set: 0xFFFFFFFF by 0x7FFFFFFF
            // is 2 remainder 1 unsigned, but -1 by 2147483647 is 0 remainder -1 when signed.
            expressionBuilder.setRegDef(kResult + 1, node(E::Divide, kSize32, kSigned, {reg(0), reg(1)}));
            expressionBuilder.setRegDef(kResult + 2, node(E::Remainder, kSize32, kUnsigned, {reg(0), reg(1)}));
            expressionBuilder.setRegDef(kResult + 3, node(E::Remainder, kSize32, kSigned, {reg(0), reg(1)}));
            // A constant has no operands; its value travels as the immediate.
            expressionBuilder.setRegDef(kResult + 4, node(E::Constant, kSize32, kPlainBits, {}, {a}));
            generateAndRun(false);
            EXPECT_EQ(a / b, block_.slot(kResult)) << std::hex << a << " / " << b;
            EXPECT_EQ(u32(s(a) / s(b)), block_.slot(kResult + 1)) << std::hex << a << " / " << b;
            EXPECT_EQ(a % b, block_.slot(kResult + 2)) << std::hex << a << " % " << b;
            EXPECT_EQ(u32(s(a) % s(b)), block_.slot(kResult + 3)) << std::hex << a << " % " << b;
            EXPECT_EQ(a, block_.slot(kResult + 4)) << "constant";
        }
}

// A mask followed by a left shift of its value is one rotate-and-mask when nothing else reads
// the masked value; a masked value read twice keeps its own word. Run on every edge, with
// masks of low ones and of ones from a bit up, and shifts that push the run out of the word.
TEST_F(IntegerRunTest, AMaskAndTheShiftOfItsValueAreOneRotate)
{
    // With mask 0xFF and shift 31 just bit 0 of the value survives, as bit 31: a = 1 gives
    // 0x80000000 and a = 0x12345678 gives 0.
    struct Shape {
        u32 mask, shift;
    } shapes[] = {{0xFF, 2}, {0xFFFF, 16}, {0x7FFFFFFF, 1}, {0xFFFFFF00, 4}, {0xFF, 31}, {0xFFFFFFFF, 3}};
    const u32 values[] = {0, 1, 0xFFFFFFFF, 0x80000001, 0x12345678, 0xFEDCBA98};
    for (const Shape& shape : shapes)
        for (u32 a : values) {
            freshBlock();
            block_.setSlot(0, a);
            // Taken before generation, so that start and end enclose the words this block emits.
            const TargetAddress start = backEnd_.getCurrentAddress();
            // The same mask is built as two separate nodes on purpose. This one is read by the
            // shift alone and can be folded into it; the other is also stored in kResult + 2, so
            // its value must exist by itself. Sharing one node would leave no singly read mask to
            // test.
            Expression* once = node(E::AndImm, kSize32, kPlainBits, {reg(0)}, {shape.mask});
            expressionBuilder.setRegDef(kResult, node(E::ShiftLeftImm, kSize32, kPlainBits, {once}, {shape.shift}));
            Expression* twice = node(E::AndImm, kSize32, kPlainBits, {reg(0)}, {shape.mask});
            expressionBuilder.setRegDef(kResult + 1, node(E::ShiftLeftImm, kSize32, kPlainBits, {twice}, {shape.shift}));
            expressionBuilder.setRegDef(kResult + 2, twice);
            generateAndRun(false);
            const TargetAddress end = backEnd_.getCurrentAddress();
            const u32 expected = shl(a & shape.mask, shape.shift);
            EXPECT_EQ(expected, block_.slot(kResult)) << std::hex << a << " mask " << shape.mask;
            EXPECT_EQ(expected, block_.slot(kResult + 1)) << std::hex << a << " mask " << shape.mask;
            EXPECT_EQ(a & shape.mask, block_.slot(kResult + 2)) << std::hex << a << " mask " << shape.mask;
            // rldicl and rldicr: the masks that are not folded away.
            int masks = 0;
            // PowerPC instructions are four bytes each. Both tests require primary opcode 30 and
            // look at the extended opcode in the low bits, ignoring registers, shift and mask
            // fields. rldic and rldimi carry 0x8 and 0xC there and are not counted, so a mask
            // merged into one of those does not add to the total.
            for (TargetAddress at = start; at < end; at += 4)
                if ((loadBigEndianWord(at) & 0xFC000018) == 0x78000000 ||
                    (loadBigEndianWord(at) & 0xFC00001C) == 0x78000004)
                    ++masks;
            // A count of 2 would mean that the singly read mask still had an instruction of its
            // own.
            EXPECT_EQ(1, masks) << std::hex << "mask " << shape.mask << ": only the value read twice";
        }
}

// Floating compares give 0 or 1 into an integer register; an unordered pair gives 0.
TEST_F(IntegerRunTest, FloatComparesGiveTruthValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {-1.0, 0.0, 2.5, nan};
    for (double a : values)
        for (double b : values) {
            freshBlock();
            setDouble(kDouble, a);
            setDouble(kDouble + 4, b);
            // The order matches the checks below: type i defines field kResult + i.
            const E types[] = {E::FloatLessOrEqual, E::FloatLessThan, E::FloatLessOrGreater};
            for (uint32_t i = 0; i < 3; ++i)
                expressionBuilder.setRegDef(kResult + i, node(types[i], kSize32, kPlainBits,
                                                              {real(kDouble), real(kDouble + 4)}));
            generateAndRun(false);
            EXPECT_EQ(u32(a <= b), block_.slot(kResult)) << a << " <= " << b;
            EXPECT_EQ(u32(a < b), block_.slot(kResult + 1)) << a << " < " << b;
            // Written as two ordered compares because a != b is true when either side is NaN,
            // where 0 is expected.
            EXPECT_EQ(u32(a < b || a > b), block_.slot(kResult + 2)) << a << " <> " << b;
        }
}

// ---- 64-bit classes: operands and results whole ----

const u64 kWideEdges[] = {0, 1, ~u64(0), 0x7FFFFFFF, 0x80000000, 0xFFFF, 0x123456789ABCDEF0, 0x8000000000000000};
const u64 kWideCounts[] = {0, 31, 32, 33, 63};

// The zero count is split off because a 64-bit shift by 64 is undefined.
u64 rotl64(u64 v, u32 n) { return n & 63 ? (v << (n & 63)) | (v >> (64 - (n & 63))) : v; }
// Replaces each byte by the number of its set bits, at most 8, so no count spills into its
// neighbour: 0x123456789ABCDEF0 gives 0x0203040404050604.
u64 perBytePopulation(u64 v)
{
    u64 result = 0;
    for (int i = 0; i < 8; ++i)
        result |= u64(__builtin_popcountll((v >> (8 * i)) & 0xFF)) << (8 * i);
    return result;
}

// Runs the 64-bit classes together in one block and hands back their results as a list, which the
// test compares as a whole.
class WideRunTest : public NodeRunFixture {
protected:
    // field kWide := a, kWide + 2 := b.
    std::vector<u64> run(u64 a, u64 b)
    {
        freshBlock();
        block_.setSlot64(kWide, a);
        block_.setSlot64(kWide + 2, b);
        Expression* x = wide(kWide);
        Expression* y = wide(kWide + 2);
        // The order here, in fields and in the test's expected list must agree. The AndImm64 pair
        // 65, 71 is expected to rotate left by 1 and clear the top seven bits, and 0, 32 to keep
        // the low word. Combine64 puts the low word of y above that of x: x = 1 and y = 0xFFFF
        // give 0x0000FFFF00000001.
        Expression* results[] = {
            node(E::Subtract, kSize64, kPlainBits, {x, y}),
            node(E::Multiply, kSize64, kPlainBits, {x, y}),
            node(E::ShiftLeft, kSize64, kPlainBits, {x, y}),
            node(E::ShiftRight, kSize64, kUnsigned, {x, y}),
            node(E::ShiftRight, kSize64, kSigned, {x, y}),
            node(E::AndImm64, kNotSized, kPlainBits, {x}, {65, 71}),
            node(E::AndImm64, kNotSized, kPlainBits, {x}, {0, 32}),
            node(E::Combine64, kSize64, kPlainBits, {x, y}, {32, 0}),
            node(E::Parity, kNotSized, kPlainBits, {x}),
        };
        // The 64-bit fields are the even ids 92-110; the first one is free again once read.
        const uint32_t fields[] = {96, 98, 100, 102, 104, 106, 108, 110, kWide};
        // The parity result overwrites kWide, the field operand a comes from, so it is defined
        // last, after the results that also read a.
        for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
            expressionBuilder.setRegDef(fields[i], results[i]);
        generateAndRun(false);
        std::vector<u64> out;
        for (uint32_t f : fields)
            out.push_back(block_.slot64(f));
        return out;
    }
};

TEST_F(WideRunTest, EveryClassOnEdgeOperands)
{
    // Operand b doubles as the shift count, so the counts are appended to the edges; 0 occurs in
    // both lists and is simply run twice.
    std::vector<u64> second(std::begin(kWideEdges), std::end(kWideEdges));
    second.insert(second.end(), std::begin(kWideCounts), std::end(kWideCounts));
    for (u64 a : kWideEdges)
        for (u64 b : second) {
            // 64-bit shifts take seven bits of the count, as PowerPC sld does: 64 to 127 give 0,
            // or copies of the sign for the signed shift. The edge 0x123456789ABCDEF0 counts as
            // 112.
            const u32 n = u32(b & 127);
            const std::vector<u64> expected = {
                a - b,
                a * b,
                n >= 64 ? 0 : a << n,
                n >= 64 ? 0 : a >> n,
                u64(int64_t(a) >> (n >= 64 ? 63 : n)),
                rotl64(a, 1) & (~u64(0) >> 7),
                a & 0xFFFFFFFF,
                (b << 32) | (a & 0xFFFFFFFF),
                perBytePopulation(a),
            };
            // Compares all results at once; the position of the differing element in the printed
            // lists tells which class failed.
            EXPECT_EQ(expected, run(a, b)) << std::hex << "a=0x" << a << " b=0x" << b;
        }
}

} // namespace
