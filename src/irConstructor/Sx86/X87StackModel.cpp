// The x87 stack lives in the lazy-flags word while a block is translated: TOP in bits 43-45,
// the in-use mask in bits 24-31; a push or pop builds no IR of its own.
#include "irConstructor/Sx86/X87StackModel.h"

#include "irConstructor/Sx86/X86FlagManagement.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86LazyState.h"
#include "irConstructor/common/ExpressionType.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace x87 {

namespace {
// p must already be 0 to 7, as freeRegister ensures by masking: a larger one would reach bits
// outside the eight-bit mask.
constexpr uint64_t inUseBit(unsigned p) { return 1ull << (24 + p); }
constexpr uint64_t exactBit(unsigned p) { return 1ull << (8 + p); }
} // namespace

uint32_t valueType(const X86LazyState& state)
{
    return (state.word & kWordX87Extended) ? kExtendedFloat : kDoubleFloat;
}

void freeRegister(X86LazyState& state, unsigned p)
{
    // The exact-integer mark goes together with the in-use bit, because it describes the value
    // being dropped.
    state.word &= ~(inUseBit(p & 7) | exactBit(p & 7));
}

void moveTop(X86LazyState& state, int delta)
{
    // A delta of -1 becomes a large unsigned number, and the mask wraps it correctly: top 0 moves
    // to 7.
    unsigned top = (state.x87StackTop() + unsigned(delta)) & 7;
    state.word = (state.word & ~(7ull << kWordTopShift)) | (uint64_t(top) << kWordTopShift);
}

void pop(X86LazyState& state)
{
    unsigned top = state.x87StackTop();
    // The test must come before freeRegister, which clears the very bit it reads. An empty
    // register is still popped.
    if (!(state.word & inUseBit(top)))
        state.word |= kWordStackFault;
    freeRegister(state, top);
    moveTop(state, 1);
}

void setC1(X86FlagManagement* flags, X86LazyState& state, uint32_t value)
{
    Expression* c1 = expressionBuilder.makeConstant(value);
    // Without a flag manager the constant goes straight to the C1 slot.
    if (flags)
        flags->setX87C1(c1);
    else
        state.storeRegister(REG_FPC1, c1);
    // Cleared so that a C1 store still pending cannot replace the value just set.
    state.word &= ~kWordStoreC1;
}

void push(X86IRConstructor& c, X86FlagManagement* flags, Expression* value, Expression* integerImage)
{
    bool fits = c.lazyState.pushFloat(value, integerImage);
    setC1(flags, c.lazyState, fits ? 0 : 1);
    // The invalid flag is only ever set here: a push that fits leaves an earlier one standing,
    // since x87 exception flags are sticky.
    if (!fits)
        c.lazyState.storeRegister(REG_FPIE, expressionBuilder.makeConstant(1));
}

} // namespace x87
