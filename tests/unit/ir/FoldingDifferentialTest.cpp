// Random expression trees built through the folding builder agree with the same trees
// evaluated directly by the operations' semantics.
#include "IRTestSupport.h"

#include "irConstructor/common/FoldingHelpers.h"

#include <random>
#include <string>

using namespace folding;

namespace {

// Builds random expression trees in two ways at once, as nodes through the folding builder and as
// plain 32-bit numbers computed in C++, and checks that both give the same result. TreeGenerator
// returns each subtree as a Built, and every level combines the children's nodes with a builder
// call and their values with ordinary arithmetic. The test then evaluates the node with
// ReferenceEvaluator and compares the low 32 bits with the value. Generator and evaluator must
// hold the same register contents, which the generator's constructor arranges. All choices come
// from one seeded engine, so the order of the random draws determines the trees.
struct Built {
    // Null only for the immediate operand inside compare, which is never returned as a tree.
    Expression* node;
    uint32_t value; // the tree's value, computed without the builder
    // Tells truthValue that the node can serve as a condition directly, without a compare against
    // 0.
    bool truth;     // 0 or 1 (a compare)
    std::string text;
};

// Moves the field's sign bit up to bit 31 and shifts back arithmetically: 0x8001 with 16 bits
// gives 0xFFFF8001. bits must be 1 to 32, since 0 would shift by 32, which C++ leaves undefined.
uint32_t sextFrom(uint32_t v, uint32_t bits)
{
    uint32_t shift = 32 - bits;
    return uint32_t(int32_t(v << shift) >> shift);
}

// Every method that builds a tree keeps one rule: the returned value is what the returned node
// must evaluate to, modulo 2^32. A new operation has to supply both sides independently, because
// taking the value from the builder would hide a folding error.
class TreeGenerator {
public:
    TreeGenerator(GenericExpressionInterfaceIRMkI& b, ReferenceEvaluator& evaluator, uint32_t seed)
        : b_(b), rng_(seed)
    {
        // Register r has one shape for the whole block: its first read fixes it.
        for (uint32_t r = 0; r < 8; ++r) {
            uint32_t v = interesting();
            // Registers 6 and 7 are read as 8 and 16 bits, zero-extended. Cutting their contents
            // to that width lets leaf use values_ as the expected result without a further
            // conversion.
            if (r == 6)
                v &= 0xFF;
            if (r == 7)
                v &= 0xFFFF;
            values_[r] = v;
            // The evaluator is filled here and not kept; from now on both sides hold the same
            // eight numbers.
            evaluator.registers[r] = v;
        }
    }

    // depth limits the recursion, and one call in eight stops early with a leaf. The test is for
    // <= 0 because some callers subtract 2 and can arrive with -1. Of the 14 choices, binary gets
    // three (0, 1 and the default), and immediate forms and compares get two each.
    Built generate(int depth)
    {
        if (depth <= 0 || pick(8) == 0)
            return leaf();
        switch (pick(14)) {
        case 0:
        case 1:
            return binary(depth);
        case 2:
        case 3:
            return immediateForm(depth);
        case 4:
        case 5:
            return compare(depth);
        case 6:
            return truthCombination(depth);
        case 7:
            return unary(depth);
        case 8:
            return shiftForm(depth);
        case 9:
            return wide(depth);
        case 10:
            return swapOrParity(depth);
        case 11:
            return extraction(depth);
        case 12:
            return select(depth);
        default:
            return binary(depth);
        }
    }

private:
    // Uniform over 0 to n - 1. n must not be 0, as n - 1 would wrap to 0xFFFFFFFF. The standard
    // does not fix the algorithm of the distribution, so one seed can give different trees with
    // another standard library.
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

