// The 80-bit nodes generated and run under a register block and a thread: the inline classes
// and the call-outs, each against the SoftFloat routine of the same operation on the same
// operands, bit for bit; and values held in r3-r13 across a call-out.
#include "NodeRunSupport.h"

#include "irConstructor/Sx86/X87ExtendedConstants.h"
#include "softfloat/softfloat.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <vector>

namespace {

typedef uint64_t u64;

// Fields of the test's 64-bit values: A, B (significand, sign/exponent) and two results.
constexpr uint32_t kASig = 92, kASe = 94, kBSig = 96, kBSe = 98, kR0 = 100, kR1 = 102, kWord = 104;
// The third part of the rounding call-outs: C1, whether the result rounded up.
constexpr uint32_t kRoundedUp = 106;

floatx80 fx(u64 significand, uint16_t se) { return floatx80{significand, uint16_t(se)}; }

// Bit 15 of the second argument is the sign and the 15 bits below it are the exponent, biased by
// 0x3FFF. The significand keeps its leading one in bit 63, so kThree is 1.5 times 2^(0x4000 -
// 0x3FFF), which is 3. The two NaNs differ in bit 62, set for the quiet one and clear for the
// signalling one.
const floatx80 kOne = fx(0x8000000000000000ull, 0x3FFF), kTwo = fx(0x8000000000000000ull, 0x4000),
               kThree = fx(0xC000000000000000ull, 0x4000), kMinusOne = fx(0x8000000000000000ull, 0xBFFF),
               kZero = fx(0, 0), kMinusZero = fx(0, 0x8000), kInf = fx(0x8000000000000000ull, 0x7FFF),
               kMinusInf = fx(0x8000000000000000ull, 0xFFFF), kQuietNaN = fx(0xC000000000000000ull, 0x7FFF),
               kSignallingNaN = fx(0xA000000000000000ull, 0xFFFF), kDenormal = fx(1, 0),
               kLargest = fx(0xFFFFFFFFFFFFFFFFull, 0x7FFE), kSmallestNormal = fx(0x8000000000000000ull, 1),
               kThird = fx(0xAAAAAAAAAAAAAAABull, 0x3FFD), kPi = fx(0xC90FDAA22168C235ull, 0x4000),
               kMinusTwo = fx(0x8000000000000000ull, 0xC000);

class X87ExtendedRunTest : public NodeRunFixture {
protected:
    void SetUp() override
    {
        NodeRunFixture::SetUp();
        codeGenerationLittleEndian = 0;
        // The thread points at the very block the tests fill, so a mode or control word set
        // through block_ is also what code reaching the registers through the thread finds.
        thread_.registerBlock = reinterpret_cast<uint32_t*>(block_.bytes);
    }
    void TearDown() override
    {
        thread_.registerBlock = nullptr;
        NodeRunFixture::TearDown();
    }

    // An extended value takes two 64-bit fields, each two slots wide. The sign and exponent sit in
    // the top 16 bits of the second, with zeros below: kOne is stored as 0x8000000000000000 and
    // 0x3FFF000000000000.
    void setExtended(uint32_t sigField, floatx80 v)
    {
        block_.setSlot64(sigField, v.low);
        block_.setSlot64(sigField + 2, u64(v.high) << 48);
    }
    floatx80 extendedAt(uint32_t sigField) const
    {
        // The shift undoes the one in setExtended, so the 48 bits below the sign and exponent take
        // no part in a comparison.
        return fx(block_.slot64(sigField), uint16_t(block_.slot64(sigField + 2) >> 48));
    }

