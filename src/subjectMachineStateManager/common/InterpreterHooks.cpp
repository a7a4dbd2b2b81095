#include "subjectMachineStateManager/common/InterpreterHooks.h"

#include "utility/SpinLock.h"

namespace {

X86Interpreter* noInterpreter(ThreadContext*)
{
    return nullptr;
}

void destroyNothing(X86Interpreter*) {}

ThreadContext* itself(ThreadContext* t)
{
    return t;
}

void noBlockToInterpret(ThreadContext*) {}

} // namespace

InterpreterHooks interpreterHooks = {noInterpreter, destroyNothing, itself, noBlockToInterpret};

uint32_t interpreterLock = 0;

void releaseInterpreterLockOf(ThreadContext* t)
{
    ThreadContext* owner = interpreterHooks.lockOwnerOf(t);
    if (SpinLock::isHeldBy(&interpreterLock, owner))
        SpinLock::unlock(&interpreterLock, owner);
}
