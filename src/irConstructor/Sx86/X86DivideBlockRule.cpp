/*
 * Uses the count of instructions already in the block to decide whether a divide is put off to a
 * new block.
 */
#include "irConstructor/Sx86/X86DivideBlockRule.h"

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"

bool divideEndsBlockBefore(X86IRConstructor& c)
{
    if (!FE_INT_DIVS_IN_OWN_BLOCK)
        return false;
    if (c.instructionCount != 0) {
        c.endBeforeInstruction();
        return true;
    }
    // Already first in the block; stopping after it makes it the last too.
    c.context->stop = 1;
    return false;
}