    uint32_t interesting()
    {
        static const uint32_t values[] = {
            0,          1,          2,          3,          4,          7,          8,
            15,         16,         31,         32,         33,         63,         64,
            0xFF,       0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF,
            0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFF8000, 0xFFFF7FFF, 0xFFFF0000, 0x0000FF00,
            0x00FFFF00, 0xFFFFFFF0, 0x000FFFFF, 0x00010001, 40000,      0xFFFF7FFE, 0x80000001};
        // One draw in three is an arbitrary 32-bit number; the rest come from the table, which
        // gathers the edges of the 8, 16 and 32-bit ranges and their neighbours.
        if (pick(3) == 0)
            return uint32_t(rng_());
        return values[pick(sizeof values / sizeof values[0])];
    }

    // Half of the draws are ordinary counts from 0 to 31. The table adds counts at and beyond 32,
    // 64 and 128, where the folded form and the direct computation must agree on out-of-range
    // shifts.
    uint32_t count()
    {
        static const uint32_t counts[] = {0, 1, 2, 3, 4, 7, 8, 15, 16, 24, 31, 32, 33, 40, 63, 64, 65, 96, 127, 128, 0xFFFFFFFF};
        if (pick(2) == 0)
            return pick(32);
        return counts[pick(sizeof counts / sizeof counts[0])];
    }

    // For operations whose low 32 bits do not depend on signedness, such as add, multiply, bitwise
    // operations and left shifts. Where the sign matters, the code draws only 0 or 1, or fixes the
    // type, and computes the value to match.
    uint32_t anyDt() { return pick(3); }

    Built leaf()
    {
        if (pick(5) < 2) {
            uint32_t v = interesting();
            return {b_.makeConstant(v), v, false, "c(" + std::to_string(v) + ")"};
        }
        uint32_t r = pick(8);
        // Indexed by register together with sizes, so a register is read with the same type and
        // size each time. Sizes 0, 1 and 2 mean 1, 2 and 4 bytes.
        static const uint32_t dts[8] = {2, 2, 2, 2, 0, 1, 1, 1};
        static const uint32_t sizes[8] = {2, 2, 2, 2, 2, 2, 0, 1};
        return {b_.readRegister(r, dts[r], sizes[r]), values_[r], false, "r" + std::to_string(r)};
    }

    Built truthValue(int depth)
    {
        Built x = generate(depth);
        if (x.truth)
            return x;
        // A value that is not already 0 or 1 becomes one through a compare with 0, on the node and
        // on the number alike.
        return {b_.makeNotEqualImmediate(2, x.node, 0), x.value != 0, true, "(" + x.text + "!=0)"};
    }

    Built binary(int depth)
    {
        Built a = generate(depth - 1);
        Built c = pick(3) == 0 ? a : generate(depth - 1); // shared operands reach the x-x rules
        uint32_t dt = anyDt();
        switch (pick(8)) {
        case 0:
            // Unsigned arithmetic wraps modulo 2^32 as the operation does: 0xFFFFFFFF + 1 gives 0
            // with no undefined behaviour.
            return {b_.makeAdd(dt, a.node, c.node), a.value + c.value, false, "(" + a.text + "+" + c.text + ")"};
        case 1:
            return {b_.makeSubtract(dt, a.node, c.node), a.value - c.value, false, "(" + a.text + "-" + c.text + ")"};
        case 2:
            return {b_.makeMultiply(dt, a.node, c.node), a.value * c.value, false, "(" + a.text + "*" + c.text + ")"};
        case 3:
            return {b_.makeAnd(dt, a.node, c.node), a.value & c.value, false, "(" + a.text + "&" + c.text + ")"};
        case 4:
            return {b_.makeOr(dt, a.node, c.node), a.value | c.value, false, "(" + a.text + "|" + c.text + ")"};
        case 5:
            return {b_.makeXor(dt, a.node, c.node), a.value ^ c.value, false, "(" + a.text + "^" + c.text + ")"};
        case 6: {
            // x + (-x + y), x + (~x + y), (x << n) + x and friends
            Built n = unary(depth - 1);
            return {b_.makeAdd(dt, a.node, n.node), a.value + n.value, false, "(" + a.text + "+" + n.text + ")"};
        }
        default: {
            // Calls immediateForm directly, so the left operand is certain to be an operation with
            // a constant. At depth 1 this still ends, because immediateForm(0) asks generate for
            // depth -1 and gets a leaf.
            Built s = immediateForm(depth - 1);
            return {b_.makeAdd(dt, s.node, a.node), s.value + a.value, false, "(" + s.text + "+" + a.text + ")"};
        }
        }
    }

