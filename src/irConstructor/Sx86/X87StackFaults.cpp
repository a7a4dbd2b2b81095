// The masked stack-fault answers of the substitute rows, planted at translation time.
#include "irConstructor/Sx86/X87StackFaults.h"

#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X87Constants.h"
#include "irConstructor/Sx86/X87StackModel.h"
#include "irConstructor/Sx86/X87SubstituteTables.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

constexpr uint8_t kPop = 0x80;

// What an empty operand does to each row: which stack registers it reads and how it answers.
enum class Answer {
    None,          // the routine sees empty registers itself (FXAM) or reads none
    IntoTop,       // ST(0) := indefinite
    IntoTopPush,   // ST(0) := indefinite, then the indefinite pushed (FPTAN, FSINCOS, FXTRACT),
                   // also when ST(0) is in use but the push overflows
    IntoSecond,    // ST(1) := indefinite, then the pop (FPATAN, FYL2X, FYL2XP1)
    StoreExtended, // the 80-bit indefinite to memory
    StoreInteger16,
    StoreInteger64,
    Push,          // a load: only a full stack (overflow) is a fault
};

struct RowAnswer {
    Answer answer;
    bool readsSecond; // ST(1) (for FCMOVcc ST(i)) is an operand too
    bool setsC2;      // C2 := 0, as for an operand out of the function's domain
};

RowAnswer answerOf(unsigned n)
{
    switch (n) {
    case 0: case 13: case 17:
        return {Answer::IntoTop, false, false};
    case 6: case 15:
        return {Answer::IntoTop, false, true};
    case 12: case 16:
        return {Answer::IntoTopPush, false, true};
    case 20:
        return {Answer::IntoTopPush, false, false};
    case 10: case 11:
        return {Answer::IntoTop, true, true};
    case 14:
        return {Answer::IntoTop, true, false};
    case 9: case 21: case 22:
        return {Answer::IntoSecond, true, false};
    case 18: case 28: // FSTP m80, FBSTP: the decimal indefinite has the 80-bit one's bytes
        return {Answer::StoreExtended, false, false};
    case 26:
        return {Answer::StoreInteger64, false, false};
    case 48:
        return {Answer::StoreInteger16, false, false};
    case 8: case 27: case kX87ConstantRow:
        return {Answer::Push, false, false};
    default:
        if (n >= 32 && n <= 39)
            return {Answer::IntoTop, true, false};
        return {Answer::None, false, false};
    }
}

bool inUse(const X86LazyState& s, unsigned p) { return (s.word >> (24 + (p & 7))) & 1; }

Expression* indefinite(const X86LazyState& s)
{
    return makeX87Constant(kX87IndefiniteKind, (s.word & kWordX87Extended) ? 5 : 4);
}

Expression* constant(uint32_t value) { return expressionBuilder.makeConstant(value); }

void writeIndefinite(X86LazyState& s, unsigned p)
{
    s.writeFloatRegister(REG_FP0 + 4 * (p & 7), indefinite(s), false, false);
}

// Little-endian memory words: the low word first.
void storeIndefinite(X86IRConstructor& c, Answer answer)
{
    X86LazyState& s = c.lazyState;
    const uint32_t segment = c.operandValues.currentSegment;
    Expression* address = c.operandValues.getOperandExpression(1);
    auto at = [&](uint32_t offset) {
        return offset ? expressionBuilder.makeAddImmediate(kPlainBits, address, offset) : address;
    };
    switch (answer) {
    case Answer::StoreInteger16:
        s.store(address, segment, constant(0x8000), 16);
        break;
    case Answer::StoreInteger64:
        s.store(at(0), segment, constant(0), 32);
        s.store(at(4), segment, constant(0x80000000u), 32);
        break;
    default: // the significand 0xC000000000000000, sign and exponent 0xFFFF
        s.store(at(0), segment, constant(0), 32);
        s.store(at(4), segment, constant(0xC0000000u), 32);
        s.store(at(8), segment, constant(0xFFFF), 16);
        break;
    }
}

} // namespace

bool plantX87StackFault(X86IRConstructor& c, X86Instruction& in, uint8_t b)
{
    X86LazyState& s = c.lazyState;
    const unsigned n = b & 127;
    const RowAnswer row = answerOf(n);
    if (row.answer == Answer::None)
        return false;
    const unsigned top = s.x87StackTop();
    if (row.answer == Answer::Push) {
        if (!inUse(s, top - 1))
            return false;
        // The overflowing push stores the indefinite, with C1 = 1 and the invalid flag.
        x87::push(c, c.flagManager, indefinite(s), nullptr);
        return true;
    }
    if (row.answer == Answer::IntoTopPush && inUse(s, top) && inUse(s, top - 1)) {
        // A second result pushed onto a full stack: the x87 overwrites ST(0) with the
        // indefinite as well, and the push sets C1 and the invalid flag.
        writeIndefinite(s, top);
        x87::push(c, c.flagManager, indefinite(s), nullptr);
        if (row.setsC2)
            s.storeRegister(REG_FPC2, constant(0));
        return true;
    }
    const unsigned second = n >= 32 && n <= 39 ? in.x87Index[1] : 1;
    if (inUse(s, top) && !(row.readsSecond && !inUse(s, top + second)))
        return false;
    s.word |= kWordStackFault;
    s.storeRegister(REG_FPIE, constant(1));
    switch (row.answer) {
    case Answer::IntoTop:
        writeIndefinite(s, top);
        break;
    case Answer::IntoTopPush:
        writeIndefinite(s, top);
        s.pushFloat(indefinite(s), nullptr);
        break;
    case Answer::IntoSecond:
        writeIndefinite(s, top + 1);
        x87::pop(s);
        break;
    default:
        storeIndefinite(c, row.answer);
        if (b & kPop)
            x87::pop(s);
        break;
    }
    // C1 is 0 after an underflow (first: it settles a pending compare's C0, C2 and C3).
    x87::setC1(c.flagManager, s, 0);
    if (row.setsC2)
        s.storeRegister(REG_FPC2, constant(0));
    return true;
}
