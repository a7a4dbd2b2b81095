/*
 * Answers by handing X86Decoder::lockAllowed a made-up instruction that carries just the two ids
 * and whether each of the first two operands is memory or a register.
 */
#include "interpreter/Sx86/InterpreterLockRule.h"

#include "irConstructor/Sx86/X86Decoder.h"
#include "irConstructor/Sx86/X86Instruction.h"

bool interpreterLockAllowed(uint8_t instructionId, uint8_t subOperation, bool operand0IsMemory,
                            bool operand1IsMemory)
{
    X86Instruction in{};
    in.instructionId = instructionId;
    in.subOperation = subOperation;
    in.operands[0].kind = operand0IsMemory ? X86O_MEMORY : X86O_REGISTER;
    in.operands[1].kind = operand1IsMemory ? X86O_MEMORY : X86O_REGISTER;
    return X86Decoder::lockAllowed(in);
}