    Built unary(int depth)
    {
        Built a = generate(depth - 1);
        uint32_t dt = anyDt();
        if (pick(2))
            return {b_.makeNot(dt, a.node), ~a.value, false, "~" + a.text};
        // Subtracting from 0 in unsigned arithmetic also covers 0x80000000, whose negation is
        // itself.
        return {b_.makeNegate(dt, a.node), 0 - a.value, false, "-" + a.text};
    }

    Built immediateForm(int depth)
    {
        Built a = generate(depth - 1);
        uint32_t k = interesting();
        uint32_t dt = anyDt();
        std::string t = "(" + a.text;
        std::string ks = std::to_string(k) + ")";
        switch (pick(6)) {
        case 0:
            return {b_.makeAddImmediate(dt, a.node, k), a.value + k, false, t + "+#" + ks};
        case 1:
            return {b_.makeAndImmediate(dt, a.node, k), a.value & k, false, t + "&#" + ks};
        case 2:
            return {b_.makeOrImmediate(dt, a.node, k), a.value | k, false, t + "|#" + ks};
        case 3:
            return {b_.makeXorImmediate(dt, a.node, k), a.value ^ k, false, t + "^#" + ks};
        case 4:
            return {b_.makeMultiplyImmediate(dt, a.node, k), a.value * k, false, t + "*#" + ks};
        default: {
            Built c = leaf();
            // The constant is passed as a node to the general subtract.
            return {b_.makeSubtract(dt, a.node, b_.makeConstant(k)), a.value - k, false, t + "-#" + ks};
        }
        }
    }

    Built shiftForm(int depth)
    {
        Built a = generate(depth - 1);
        uint32_t n = count();
        uint32_t dt = anyDt();
        bool byNode = pick(3) == 0;
        // One shift in three takes its count from another tree, the others from a constant.
        // Setting n from cn.value afterwards gives both forms one expected result, whatever size
        // the count has.
        Built cn = byNode ? generate(depth - 1) : Built{b_.makeConstant(n), n, false, std::to_string(n)};
        n = cn.value;
        std::string t = "(" + a.text;
        switch (pick(4)) {
        case 0:
            return {byNode ? b_.makeShiftLeft(dt, a.node, cn.node) : b_.makeShiftLeftImmediate(dt, a.node, n),
                    shiftLeft32(a.value, n), false, t + "<<" + cn.text + ")"};
        case 1:
            // The type is fixed at 1 here and at 0 in the next case, because a right shift depends
            // on signedness: 1 shifts in zeros, 0 copies the sign.
            return {byNode ? b_.makeShiftRight(1, a.node, cn.node) : b_.makeShiftRightImmediate(1, a.node, n),
                    shiftRight32(a.value, n), false, t + ">>u" + cn.text + ")"};
        case 2:
            return {byNode ? b_.makeShiftRight(0, a.node, cn.node) : b_.makeShiftRightImmediate(0, a.node, n),
                    shiftRightArithmetic32(a.value, n), false, t + ">>s" + cn.text + ")"};
        default:
            return {byNode ? b_.makeRotateLeft(dt, a.node, cn.node) : b_.makeRotateLeftImmediate(dt, a.node, n),
                    rotateLeft32(a.value, n), false, t + "rol" + cn.text + ")"};
        }
    }

    // dt 0 compares as signed, any other value as unsigned: 0xFFFFFFFF is less than 0 with dt 0
    // but not with dt 1. The other orderings derive from this one, x <= y being !less(y, x).
    static bool less(uint32_t x, uint32_t y, uint32_t dt) { return dt == 0 ? int32_t(x) < int32_t(y) : x < y; }

