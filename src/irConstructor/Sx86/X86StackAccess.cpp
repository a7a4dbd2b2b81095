// Stack-pointer bookkeeping for the handlers that push and pop.
#include "irConstructor/Sx86/X86StackAccess.h"

#include "irConstructor/Sx86/X86LazyState.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

X86StackAccess::X86StackAccess(X86LazyState& state)
    : state_(state), register_((state.word & kWordStack16) ? REG_SP : REG_ESP)
{
    // The block depends on the stack's size either way.
    state.maskWord &= ~kWordStack16;
    // From here on only pointer_ moves. The register keeps its old value until writeBack(), so a
    // handler that loads it between pushes still sees the value from before the instruction.
    pointer_ = state.loadRegister(register_, 0);
}

void X86StackAccess::push(Expression* value, unsigned bits)
{
    pointer_ = state_.pushStore(value, bits, pointer_);
}

Expression* X86StackAccess::pop(unsigned bits)
{
    Expression* next = nullptr;
    Expression* value = state_.popLoad(bits, pointer_, &next);
    pointer_ = next;
    return value;
}

void X86StackAccess::release(Expression* bytes)
{
    pointer_ = expressionBuilder.makeAdd(kPlainBits, pointer_, bytes);
    // SP wraps within 64 KB: 0xFFFE plus 4 is 0x10002, which the mask turns into 0x0002. ESP wraps
    // at 32 bits by itself.
    if (register_ == REG_SP)
        pointer_ = expressionBuilder.makeAndImmediate(kPlainBits, pointer_, 0xFFFF);
}

void X86StackAccess::writeBack() { state_.storeRegister(register_, pointer_); }
