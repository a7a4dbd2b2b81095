// The front-end object and its creation.
#include "irConstructor/Sx86/X86FrontEnd.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/LazyFlagsRectifier.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

// The constructor member receives pointers to context and operations, which the class declares
// ahead of it so that they are built first. Keep that member order.
X86FrontEnd::X86FrontEnd(X86TranslationServices* services, SubjectCodeReader* reader)
    : constructor(&context, &operations, services, reader)
{
    // 0 leaves the extended-precision bit as it is, 1 sets it, and any other value is reported as
    // fatal.
    uint32_t precision = SubjectMachineStateManagerConfig::getInitialFPPrecisionSW();
    if (precision == 1)
        context.lazyFlagsWord |= kWordX87Extended;
    else if (precision != 0)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "Invalid value for initialFPPrecisionSW (%d)", int(precision));
}

SubjectExecutionState X86FrontEnd::getSubjectExecutionState(ThreadContext* thread)
{
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, thread);
    return state;
}

void X86FrontEnd::build(ThreadContext* thread, uint32_t address, BasicBlock* block, IRContext* ir,
                        X86CodeRecorder* secondRecorder)
{
    context.buildBlock(thread, block, address, ir, secondRecorder);
}

bool X86FrontEnd::isPairedRegister(uint32_t reg, bool firstHalf) const
{
    // Without extended precision no register counts as half of a pair.
    if (!(context.lazyFlagsWord & kWordX87Extended))
        return false;
    if (reg < REG_FP0 || reg >= REG_FP0 + 32)
        return false;
    // Each x87 value takes four register numbers, with its halves at offsets 0 and 2. With REG_FP0
    // at 128, register 128 is a first half, 130 a second half, and 129 neither.
    unsigned offset = (reg - REG_FP0) & 3;
    return firstHalf ? offset == 0 : offset == 2;
}

// The object comes from new and is handed to the caller, who owns it.
X86FrontEnd* createX86FrontEnd(X86TranslationServices* services, SubjectCodeReader* reader)
{
    return new X86FrontEnd(services, reader);
}

void X86FrontEnd::rectifyLazyFlags(ThreadContext* thread, uint64_t* word)
{
    LazyFlagsRectifier rectifier;
    rectifier.rectify(thread, word);
}