    Built compare(int depth)
    {
        Built a = generate(depth - 1);
        bool immediate = pick(2) == 0;
        // An immediate operand has only a value. The two cases that call makeGreaterThan and
        // makeGreaterOrEqual need a node, so they create the constant themselves before the call.
        Built c = immediate ? Built{nullptr, interesting(), false, ""} : generate(depth - 1);
        if (immediate)
            c.text = "#" + std::to_string(c.value);
        uint32_t dt = pick(2);
        uint32_t x = a.value;
        uint32_t y = c.value;
        std::string t = "(" + a.text;
        switch (pick(6)) {
        case 0:
            return {immediate ? b_.makeEqualImmediate(2, a.node, y) : b_.makeEqual(2, a.node, c.node), x == y, true, t + "==" + c.text + ")"};
        case 1:
            return {immediate ? b_.makeNotEqualImmediate(2, a.node, y) : b_.makeNotEqual(2, a.node, c.node), x != y, true, t + "!=" + c.text + ")"};
        case 2:
            return {immediate ? b_.makeLessThanImmediate(dt, a.node, y) : b_.makeLessThan(dt, a.node, c.node), less(x, y, dt), true,
                    t + "<" + std::to_string(dt) + c.text + ")"};
        case 3:
            return {immediate ? b_.makeLessOrEqualImmediate(dt, a.node, y) : b_.makeLessOrEqual(dt, a.node, c.node), !less(y, x, dt), true,
                    t + "<=" + std::to_string(dt) + c.text + ")"};
        case 4:
            if (immediate)
                c.node = b_.makeConstant(y);
            return {b_.makeGreaterThan(dt, a.node, c.node), less(y, x, dt), true, t + ">" + std::to_string(dt) + c.text + ")"};
        default:
            if (immediate)
                c.node = b_.makeConstant(y);
            return {b_.makeGreaterOrEqual(dt, a.node, c.node), !less(x, y, dt), true, t + ">=" + std::to_string(dt) + c.text + ")"};
        }
    }

    Built truthCombination(int depth)
    {
        Built a = truthValue(depth - 1);
        switch (pick(4)) {
        case 0:
            return {b_.makeLogicalNot(2, a.node), !a.value, true, "!" + a.text};
        case 1: {
            // Compares of the same two operands, so the and/or rules apply.
            Built x = generate(depth - 2);
            Built y = generate(depth - 2);
            uint32_t dt = pick(2);
            bool swapped = pick(2) == 0;
            Expression* lt = b_.makeLessThan(dt, x.node, y.node);
            // With the operands swapped, x < y and y <= x are opposites, so the or is always 1 and
            // the and always 0. Unswapped, the or reduces to x <= y and the and to x < y.
            Expression* le = swapped ? b_.makeLessOrEqual(dt, y.node, x.node) : b_.makeLessOrEqual(dt, x.node, y.node);
            bool ltv = less(x.value, y.value, dt);
            bool lev = swapped ? !less(x.value, y.value, dt) : !less(y.value, x.value, dt);
            if (pick(2))
                return {b_.makeLogicalOr(2, lt, le), ltv || lev, true, "(lt|le " + x.text + "," + y.text + ")"};
            return {b_.makeLogicalAnd(2, lt, le), ltv && lev, true, "(lt&le " + x.text + "," + y.text + ")"};
        }
        case 2: {
            Built c = truthValue(depth - 1);
            return {b_.makeLogicalAnd(2, a.node, c.node), a.value && c.value, true, "(" + a.text + "&&" + c.text + ")"};
        }
        default: {
            Built c = truthValue(depth - 1);
            return {b_.makeLogicalOr(2, a.node, c.node), a.value || c.value, true, "(" + a.text + "||" + c.text + ")"};
        }
        }
    }

