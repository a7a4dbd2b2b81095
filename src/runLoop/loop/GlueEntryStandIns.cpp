// STAND-IN body: the little-endian entry runs a body that tests choose.
#include "runLoop/loop/GlueEntryStandIns.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

namespace standin {
BasicBlock* (*generatedCodeBody)(BasicBlock* block, ThreadContext* t) = nullptr;
}  // namespace standin

namespace {

BasicBlock* runStandInBody(BasicBlock* block, ThreadContext* t)
{
    if (standin::generatedCodeBody == nullptr)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "enterTargetCode: no generated code yet");
    return standin::generatedCodeBody(block, t);
}

}  // namespace

__attribute__((weak)) BasicBlock* enterTargetCodeLE(BasicBlock* block, ThreadContext* t)
{
    return runStandInBody(block, t);
}
