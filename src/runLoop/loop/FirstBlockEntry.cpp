// The way into subject code at every (re)start of a thread's run loop. It lives with the run
// loop because it reaches the x86 interpreter, which sits beside the generic interpreter.
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/X86Interpreter.h"
#include "interpreter/common/GenericSubjectInterpreter.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "runLoop/loop/BlockCounts.h"
#include "runLoop/loop/TranslationStatistics.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/Partition.h"

BasicBlock* GenericSubjectInterpreter::interpretFirstBlock(ThreadContext* t, uint32_t address,
                                                           const CompatibilityTagSolid& stateWord)
{
    t->inTranslator = 1;
    GenericSubjectInterpreter* interpreter = t->interpreter;
    BasicBlock* block;
    // A thread single-stepped by its tracer or by its own TF runs one instruction at a time,
    // and one whose accesses are checked (AC, a short FS or GS segment, a tracer's hardware
    // breakpoints) has them checked, which only the interpreter does, however eagerly this run
    // translates. So does one whose x87 control word unmasks an exception, which only the
    // interpreter raises.
    const bool singleStepped =
        (uint64_t(stateWord) & (kTagSingleStep | kTagStaysInterpreted | kTagStepStopsAtEntry)) != 0 ||
        (t->ptraceStatus != nullptr && t->ptraceStatus->debugRegisters.armed()) ||
        x87flags::exceptionsUnmasked(t);
    if (singleStepped || interpreter->shouldInterpret()) {
        uint64_t tag = stateWord;
        BlockCounts::noteInterpreted();
        TranslationStatistics::noteInterpreterEntry();
        block = interpreter->interpretBlock(address, &tag);
        // With interpretation only, a block the interpreter hands over holds an instruction it
        // leaves to generated code: that block is translated, with one warning per run.
        static bool warned = false;
        if (INTERPRET_ONLY && !warned) {
            warned = true;
            ErrorReporterTamber::reportError(
                SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                "Interpreting only: the block at 0x%x holds an instruction the interpreter "
                "leaves to generated code; such blocks are translated\n",
                unsigned(address));
        }
    } else if (!translateAndInstallBlock(interpreter, address)) {
        // No code is mapped there: interpreting it raises the fault the program gets.
        uint64_t tag = stateWord;
        block = interpreter->interpretBlock(address, &tag);
    } else {
        block = t->cachedPartition->findOrCreateBlock(t, address, &stateWord);
    }
    ExceptionMechanism::leaveTranslatorAtBlock(block, t);
    return block;
}
