// STAND-IN bodies: the little-endian entry runs a body that tests choose; the hot-trigger stub
// traps.
#include "runLoop/loop/GlueEntryStandIns.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

extern "C" {
extern const uint32_t heliartHotTriggerStandInTraps[];
}

__asm__(
    "\t.pushsection .text\n"
    "\t.balign 16\n"
    "\t.globl heliartHotTriggerStandInTraps\n"
    "heliartHotTriggerStandInTraps:\n"
    "\ttrap\n"
    "\ttrap\n"
    "\t.popsection\n");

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

namespace glue {

__attribute__((weak)) GlueEntryPair hotTriggerStub()
{
    return GlueEntryPair{reinterpret_cast<uint64_t>(&heliartHotTriggerStandInTraps[0]),
                         reinterpret_cast<uint64_t>(&heliartHotTriggerStandInTraps[1])};
}

}  // namespace glue