    Built wide(int depth)
    {
        Built a = generate(depth - 1);
        Built c = generate(depth - 1);
        uint32_t dt = pick(2);
        std::string t = "(" + a.text + "," + c.text + ")";
        switch (pick(6)) {
        case 0:
        case 1: {
            uint32_t divisor = c.value;
            Expression* node = c.node;
            // Division by zero has no defined result, so both the number and the node are replaced
            // by 3; changing only one would make the two sides disagree.
            if (divisor == 0) {
                divisor = 3;
                node = b_.makeConstant(3);
            }
            // Signed division by -1 is written as a negation, because 0x80000000 / -1 overflows in
            // C++. The remainder below follows from the quotient in wrapping arithmetic and comes
            // to 0 for that divisor.
            uint32_t q = dt == 0 ? (divisor == 0xFFFFFFFF ? 0 - a.value : uint32_t(int32_t(a.value) / int32_t(divisor)))
                                 : a.value / divisor;
            if (pick(2))
                return {b_.makeDivide(dt, a.node, node), q, false, "div" + std::to_string(dt) + t};
            return {b_.makeRemainder(dt, a.node, node), a.value - q * divisor, false, "rem" + std::to_string(dt) + t};
        }
        case 2: {
            // The operands are widened to 64 bits first, by sign or by zero. For 0xFFFFFFFF times
            // 2 the signed product is -2 with high word 0xFFFFFFFF, while the unsigned high word
            // is 1.
            uint32_t high = dt == 0 ? uint32_t(uint64_t(int64_t(int32_t(a.value)) * int64_t(int32_t(c.value))) >> 32)
                                    : uint32_t((uint64_t(a.value) * c.value) >> 32);
            return {b_.makeMultiplyHigh(dt, a.node, c.node), high, false, "mulh" + std::to_string(dt) + t};
        }
        case 3: {
            uint32_t n = c.value;
            if (pick(2))
                return {b_.makeShiftLeftSized(dt, a.node, c.node, kSize32), shiftLeft32(a.value, n), false, "shl32" + t};
            return {b_.makeShiftRightSized(dt, a.node, c.node, kSize32),
                    dt == 0 ? shiftRightArithmetic32(a.value, n) : shiftRight32(a.value, n), false, "shr32" + t};
        }
        default: {
            // A 64-bit shift of the sign-extended value, read back as 32 bits.
            uint64_t wideValue = uint64_t(int64_t(int32_t(a.value)));
            // The 64-bit shifts take their count mod 128, so 128 acts as 0 while 64 to 127 move
            // every bit out. C++ leaves shifts by 64 or more undefined, so those counts are
            // handled apart.
            uint32_t n = c.value & 127;
            Expression* extended = b_.makeSignExtendTo64(2, a.node);
            if (pick(2))
                return {b_.makeShiftLeftSized(dt, extended, c.node, kSize64), uint32_t(n >= 64 ? 0 : wideValue << n), false, "shl64" + t};
            // An arithmetic shift by 64 or more equals one by 63, all sign bits; a logical one
            // gives 0. Bits from the sign-extended upper half reach the result: 0x80000000 shifted
            // right logically by 4 reads back as 0xF8000000.
            uint64_t shifted = dt == 0 ? uint64_t(int64_t(wideValue) >> (n > 63 ? 63 : n)) : (n >= 64 ? 0 : wideValue >> n);
            return {b_.makeShiftRightSized(dt, extended, c.node, kSize64), uint32_t(shifted), false, "shr64" + t};
        }
        }
    }

    Built swapOrParity(int depth)
    {
        Built a = generate(depth - 1);
        uint32_t v = a.value;
        switch (pick(4)) {
        case 0: {
            // 1 when the low byte has an even number of set bits, as in the x86 parity flag: 0xFF
            // gives 1 and 0x01 gives 0. Higher bits do not count.
            uint32_t parity = (__builtin_popcount(v & 0xFF) & 1) == 0;
            return {b_.makeParity(a.node), parity, true, "parity" + a.text};
        }
        case 1:
            return {b_.makeByteSwap(2, kSize32, a.node), __builtin_bswap32(v), false, "bswap32" + a.text};
        case 2: {
            // Swaps the two low bytes and drops the upper half, then sign-extends: 0x12345680
            // gives 0x8056 and finally 0xFFFF8056. The unsigned case below stops at 0x8056.
            uint32_t r = ((v << 8) & 0xFF00) | ((v >> 8) & 0xFF);
            return {b_.makeByteSwap(0, kSize16, a.node), sextFrom(r, 16), false, "bswap16s" + a.text};
        }
        default: {
            uint32_t r = ((v << 8) & 0xFF00) | ((v >> 8) & 0xFF);
            return {b_.makeByteSwap(1, kSize16, a.node), r, false, "bswap16u" + a.text};
        }
        }
    }

