// Operand slots, signal deferral and value classes of the x87 substitutes.
#include "irConstructor/Sx86/X87SubstituteSupport.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

namespace x87sub {

namespace {
// Reads and writes a substitute's operands in the thread's register slots, brackets its run so
// that signals wait, and sorts 80-bit values by exponent field and significand. A routine that
// calls beginDeferred must reach finishDeferred, which takes the subject state from the thread and
// hands it to leaveTranslator.
constexpr uint64_t kInfinitySignificand = 0x8000000000000000ull;
} // namespace

uint32_t slot(ThreadContext* t, BasicBlock* block, uint32_t reg)
{
    return X86DataManagement::getRegister(t, block, RegisterID(reg), 0);
}

void setSlot(ThreadContext* t, uint32_t reg, uint32_t value)
{
    X86DataManagement::setRegister(t, RegisterID(reg), value);
}

void beginDeferred(ThreadContext* t)
{
    t->inTranslator = 1;
}

void finishDeferred(ThreadContext* t)
{
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    ExceptionMechanism::leaveTranslator(state, t);
}

bool isZero(floatx80 x) { return exponentOf(x) == 0 && x.low == 0; }
bool isDenormal(floatx80 x) { return exponentOf(x) == 0 && x.low != 0; }
bool isInfinity(floatx80 x) { return exponentOf(x) == 0x7FFF && x.low == kInfinitySignificand; }

bool isNaN(floatx80 x)
{
    return exponentOf(x) == 0x7FFF && x.low != 0 && x.low != kInfinitySignificand;
}

bool isInfinityOrNaN(floatx80 x)
{
    // Shifting out the integer bit leaves 0 for the significands 0 and 0x8000000000000000, so the
    // first test readmits the infinity while significand 0 stays out.
    return exponentOf(x) == 0x7FFF && (x.low == kInfinitySignificand || (x.low << 1) != 0);
}

} // namespace x87sub
