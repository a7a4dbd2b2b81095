// The block rule and control-word load of the x87 control handlers.
#include "irConstructor/Sx86/X87ControlSupport.h"

#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace x87 {

// Later instructions of a block were translated under the rounding mode in force at its start.
bool mustStartBlock(X86IRConstructor& c)
{
    if (c.instructionCount == 0)
        return false;
    c.endBeforeInstruction();
    return true;
}

// The node writes fprm's slot itself, where only call-outs read it: no register write of it
// follows at the block's end.
Expression* loadControlWord(X86IRConstructor& c, Expression* cw)
{
    Expression* node = makeX87ControlWord(cw);
    c.lazyState.storeRegister(REG_FPCW, node);
    return node;
}

// A stack fault is an invalid operation too.
Expression* withExceptionFlags(X86LazyState& s, Expression* word, uint32_t address)
{
    GenericExpressionInterfaceIRMkI& b = expressionBuilder;
    Expression* ie = b.makeAndImmediate(kPlainBits, s.loadRegister(REG_FPIE, 0), 1);
    Expression* de = b.makeAndImmediate(kPlainBits, s.loadRegister(REG_FPDE, 0), 1);
    Expression* kept = b.makeOr(kPlainBits, ie, b.makeShiftLeftImmediate(kPlainBits, de, 1));
    if (s.word & kWordStackFault)
        kept = b.makeOrImmediate(kPlainBits, kept, 1);
    word = makeX87StatusWord(b.makeOr(kPlainBits, word, kept), b.makeConstant(address));
    Expression* masks = b.makeNot(kPlainBits, s.loadRegister(REG_FPCW, 0));
    Expression* unmasked = b.makeAndImmediate(kPlainBits, b.makeAnd(kPlainBits, word, masks), 0x3F);
    Expression* summary = b.makeMultiplyImmediate(kPlainBits, b.makeNotEqualImmediate(kPlainBits, unmasked, 0), 0x8080);
    return b.makeOr(kPlainBits, word, summary);
}

} // namespace x87