    // A lowered node: plain bits, no size, multi-result; with `parts` result parts defined into
    // kR0 and kR1.
    Expression* lowered(ExpressionType type, std::initializer_list<Expression*> operands, uint32_t parts,
                        std::initializer_list<uint32_t> immediates = {})
    {
        Expression* owner = node(type, kNotSized, kPlainBits, operands, immediates);
        owner->setFlag(NodeFlag::MultiResult);
        context_->appendLoadStore(owner);
        // Parts are numbered in this order: significand, sign/exponent, rounded up. There are
        // three fields, so parts must not exceed 3; the callers pass 0, 2 or 3.
        const uint32_t fields[3] = {kR0, kR1, kRoundedUp};
        for (uint32_t i = 0; i < parts; ++i) {
            // Each part is a 64-bit projection whose one operand is the owner. It has to be
            // attached to the owner as well as defined into its field, since the owner delivers
            // several results.
            Expression* part = static_cast<Expression*>(context_->createNode(E::ResultProjection));
            part->operands[0] = owner;
            part->operandCount = 1;
            part->resultCount = 1;
            part->sizeType = kSize64;
            setResultPart(owner, i, part);
            expressionBuilder.setRegDef(fields[i], part);
        }
        // With no parts the node's own value is the result, as in the conversions that give a
        // single word, and it goes to kWord.
        if (parts == 0)
            expressionBuilder.setRegDef(kWord, owner);
        return owner;
    }

    // As generateAndRun, with r4 the thread and a frame whose header the call-out frame may use.
    void runWithThread(bool heavy)
    {
        // The entry address is taken before the first instruction is planted, because run starts
        // there.
        const TargetAddress entry = backEnd_.getCurrentAddress();
        const Gpr r1(1), r12(12);
        // The frame is opened first, with the back chain stored at its bottom. r14 to r31 then go
        // to offsets 48 to 184 and the link register to 200, all inside the 224 bytes.
        backEnd_.emit(P::stdu(r1, -kFrame, r1));
        for (uint32_t r = 14; r < 32; ++r)
            backEnd_.emit(P::std_(Gpr(r), int32_t(48 + 8 * (r - 14)), r1));
        // A call-out overwrites the link register, so without this save the final blr would not
        // return to the caller.
        backEnd_.emit(P::mflr(Gpr(0)));
        backEnd_.emit(P::std_(Gpr(0), 200, r1));
        // r3 arrives holding the block's address. The copy in r12 is used again after the
        // generated code to store the registers back, so a call-out that lost r12 would send those
        // stores astray.
        backEnd_.emit(P::mr(r12, Gpr(3)));
        backEnd_.emit(P::li(Gpr(ppcreg::kHeldDisplacement), ppcreg::kHeldDisplacementValue));
        backEnd_.plantLoadImmediate(4, reinterpret_cast<uint64_t>(&thread_));
        // Slots 0 to 7 are loaded into r24 to r31, which is how reg(0) to reg(7) get the values a
        // test put in the block.
        for (uint32_t i = 0; i < 8; ++i)
            backEnd_.emit(P::lwz(Gpr(24 + i), int32_t(4 * i), r12));
        m().reset();
        m().bindSubjectHomes();
        generateThroughDriver(heavy);
        // The flush comes before the stores below, which copy r24 to r31 as they then stand back
        // to slots 0 to 7.
        m().flushSubjectRegisters();
        for (uint32_t i = 0; i < 8; ++i)
            backEnd_.emit(P::stw(Gpr(24 + i), int32_t(4 * i), r12));
        // Everything saved is reloaded while r1 still points at the frame; only then is r1 moved
        // back up.
        backEnd_.emit(P::ld(Gpr(0), 200, r1));
        backEnd_.emit(P::mtlr(Gpr(0)));
        for (uint32_t r = 14; r < 32; ++r)
            backEnd_.emit(P::ld(Gpr(r), int32_t(48 + 8 * (r - 14)), r1));
        backEnd_.emit(P::addi(r1, r1, kFrame));
        backEnd_.emit(P::blr());
        run(entry);
    }

