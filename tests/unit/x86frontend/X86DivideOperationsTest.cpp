// DIV and IDIV at every size against x86's rule computed here in plain C (quotient and
// remainder, or the divide error when the divisor is 0 or the quotient does not fit), the
// choice between the short, full and substitute forms, and the multiply edges.
#include "X86BlockHarness.h"
#include "X86OperationCases.h"
#include "X86OperationRows.h"

#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <string>

namespace {

using E = ExpressionType;

// bits is the width of the divisor, the quotient and the remainder; the dividend has twice as
// many. The name selects the assembled case.
struct DivideCase {
    const char* name;
    unsigned bits;
    bool isSigned;
};

const DivideCase kDivides[] = {
    {"div8", 8, false},   {"idiv8", 8, true},   {"div16", 16, false},
    {"idiv16", 16, true}, {"div32", 32, false}, {"idiv32", 32, true},
};

// When fault is set, the other two fields carry no meaning and must not be compared.
struct Expected {
    bool fault;
    uint32_t quotient, remainder;
};

// Moves the value's sign bit to bit 63, then shifts it back arithmetically, which copies the sign
// downwards: 0x80 with 8 bits becomes -128. bits must be from 1 to 64; at 64 both shifts are by 0
// and the value passes unchanged.
int64_t signExtend(uint64_t v, unsigned bits)
{
    return int64_t(v << (64 - bits)) >> (64 - bits);
}

// x86: the dividend has twice the divisor's bits; a zero divisor or a quotient outside the
// destination raises the divide error.
Expected x86Divide(const DivideCase& d, uint64_t dividend, uint32_t divisor)
{
    uint64_t low = d.bits == 32 ? 0xFFFFFFFFull : (1ull << d.bits) - 1;
    // Bits above the operand size are dropped before the zero test, because a divisor whose low
    // part is 0 is a zero divisor to the instruction.
    divisor &= uint32_t(low);
    if (divisor == 0)
        return {true, 0, 0};
    if (!d.isSigned) {
        // The dividend must already be cut to twice the operand size, as this branch does not mask
        // it. At 8 bits, 0xFFFF / 1 gives 0xFFFF, which is above 0xFF and so a fault.
        uint64_t q = dividend / divisor;
        return {q > low, uint32_t(q & low), uint32_t(dividend % divisor)};
    }
    // 128 bits are needed because the most negative 64-bit dividend divided by -1 gives 2^63,
    // which overflows int64_t. C++ truncates towards zero and gives the remainder the dividend's
    // sign, as IDIV does: -7 / 2 is -3, remainder -1.
    __int128 n = signExtend(dividend, 2 * d.bits);
    __int128 m = signExtend(divisor, d.bits);
    __int128 q = n / m;
    // The accepted range is not symmetric: at 8 bits the limit is 128, so -128 fits and 128
    // faults.
    __int128 limit = __int128(1) << (d.bits - 1);
    return {q < -limit || q >= limit, uint32_t(uint64_t(q) & low), uint32_t(uint64_t(n % m) & low)};
}

struct DivideRun {
    bool fault;
    uint32_t quotient, remainder;
};

// Places the operands where x86 expects them: AX for 8 bits, DX:AX for 16, EDX:EAX for 32. The
// divisor must fit the operand size, since it is combined by OR with the filler in the upper half
// of EBX.
DivideRun runDivide(const DivideCase& d, uint64_t dividend, uint32_t divisor)
{
    X86BlockHarness h;
    EXPECT_TRUE(buildCase(h, d.name));
    uint32_t low = uint32_t(dividend), high = uint32_t(dividend >> 32);
    if (d.bits == 8) {
        // The upper halves hold recognisable filler, so a divide that read or overwrote more than
        // its operand would show up.
        h.eval.registers[REG_EAX] = 0xABCD0000 | (low & 0xFFFF);
    } else if (d.bits == 16) {
        h.eval.registers[REG_EAX] = 0xABCD0000 | (low & 0xFFFF);
        h.eval.registers[REG_EDX] = 0x12340000 | (low >> 16);
    } else {
        h.eval.registers[REG_EAX] = low;
        h.eval.registers[REG_EDX] = high;
    }
    h.eval.registers[REG_EBX] = 0x55550000 | divisor;
    if (d.bits == 32)
        h.eval.registers[REG_EBX] = divisor;
    // Reading the registers is what evaluates the divide, so both reads come before
    // divideByZeroSeen is looked at.
    uint32_t eax = h.reg(REG_EAX), edx = h.reg(REG_EDX);
    // A divide marks one precise point, where the state must be exact if the divide error is
    // raised.
    EXPECT_EQ(h.services.faultPoints.size(), 1u) << d.name;
    // The byte forms return the quotient in AL and the remainder in AH, and leave EDX out of it.
    if (d.bits == 8)
        return {h.eval.divideByZeroSeen, eax & 0xFF, (eax >> 8) & 0xFF};
    if (d.bits == 16) {
        EXPECT_EQ(eax >> 16, 0xABCDu) << d.name;
        EXPECT_EQ(edx >> 16, 0x1234u) << d.name;
        return {h.eval.divideByZeroSeen, eax & 0xFFFF, edx & 0xFFFF};
    }
    return {h.eval.divideByZeroSeen, eax, edx};
}

// Xorshift state, shared by all the divide sizes. It must not start at 0, because the three shifts
// would then give 0 for ever.
uint32_t seed = 0x9E3779B9u;
uint32_t nextRandom()
{
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

// Edges of every size: 0, 1, -1, the most negative value and its neighbours, and the quotients
// just inside and just outside the destination; then seeded random pairs.
TEST(X86Divides, QuotientRemainderOrDivideErrorAsX86)
{
    size_t faults = 0;
    for (const DivideCase& d : kDivides) {
        // At 8 bits half is 0x80, top is 0xFF and wideTop is 0xFFFF.
        uint64_t half = 1ull << (d.bits - 1);
        uint64_t top = d.bits == 32 ? 0xFFFFFFFFull : (1ull << d.bits) - 1;
        // The 32-bit case is separate because 1ull << 64 is undefined.
        uint64_t wideTop = d.bits == 32 ? ~0ull : (1ull << (2 * d.bits)) - 1;
        // At 8 bits, 0xFF / 2 = 127 fits both forms, while 0x100 / 2 = 128 fits DIV but faults in
        // IDIV. 0x1FF / 2 = 255 is the largest quotient of DIV, and 0xFF00 / 0xFF = 256 is just
        // outside it. The same 0xFF00 / 0xFF is -256 / -1 to IDIV, which faults as well.
        std::vector<std::pair<uint64_t, uint32_t>> inputs = {
            {100, 7}, {100, 0}, {0, 0}, {wideTop, 1}, {wideTop, uint32_t(top)},
            {half << d.bits, uint32_t(top)},            // most negative by -1
            {half << d.bits, 1},                         // most negative by 1
            {(half - 1) << d.bits, uint32_t(top)},
            {(wideTop << (d.bits - 1)) & wideTop, 2},    // -2^(2n-1)... / 2
            {half * 2 - 1, 2}, {half * 2, 2}, {top * 2 + 1, 2}, {top << d.bits, uint32_t(top)},
            {(top << d.bits) | top, uint32_t(top)}, {((top << d.bits) | top) - top, uint32_t(half)},
            {half * top, uint32_t(top)}, {half * top, uint32_t(half)}, {wideTop - 6, 2},
        };
        for (int i = 0; i < 60; ++i) {
            uint64_t n = ((uint64_t(nextRandom()) << 32) | nextRandom()) & wideTop;
            uint32_t m = nextRandom() & uint32_t(top);
            // A random dividend of full width mostly overflows the quotient. Shifting every second
            // one right by 0 to 2 * bits - 1 places yields more pairs whose results can be
            // compared.
            if (i & 1)
                n >>= (nextRandom() % (2 * d.bits)); // small dividends too
            inputs.push_back({n, m});
        }
        for (const auto& in : inputs) {
            Expected want = x86Divide(d, in.first, in.second);
            DivideRun got = runDivide(d, in.first, in.second);
            EXPECT_EQ(got.fault, want.fault)
                << d.name << " " << std::hex << in.first << " / " << in.second;
            // After a divide error there is no result to compare, so the registers are left
            // unchecked.
            if (want.fault) {
                ++faults;
                continue;
            }
            EXPECT_EQ(got.quotient, want.quotient) << d.name << " " << std::hex << in.first << " / " << in.second;
            EXPECT_EQ(got.remainder, want.remainder) << d.name << " " << std::hex << in.first << " / " << in.second;
        }
    }
    // Guards the test itself: if the inputs stopped reaching the divide error, the comparisons of
    // fault would prove little.
    EXPECT_GT(faults, 30u);
}

// Walks the whole node pool, unlike the harness's countNodes, which sees the memory-order list
// alone.
size_t countInBlock(X86BlockHarness& h, E type)
{
    size_t n = 0;
    h.ir->nodePool.forEachNode([&](AbstractOperation* node) {
        if (node->is(type))
            ++n;
    });
    return n;
}

// full says whether the block must contain the X86Divide node, which takes EDX:EAX as its
// dividend.
struct ShortRow {
    const char* name;
    uint32_t eax, divisor;
    bool full;
    bool fault;
    uint32_t quotient, remainder;
};

// XOR EDX,EDX and CDQ let the divide skip EDX; a constant EAX that is not above 0 does not.
TEST(X86Divides, ShortFormsFollowWhatTheBlockKnowsOfEdx)
{
    // In the last row the block sets EAX itself, so the 0 given here is not used. The dividend
    // 4294967291 / 2 gives 0x7FFFFFFD, remainder 1; a short signed divide would take it as -5 and
    // give -2.
    const ShortRow rows[] = {
        {"div32_short", 100, 7, false, false, 14, 2},
        {"div32_short", 0xFFFFFFFF, 0, false, true, 0, 0},
        {"idiv32_short", uint32_t(-7), 2, false, false, uint32_t(-3), uint32_t(-1)},
        {"idiv32_short", 0x80000000, 0xFFFFFFFF, false, true, 0, 0},
        {"idiv32_short", 0x80000000, 1, false, false, 0x80000000, 0},
        {"idiv32_short", 5, 0xFFFFFFFF, false, false, uint32_t(-5), 0},
        // EDX:EAX = 0:0xFFFFFFFB is positive.
        {"idiv32_negative_constant", 0, 2, true, false, 0x7FFFFFFD, 1},
    };
    for (const ShortRow& row : rows) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name));
        h.eval.registers[REG_EAX] = row.eax;
        // Junk that the block's own write to EDX must replace; were it to reach a dividend, the
        // results would be wrong.
        h.eval.registers[REG_EDX] = 0xDEAD;
        h.eval.registers[REG_EBX] = row.divisor;
        uint32_t eax = h.reg(REG_EAX), edx = h.reg(REG_EDX);
        EXPECT_EQ(countInBlock(h, E::X86Divide), row.full ? 1u : 0u) << row.name;
        EXPECT_EQ(h.eval.divideByZeroSeen, row.fault) << row.name << " " << std::hex << row.eax;
        if (row.fault)
            continue;
        EXPECT_EQ(eax, row.quotient) << row.name << " " << std::hex << row.eax;
        EXPECT_EQ(edx, row.remainder) << row.name << " " << std::hex << row.eax;
    }
}

