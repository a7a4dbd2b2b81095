// Execution handler for MOVS, CMPS, STOS, LODS and SCAS. Only an instruction run on its own
// (restarted or single-stepped), or any with interpretation only, is carried out here, whole
// repetition included (one element per step under TF); elsewhere it is left to translated
// code. ECX, ESI and EDI hold the progress after every element, so a signal in the middle
// resumes with the remaining count.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/X86FlagRules.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"

namespace {

constexpr uint32_t kRepeatNotEqual = 3;

bool isStringOperand(const X86InterpreterOperand& op)
{
    return op.kind == OPERAND_STRING_SOURCE || op.kind == OPERAND_STRING_DESTINATION;
}

} // namespace

void X86Interpreter::decodeStringOp(uint8_t subOperation)
{
    // With interpretation only, nothing is left to translated code.
    if (!interpretNext && !(tag & kTagSingleStep) && !staysInterpreted() && !INTERPRET_ONLY) {
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    if (subOperation < X86I_MOVS_ELEMENT || subOperation > X86I_SCAS_ELEMENT) {
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "%s\tinvalid parameter: %d (not mov(40) or nop(1))\n",
                                         "void X86Interpreter::decodeStringOp(u8int)",
                                         int(subOperation));
        return;
    }
    const bool repeat = repeatPrefix || (tag & kTagNotInterpreted5);
    const bool compares =
        subOperation == X86I_CMPS_ELEMENT || subOperation == X86I_SCAS_ELEMENT;
    if (compares)
        compareStrings(repeat);
    else
        moveStrings(repeat);
    tag &= ~kTagNotInterpreted5;
}

void X86Interpreter::advanceStringOperand(unsigned k)
{
    if (isStringOperand(operands[k]))
        postUpdateRegister(stringIndexRegister(operands[k].kind == OPERAND_STRING_DESTINATION),
                           operands[1].size);
}

// MOVS, STOS, LODS: a store to the string destination advances EDI itself.
void X86Interpreter::moveStrings(bool repeat)
{
    uint32_t n = repeat ? readRegister(countRegister()) : 1;
    while (n != 0 && status == INTERPRETER_CONTINUE) {
        writeResult(getOperand(1, 0), 0, false);
        if (operands[1].kind == OPERAND_STRING_SOURCE)
            postUpdateRegister(stringIndexRegister(false), operands[1].size);
        --n;
        if (repeat)
            writeRegister(countRegister(), n, false);
        if (repeat && n != 0 && stepsEachElement())
            break;
    }
}

// With TF set, x86 traps after each element of a repeated string instruction, at the
// instruction itself until the last one; so does an element that hit a data breakpoint, with
// RF set in the interrupted instruction's EFLAGS.
bool X86Interpreter::stepsEachElement()
{
    if (status != INTERPRETER_CONTINUE)
        return false;
    if (watchHits != 0)
        owner->ptraceStatus->debugRegisters.resumeFlag = 1;
    else if (!(tag & kTagTrapFlag))
        return false;
    pc = origPC;
    return true;
}

// CMPS, SCAS: REPE stops at the first difference, REPNE at the first match; the flags are
// those of the last comparison, and an empty count leaves them alone.
void X86Interpreter::compareStrings(bool repeat)
{
    const unsigned size = operands[0].size;
    const uint32_t stopWhenZeroIs = repeatKind == kRepeatNotEqual ? 1 : 0;
    uint32_t n = repeat ? readRegister(countRegister()) : 1;
    if (n == 0)
        return;
    uint32_t a, b, d;
    for (;;) {
        b = getOperand(1, 0);
        a = getOperand(0, 0);
        d = a - b;
        if (repeat)
            writeRegister(countRegister(), n - 1, false);
        advanceStringOperand(1);
        advanceStringOperand(0);
        if (!repeat || n == 1 || X86FlagRules::zero(d, size) == stopWhenZeroIs ||
            status != INTERPRETER_CONTINUE || stepsEachElement())
            break;
        --n;
    }
    storeFlags(X86FlagRules::subtraction(a, b, d, size));
}