    Built extraction(int depth)
    {
        Built a = generate(depth - 1);
        uint32_t size = pick(3);
        uint32_t bytes = 1u << size;
        // Keeps the field inside the four bytes of the value: offsets 0 to 3 for a byte, 0 to 2
        // for a halfword, and only 0 for a word.
        uint32_t offset = pick(4 - bytes + 1);
        uint32_t dt = pick(2);
        // A full word skips the mask, since 1u << 32 is undefined. For 0x12FF8056, a halfword at
        // offset 1 is 0xFF80, which dt 0 then extends to 0xFFFFFF80.
        uint32_t field = size == 2 ? a.value : (a.value >> (8 * offset)) & ((1u << (8 * bytes)) - 1);
        uint32_t value = dt == 0 && size < 2 ? sextFrom(field, 8 * bytes) : field;
        return {b_.makeSizedExtend(a.node, dt, size, kSize32, 0, int32_t(offset)), value, false,
                "ext" + std::to_string(dt) + "s" + std::to_string(size) + "o" + std::to_string(offset) + a.text};
    }

    Built select(int depth)
    {
        Built cond = truthValue(depth - 1);
        Built a = generate(depth - 1);
        Built c = generate(depth - 1);
        // Both arms are built whichever way the condition goes, so the builder sees the complete
        // select; only the expected value picks one.
        return {b_.makeSelect(cond.node, a.node, c.node), cond.value ? a.value : c.value, false,
                "(" + cond.text + "?" + a.text + ":" + c.text + ")"};
    }

    GenericExpressionInterfaceIRMkI& b_;
    // The only state that changes while trees are built. An added or reordered draw changes every
    // later tree of the block.
    std::mt19937 rng_;
    uint32_t values_[8];
};

class FoldingDifferentialTest : public IRTest {};

TEST_F(FoldingDifferentialTest, FoldedTreesAgreeWithTheirDirectValue)
{
    const uint32_t kBlocks = 1500;
    const uint32_t kTreesPerBlock = 12;
    uint32_t mismatches = 0;
    // Stops starting new blocks after five mismatches, but finishes the current one, so a few more
    // than five can be reported.
    for (uint32_t block = 0; block < kBlocks && mismatches < 5; ++block) {
        // Nodes of the previous block must not be used after this point; evaluator, generator and
        // trees are therefore local to the loop body.
        context->releaseBlockMemory();
        context->resetForBlock();
        ReferenceEvaluator evaluator;
        // The seed depends only on the block number, so a block named in a failure can be rebuilt
        // without running those before it.
        TreeGenerator generator(builder(), evaluator, 0x5EED0000 + block);
        for (uint32_t i = 0; i < kTreesPerBlock; ++i) {
            Built tree = generator.generate(5);
            uint64_t folded = evaluator.evaluate(tree.node);
            // An unknown node type makes the evaluated number meaningless, so the test ends here
            // instead of counting a mismatch.
            ASSERT_FALSE(evaluator.unknownNodeSeen)
                << "node type " << toU32(evaluator.unknownType) << " in " << tree.text;
            // The evaluator returns 64 bits, but the expected values describe 32, so the upper
            // half is ignored.
            if (uint32_t(folded) != tree.value) {
                ++mismatches;
                ADD_FAILURE() << "block " << block << " tree " << i << ": " << tree.text << " folded to 0x"
                              << std::hex << folded << ", expected 0x" << tree.value;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