// The quotient is held in the block's memory order at every precise level: a divide raises #DE
// even when nothing reads its result, so it never goes as dead code.
TEST(X86Divides, QuotientIsInMemoryOrderAtEveryPreciseLevel)
{
    // The full 32-bit divide makes one node with two results, so its quotient is a projection of
    // that node; the other forms have a Divide node for the quotient.
    const struct {
        const char* name;
        E quotientType;
    } rows[] = {{"div8", E::Divide}, {"idiv16", E::Divide}, {"div32_short", E::Divide}, {"div32", E::ResultProjection}};
    for (const auto& row : rows) {
        for (bool precise : {false, true}) {
            X86BlockHarness h;
            // A global that the build reads, so it is set before buildCase and returned to 0
            // straight after it.
            translationSettings.preciseDivide64 = precise;
            ASSERT_TRUE(buildCase(h, row.name));
            translationSettings.preciseDivide64 = 0;
            EXPECT_EQ(h.countNodes(row.quotientType), 1u) << row.name << " precise " << precise;
        }
    }
}

TEST(X86Divides, AamOfZeroDividesByZero)
{
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "aam_zero"));
    h.eval.registers[REG_EAX] = 0x1234;
    // The value is not needed: the read evaluates the divide and so sets divideByZeroSeen.
    h.reg(REG_EAX);
    EXPECT_TRUE(h.eval.divideByZeroSeen);
    EXPECT_EQ(h.services.faultPoints.size(), 1u);
}