    // A multiple of 16, as the stack alignment requires, and large enough for the link register's
    // doubleword at 200 to 207.
    static constexpr int32_t kFrame = 224;
    ThreadContext thread_{false};
};

// Compares bits and not values, so -0 differs from +0 and a NaN must match in sign and payload
// too.
void expectSame(floatx80 expected, floatx80 got, const char* what)
{
    EXPECT_EQ(expected.high, got.high) << what;
    EXPECT_EQ(expected.low, got.low) << what;
}

const floatx80 kArithmeticOperands[] = {kOne, kMinusOne, kThree, kThird, kPi, kDenormal, kSmallestNormal,
                                        kLargest, kInf, kMinusInf, kZero, kMinusZero, kQuietNaN};

TEST_F(X87ExtendedRunTest, CallOutsComputeAsSoftFloatInEveryRoundingMode)
{
    typedef floatx80 (*Operation)(floatx80, floatx80, int8);
    const struct {
        E type;
        Operation reference;
        const char* name;
    } operations[] = {{E::X87CallOutAdd, floatx80_add, "add"},
                      {E::X87CallOutSubtract, floatx80_sub, "sub"},
                      {E::X87CallOutMultiply, floatx80_mul, "mul"},
                      {E::X87CallOutDivide, floatx80_div, "div"}};
    // Four operations, four modes, 13 left operands and 7 right ones make 1456 runs, each with
    // newly generated code. Zero and infinity on both sides bring in the invalid cases, such as 0
    // / 0 and infinity minus infinity.
    for (const auto& op : operations)
        for (uint32_t mode = 0; mode < 4; ++mode)
            for (floatx80 a : kArithmeticOperands)
                for (floatx80 b : {kOne, kThird, kLargest, kDenormal, kMinusTwo, kInf, kZero}) {
                    freshBlock();
                    setExtended(kASig, a);
                    setExtended(kBSig, b);
                    // The same number goes to the block here and to the SoftFloat routine below,
                    // so the register's mode encoding has to agree with SoftFloat's.
                    block_.setSlot(REG_FPRM, mode);
                    lowered(op.type, {wide(kASig), wide(kASe), wide(kBSig), wide(kBSe)}, 3);
                    runWithThread(false);
                    // Cleared after the generated code has run, so that the value compared with
                    // the third part comes from the reference call alone.
                    float_rounded_up = 0;
                    expectSame(op.reference(a, b, int8(mode)), extendedAt(kR0), op.name);
                    EXPECT_EQ(uint64_t(float_rounded_up), block_.slot64(kRoundedUp)) << op.name << " C1";
                }
}

// A rounded to an integer by each rounding mode, with the flags SoftFloat raises.
TEST_F(X87ExtendedRunTest, RoundToIntegerCallOutRoundsAsSoftFloatInEveryMode)
{
    // The last three are 1.5, a tie between 1 and 2; -1.25; and 2^63 + 1, which is already an
    // integer and uses all 64 bits of the significand.
    const floatx80 operands[] = {kOne, kThird, kPi, kMinusTwo, kDenormal, kLargest, kInf, kMinusInf,
                                 kZero, kMinusZero, kQuietNaN, kSignallingNaN, fx(0xC000000000000000ull, 0x3FFF),
                                 fx(0xA000000000000000ull, 0xBFFF), fx(0x8000000000000001ull, 0x403E)};
    for (uint32_t mode = 0; mode < 4; ++mode)
        for (floatx80 a : operands) {
            freshBlock();
            setExtended(kASig, a);
            block_.setSlot(REG_FPRM, mode);
            lowered(E::X87CallOutRoundToInteger, {wide(kASig), wide(kASe)}, 3);
            // SoftFloat accumulates its flags in this one global. It is cleared before the run,
            // copied out, then cleared again before the reference call; otherwise flags from one
            // side would show up in the other.
            float_exception_flags = 0;
            runWithThread(false);
            const int8 raised = float_exception_flags;
            float_exception_flags = 0;
            expectSame(floatx80_round_to_int(a, int8(mode)), extendedAt(kR0), "frndint");
            EXPECT_EQ(float_exception_flags, raised) << "frndint flags";
        }
}

// The root of A alone, at each precision control and rounding mode; negative operands give the
// indefinite and raise invalid, as SoftFloat's routine does.
TEST_F(X87ExtendedRunTest, SquareRootCallOutComputesAsSoftFloatAtEveryPrecision)
{
    const floatx80 operands[] = {kOne, kTwo, kThree, kThird, kPi, kDenormal, kSmallestNormal, kLargest,
                                 kInf, kMinusInf, kZero, kMinusZero, kMinusOne, kQuietNaN, kSignallingNaN};
    // Precision control 1 is the reserved encoding and is left out.
    for (uint32_t precision : {0u, 2u, 3u})
        for (uint32_t mode = 0; mode < 4; ++mode)
            for (floatx80 a : operands) {
                freshBlock();
                setExtended(kASig, a);
                block_.setSlot(REG_FPRM, mode);
                // Clears bits 8 and 9 of 0x37F and puts the precision there: 0 gives 0x07F, 2
                // gives 0x27F and 3 gives 0x37F. The other control bits stay the same throughout.
                block_.setSlot(REG_FPCW, (0x37Fu & ~0x300u) | precision << 8);
                lowered(E::X87CallOutSquareRoot, {wide(kASig), wide(kASe)}, 3);
                float_exception_flags = 0;
                runWithThread(false);
                const int8 raised = float_exception_flags;
                float_exception_flags = 0;
                // The reference is handed the mode and precision as arguments, while the node has
                // only its two operand fields, so the call-out must find both settings in the
                // register block.
                const floatx80 expected = floatx80_sqrt_pc(a, int8(mode), int8(precision));
                expectSame(expected, extendedAt(kR0), "sqrt");
                EXPECT_EQ(float_exception_flags, raised) << "sqrt flags";
            }
}

// 1 - 1 is -0 rounding down and +0 otherwise.
TEST_F(X87ExtendedRunTest, OneMinusOneIsMinusZeroOnlyRoundingDown)
{
    for (uint32_t mode = 0; mode < 4; ++mode) {
        freshBlock();
        setExtended(kASig, kOne);
        setExtended(kBSig, kOne);
        block_.setSlot(REG_FPRM, mode);
        lowered(E::X87CallOutSubtract, {wide(kASig), wide(kASe), wide(kBSig), wide(kBSe)}, 3);
        runWithThread(true);
        // Mode 1 is rounding down. The two zeros differ only in the sign bit, which expectSame
        // does tell apart.
        expectSame(mode == 1 ? kMinusZero : kZero, extendedAt(kR0), "1 - 1");
    }
}

TEST_F(X87ExtendedRunTest, ConversionsOutOfExtendedFollowSoftFloatAndTheIndefinites)
{
    // These sit on the edges of the integer ranges. 0x403E is 0x3FFF + 63, giving 2^63, one more
    // than an int64 holds, while -2^63 just fits. largestInt64 is its significand halved, 2^63 -
    // 1. twoTo31 is one past the largest int32.
    const floatx80 twoTo63 = fx(0x8000000000000000ull, 0x403E), minusTwoTo63 = fx(0x8000000000000000ull, 0xC03E),
                   largestInt64 = fx(0xFFFFFFFFFFFFFFFEull, 0x403D), twoTo31 = fx(0x8000000000000000ull, 0x401E),
                   twoAndHalf = fx(0xA000000000000000ull, 0x4000);
    const floatx80 values[] = {kOne, kMinusOne, twoAndHalf, kThird, twoTo63, minusTwoTo63, largestInt64, twoTo31,
                               kInf, kMinusInf, kQuietNaN, kDenormal, kLargest, kMinusZero};
    for (uint32_t mode = 0; mode < 4; ++mode)
        for (floatx80 a : values) {
            // In the first row an infinity, a NaN or a value out of range expects the indefinite
            // without asking SoftFloat. 2^63 is above largestInt64 and takes that path; -2^63 is
            // not below itself, so it is converted and happens to give the same bits.
            const struct {
                E type;
                // Tells the two X87CallOut73 rows apart: the same node type must give a single for
                // one and a double for the other.
                uint32_t frontEndType;
                // The whole 64-bit word is compared, so the upper half counts. An int32 of -1 is
                // expected sign-extended to all ones, while a single is expected with zeros above
                // it: 1.0 is 0x000000003F800000.
                u64 expected;
            } rows[] = {
                {E::X87CallOut55, 0, u64((a.high & 0x7FFF) == 0x7FFF ||
                                                 (floatx80_lt(a, minusTwoTo63) || floatx80_lt(largestInt64, a))
                                             ? 0x8000000000000000ull
                                             : u64(floatx80_to_int64(a, int8(mode))))},
                {E::X87CallOut54, 0, u64(int64_t(floatx80_to_int32(a, int8(mode))))},
                {E::X87CallOut73, uint32_t(E::X87Op74), u64(floatx80_to_float32(a, int8(mode)))},
                {E::X87CallOut73, uint32_t(E::X87Op75), u64(floatx80_to_float64(a, int8(mode)))},
            };
            for (const auto& row : rows) {
                freshBlock();
                setExtended(kASig, a);
                block_.setSlot(REG_FPRM, mode);
                Expression* n = lowered(row.type, {wide(kASig), wide(kASe)}, 0);
                // The immediate is filled in after the node is built, which is early enough
                // because code is generated only in runWithThread.
                n->immediates[0] = row.frontEndType;
                runWithThread(false);
                EXPECT_EQ(row.expected, block_.slot64(kWord))
                    << expressionTypeName(row.type) << " of " << std::hex << a.high << ":" << a.low << " mode " << mode;
            }
        }
}

TEST_F(X87ExtendedRunTest, Int64WidensExactlyFromAnyOperandRegister)
{
    // The 64-bit significand holds any int64 exactly, INT64_MIN included with its magnitude of
    // 2^63. Nothing is rounded, so no mode is set and no third part is asked for.
    for (int64_t v : {int64_t(0), int64_t(-1), int64_t(1) << 62, INT64_MIN, INT64_MAX, int64_t(12345)}) {
        freshBlock();
        block_.setSlot64(kASig, u64(v));
        lowered(E::X87CallOut53, {wide(kASig)}, 2);
        runWithThread(false);
        expectSame(int64_to_floatx80(v), extendedAt(kR0), "int64");
    }
}

// A value computed before the call and read after it: whatever register holds it survives.
TEST_F(X87ExtendedRunTest, ValuesHeldAcrossACallOutSurvive)
{
    for (bool heavy : {false, true}) {
        freshBlock();
        setExtended(kASig, kThird);
        setExtended(kBSig, kPi);
        block_.setSlot(REG_FPRM, 0);
        Expression* held[6];
        // Six sums are built, each of a subject register and its own constant, so that a mix-up
        // between two holding registers would change a result.
        for (uint32_t i = 0; i < 6; ++i)
            held[i] = b().makeAdd(kPlainBits, reg(i), b().makeConstant(1000 + i));
        // Defined ahead of the call-out, which places the sums before it; the second set of
        // definitions, after the call-out, reads the same six nodes again.
        for (uint32_t i = 0; i < 6; ++i)
            expressionBuilder.setRegDef(kResult + i, held[i]);
        lowered(E::X87CallOutMultiply, {wide(kASig), wide(kASe), wide(kBSig), wide(kBSe)}, 3);
        for (uint32_t i = 0; i < 6; ++i)
            expressionBuilder.setRegDef(kResult + 8 + i, b().makeAdd(kPlainBits, held[i], reg(7)));
        // Copied before the run, because the run writes r24 to r31 back over slots 0 to 7.
        const uint32_t before[8] = {block_.slot(0), block_.slot(1), block_.slot(2), block_.slot(3),
                                    block_.slot(4), block_.slot(5), block_.slot(6), block_.slot(7)};
        runWithThread(heavy);
        expectSame(floatx80_mul(kThird, kPi, 0), extendedAt(kR0), "product");
        // For i = 2 the slot must hold slot 2 + 1002 + slot 7, in 32-bit arithmetic that wraps
        // just as the generated adds do.
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(before[i] + 1000 + i + before[7], block_.slot(kResult + 8 + i)) << i << " heavy " << heavy;
    }
}

TEST_F(X87ExtendedRunTest, InlineWideningsMatchSoftFloat)
{
    // Zero has no leading one to shift into bit 63 and must give all zero bits. INT32_MIN has no
    // positive counterpart in 32 bits; its magnitude 2^31 gives significand 0x8000000000000000 and
    // sign/exponent 0xC01E.
    for (int32_t v : {0, 1, -1, -2, INT32_MIN, INT32_MAX, 1000}) {
        freshBlock();
        block_.setSlot(0, uint32_t(v));
        lowered(E::X87CallOut52, {reg(0)}, 2);
        runWithThread(false);
        expectSame(int32_to_floatx80(v), extendedAt(kR0), "int32");
    }
    // Both zeros, denormals, infinities and both kinds of NaN are here beside ordinary values. The
    // pattern 1 is 2^-149, a denormal single but a normal extended value, so its significand has
    // to be shifted up and its exponent becomes 0x3F6A.
    for (uint32_t bits : {0u, 0x80000000u, 1u, 0x80000001u, 0x7F7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
                          0x7F800001u, 0x3F800000u, 0x00800000u}) {
        freshBlock();
        block_.setSlot(0, bits);
        lowered(E::X87CallOut62, {reg(0)}, 2);
        runWithThread(false);
        expectSame(float32_to_floatx80(bits), extendedAt(kR0), "single");
    }
    // The same edges for doubles, where the pattern 1 is 2^-1074 and becomes exponent 0x3BCD. The
    // operand is 64 bits wide, so it comes from a wide field and not from a subject register.
    for (u64 bits : {0ull, 0x8000000000000000ull, 1ull, 0x8000000000000001ull, 0x7FEFFFFFFFFFFFFFull,
                     0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000000000ull, 0x7FF0000000000001ull,
                     0x3FF0000000000000ull, 0x0010000000000000ull}) {
        freshBlock();
        block_.setSlot64(kASig, bits);
        lowered(E::X87CallOut63, {wide(kASig)}, 2);
        runWithThread(false);
        expectSame(float64_to_floatx80(bits), extendedAt(kR0), "double");
    }
}

// C3 C2 C0 as 4 2 1: equal 4, less 1, greater 0, unordered 7.
TEST_F(X87ExtendedRunTest, CompareGivesTheConditionBitsOfEveryRelation)
{
    const floatx80 values[] = {kOne, kMinusOne, kMinusTwo, kZero, kMinusZero, kThird, kLargest, kInf,
                               kMinusInf, kDenormal, kQuietNaN, kSignallingNaN};
    for (floatx80 a : values)
        for (floatx80 b : values) {
            freshBlock();
            setExtended(kASig, a);
            setExtended(kBSig, b);
            // Built directly and not through lowered, since the comparison gives one small word,
            // defined into a 32-bit slot.
            Expression* n = node(E::X87CallOut70, kNotSized, kPlainBits,
                                 {wide(kASig), wide(kASe), wide(kBSig), wide(kBSe)});
            expressionBuilder.setRegDef(kResult, n);
            runWithThread(false);
            // NaN is tested first because both the equal and the less comparison are false for it,
            // and it would otherwise fall through to 0. Zero against minus zero compares equal and
            // expects 4.
            const uint32_t expected = floatx80_is_nan(a) || floatx80_is_nan(b) ? 7
                                      : floatx80_eq(a, b)                      ? 4
                                      : floatx80_lt(a, b)                      ? 1
                                                                               : 0;
            EXPECT_EQ(expected, block_.slot(kResult)) << std::hex << a.high << ":" << a.low << " vs " << b.high
                                                      << ":" << b.low;
        }
}

TEST_F(X87ExtendedRunTest, AbsNegAndConstantsGiveTheirBits)
{
    for (floatx80 a : {kOne, kMinusOne, kMinusZero, kInf, kQuietNaN, kDenormal}) {
        for (E type : {E::X87CallOutAbsolute, E::X87CallOutNegate}) {
            freshBlock();
            setExtended(kASig, a);
            lowered(type, {wide(kASig), wide(kASe)}, 2);
            runWithThread(false);
            floatx80 expected = a;
            // Only the sign bit may change, for a NaN too, and the significand stays as it was.
            // Minus one, 0xBFFF, becomes 0x3FFF either way; one becomes 0xBFFF when negated.
            expected.high = type == E::X87CallOutAbsolute ? uint16_t(a.high & 0x7FFF) : uint16_t(a.high ^ 0x8000);
            expectSame(expected, extendedAt(kR0), expressionTypeName(type));
        }
    }
    for (uint32_t k = 0; k < 10; ++k) {
        freshBlock();
        // Index 8 carries the node's own value: 2^-1 here, which no row holds.
        const uint32_t own = 0x3FFEu << 16;
        // For index 8 the first immediate is 0x3FFE0008, the sign/exponent in the upper half and
        // the index in the lower; the second is the upper word of the significand. The other
        // indices pass zeros there and must give the table's row.
        lowered(E::X87CallOut71, {}, 2, {k == 8 ? own | 8 : k, k == 8 ? 0x80000000u : 0u, 0});
        runWithThread(false);
        expectSame(k == 8 ? fx(0x8000000000000000ull, 0x3FFE) : x87ConstantTable[k], extendedAt(kR0), "constant");
    }
}

} // namespace
