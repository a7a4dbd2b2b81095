// The divide substitutes. x86 raises the divide error for a zero divisor and for a quotient
// that does not fit its destination (0x1000 / 1 under DIV r/m8, the most negative dividend
// by -1), before anything is written; the host is never asked to divide in either case.
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86SubjectExceptions.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

namespace {

constexpr unsigned kZeroExtend = 2;

// Where a divide finds its dividend and puts its results. The dividend is high:low with `low`
// of lowBits bits, or low alone when there is no high half.
struct DivideShape {
    RegisterID low;
    RegisterID high;
    bool hasHigh;
    unsigned lowBits;
    unsigned divisorBits; // temp1's bits that hold the divisor
    unsigned resultBits;
    RegisterID quotientTo;
    RegisterID remainderTo;
};

constexpr DivideShape kByte = {REG_AX, REG_AX, false, 16, 16, 8, REG_AL, REG_AH};
constexpr DivideShape kWord = {REG_AX, REG_DX, true, 16, 32, 16, REG_AX, REG_DX};
constexpr DivideShape kDouble = {REG_EAX, REG_EDX, true, 32, 32, 32, REG_EAX, REG_EDX};
constexpr DivideShape kDoubleShort = {REG_EAX, REG_EDX, false, 32, 32, 32, REG_EAX, REG_EDX};

uint64_t lowBitsMask(unsigned bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

int64_t signExtend(uint64_t value, unsigned bits)
{
    const uint64_t sign = 1ull << (bits - 1);
    return int64_t(((value & lowBitsMask(bits)) ^ sign) - sign);
}

struct DivideResult {
    bool raises;
    uint64_t quotient;
    uint64_t remainder;
};

DivideResult divideUnsigned(uint64_t dividend, uint64_t divisor, unsigned resultBits)
{
    if (divisor == 0)
        return {true, 0, 0};
    const uint64_t quotient = dividend / divisor;
    if (quotient > lowBitsMask(resultBits))
        return {true, 0, 0};
    return {false, quotient, dividend - quotient * divisor};
}

DivideResult divideSigned(int64_t dividend, int64_t divisor, unsigned resultBits)
{
    if (divisor == 0 || (divisor == -1 && dividend == INT64_MIN))
        return {true, 0, 0};
    const int64_t quotient = dividend / divisor; // C++ truncates toward zero, as x86 does
    const int64_t limit = int64_t(1) << (resultBits - 1);
    if (quotient < -limit || quotient >= limit)
        return {true, 0, 0};
    return {false, uint64_t(quotient), uint64_t(dividend - quotient * divisor)};
}

// Defer signals; divide; raise the divide error at the instruction if it fails; let a signal
// that arrived meanwhile in at the divide; only then write the results.
void divideSubstitute(ThreadContext* t, BasicBlock* block, const DivideShape& shape, bool isSigned)
{
    t->inTranslator = 1;
    uint64_t dividend = X86DataManagement::getRegister(t, block, shape.low, kZeroExtend) & lowBitsMask(shape.lowBits);
    unsigned dividendBits = shape.lowBits;
    if (shape.hasHigh) {
        const uint64_t high = X86DataManagement::getRegister(t, block, shape.high, kZeroExtend);
        dividend |= (high & lowBitsMask(shape.lowBits)) << shape.lowBits;
        dividendBits *= 2;
    }
    const uint64_t divisor = X86DataManagement::getRegister(t, block, REG_TEMP1, 0) & lowBitsMask(shape.divisorBits);
    const DivideResult result =
        isSigned ? divideSigned(signExtend(dividend, dividendBits), signExtend(divisor, shape.divisorBits), shape.resultBits)
                 : divideUnsigned(dividend, divisor, shape.resultBits);
    if (result.raises)
        raiseSubjectException(t, kDivideError);
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    ExceptionMechanism::leaveTranslator(state, t);
    // A raise that returned (SIGFPE ignored or blocked) leaves the registers as they were.
    if (result.raises)
        return;
    const uint64_t mask = lowBitsMask(shape.resultBits);
    X86DataManagement::setRegister(t, shape.quotientTo, uint32_t(result.quotient & mask));
    X86DataManagement::setRegister(t, shape.remainderTo, uint32_t(result.remainder & mask));
}

} // namespace

void subst_DIV8(ThreadContext* t, BasicBlock* b) { divideSubstitute(t, b, kByte, false); }
void subst_IDIV8(ThreadContext* t, BasicBlock* b) { divideSubstitute(t, b, kByte, true); }
void subst_DIV16(ThreadContext* t, BasicBlock* b) { divideSubstitute(t, b, kWord, false); }
void subst_IDIV16(ThreadContext* t, BasicBlock* b) { divideSubstitute(t, b, kWord, true); }
void subst_DIV32(ThreadContext* t, BasicBlock* b) { divideSubstitute(t, b, kDouble, false); }
void subst_IDIV32(ThreadContext* t, BasicBlock* b) { divideSubstitute(t, b, kDouble, true); }
void subst_DIV32Short(ThreadContext* t, BasicBlock* b) { divideSubstitute(t, b, kDoubleShort, false); }
void subst_IDIV32Short(ThreadContext* t, BasicBlock* b) { divideSubstitute(t, b, kDoubleShort, true); }