TEST(X86Divides, OwnBlockEndsBeforeAFullDivideThatIsNotFirst)
{
    X86BlockHarness fourth;
    // Set after the harness is constructed, because its constructor calls
    // setFrontEndDefaultSwitchValues, and before the build. Each harness in this test needs it set
    // again for that reason.
    FE_INT_DIVS_IN_OWN_BLOCK = true;
    ASSERT_TRUE(buildCase(fourth, "div32_fourth"));
    EXPECT_EQ(countInBlock(fourth, E::X86Divide), 0u);
    // Three instructions of 2, 3 and 2 bytes, then the divide: the block continues there.
    EXPECT_EQ(fourth.context->nextAddress, kCaseStart + 7);

    X86BlockHarness first;
    FE_INT_DIVS_IN_OWN_BLOCK = true;
    ASSERT_TRUE(buildCase(first, "div32_then_add"));
    EXPECT_EQ(countInBlock(first, E::X86Divide), 1u);
    EXPECT_EQ(first.constructor->instructionCount, 1u);
    first.eval.registers[REG_EAX] = 10;
    first.eval.registers[REG_EDX] = 0;
    first.eval.registers[REG_EBX] = 3;
    // 10 / 3 leaves 3 in EAX; had the ADD been built into the block, it would have changed the
    // value.
    EXPECT_EQ(first.reg(REG_EAX), 3u); // the ADD is not in this block

    X86BlockHarness shortForm;
    FE_INT_DIVS_IN_OWN_BLOCK = true;
    ASSERT_TRUE(buildCase(shortForm, "div32_short"));
    // The short form is split off too: the XOR ends one block and the divide starts the next.
    EXPECT_EQ(shortForm.context->nextAddress, kCaseStart + 2); // after XOR EDX, EDX
}

TEST(X86Divides, SubstitutesTakeTheDivisorInTemp1)
{
    using Substitute = void (*)(ThreadContext*, BasicBlock*);
    // The short IDIV has a substitute of its own. Its case starts with a one-byte CDQ, so the
    // divide, and the EIP expected for it, lies at kCaseStart + 1.
    const struct {
        const char* name;
        Substitute substitute;
    } rows[] = {
        {"div8", subst_DIV8},   {"idiv8", subst_IDIV8},   {"div16", subst_DIV16},
        {"idiv16", subst_IDIV16}, {"div32", subst_DIV32}, {"idiv32", subst_IDIV32},
        {"idiv32_short", subst_IDIV32Short},
    };
    for (const auto& row : rows) {
        X86BlockHarness h;
        FE_INT_DIVS_IN_SUBSTITUTES = true;
        ASSERT_TRUE(buildCase(h, row.name));
        EXPECT_EQ(h.ir->pendingBlockHelper, row.substitute) << row.name;
        // With a substitute the block must hold no divide node of either kind, or the division
        // would be done twice.
        EXPECT_EQ(countInBlock(h, E::X86Divide) + countInBlock(h, E::Divide), 0u) << row.name;
        h.eval.registers[REG_EBX] = 0x81;
        // 0x81 is negative as a byte and positive as a word or doubleword. IDIV8 alone therefore
        // passes it sign-extended, as 0xFFFFFF81; DIV8 passes it zero-extended.
        uint32_t want = std::string(row.name).find("idiv8") == 0 ? 0xFFFFFF81u : 0x81u;
        EXPECT_EQ(h.reg(REG_TEMP1), want) << row.name;
        // The substitute raises at the divide itself.
        EXPECT_EQ(h.reg(REG_EIP), kCaseStart + (std::string(row.name) == "idiv32_short" ? 1u : 0u)) << row.name;
    }
}

TEST(X86Multiplies, Edges)
{
    // 0xFFFF * 0xFFFF = 0xFFFE0001, split into DX = 0xFFFE and AX = 0x0001, while the upper halves
    // of EAX and EDX keep their old contents. The IMUL row reads ECX and writes EAX.
    const Row rows[] = {
        {"mul_word", "0xFFFF x 0xFFFF", {{REG_EAX, 0xABCDFFFF}, {REG_EBX, 0xFFFF}, {REG_EDX, 0x12340000}}, {},
         {{REG_EAX, 0xABCD0001}, {REG_EDX, 0x1234FFFE}}, {}, 0},
        {"imul_by_minus_one", "IMUL by -1 negates", {{REG_ECX, 7}}, {}, {{REG_EAX, uint32_t(-7)}}, {}, 0},
    };
    for (const Row& row : rows)
        check(row);
}

} // namespace
