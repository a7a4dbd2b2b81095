#include "PreciseTestSupport.h"
#include "RunLoopSeam.h"

#include "codeGenerator/common/GenericRegisterManagement.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

#include <string.h>
#include <sys/mman.h>

SubjectExecutionState ScriptedServices::frontEndState;
SubjectExecutionState ScriptedServices::interpreterState;
uint64_t ScriptedServices::generatedLow = 0;
uint64_t ScriptedServices::generatedHigh = 0;
TargetInterpreter* (*ScriptedServices::makeInterpreter)(void*, size_t) = nullptr;
int ScriptedServices::skipCalls = 0;
int ScriptedServices::flushRequests = 0;
int ScriptedServices::refreshes = 0;
int ScriptedServices::flushChecks = 0;

namespace {

// Both ends belong to the range. With the reset values 0 and 0 just address 0 is inside; with
// 0x1000 and 0x1010 the address 0x1010 still is.
bool inGeneratedCode(uint64_t address)
{
    return address >= ScriptedServices::generatedLow && address <= ScriptedServices::generatedHigh;
}

SubjectExecutionState frontEnd(ThreadContext*)
{
    return ScriptedServices::frontEndState;
}

SubjectExecutionState interpreter(ThreadContext*)
{
    return ScriptedServices::interpreterState;
}

void skip(ThreadContext*, ExceptionState* context)
{
    ++ScriptedServices::skipCalls;
    // A PowerPC instruction word is 4 bytes, so a context at 0x1000 resumes at 0x1004, behind the
    // instruction that was skipped.
    context->uc_mcontext.gp_regs[32] += 4;
}

TargetInterpreter* createInterpreter(void* storage, size_t size)
{
    // Without a factory the answer is null, so a test that needs stepping has to set
    // makeInterpreter.
    return ScriptedServices::makeInterpreter != nullptr
               ? ScriptedServices::makeInterpreter(storage, size)
               : nullptr;
}

void requestFlush()
{
    ++ScriptedServices::flushRequests;
}

void refresh()
{
    ++ScriptedServices::refreshes;
}

bool flushIfRequested(ThreadContext*)
{
    // Counts the question and answers that nothing was flushed, whatever flushRequests says.
    ++ScriptedServices::flushChecks;
    return false;
}

uint32_t registerMap(uint32_t target)
{
    // Uses the code generator's own register assignment rather than a scripted one, so tests see
    // the same homes as generated code.
    return GenericRegisterManagement::subjectRegisterOfHome(TRegID(target));
}

const int kSavedSignals[] = {SIGSEGV, SIGBUS, SIGUSR1, SIGUSR2};
// Indexed directly by signal number; 65 entries make room for 1 to 64.
struct sigaction savedActions[65];
ThreadManager* savedThreadManager;
SignalManager* savedSignalManager;
ExceptionMechanism* savedMechanism;
SubjectRectificationTable* savedTable;
sigset_t savedMask;

} // namespace

void ScriptedServices::reset()
{
    frontEndState = SubjectExecutionState(0, 0);
    interpreterState = SubjectExecutionState(0, 0);
    generatedLow = generatedHigh = 0;
    makeInterpreter = nullptr;
    skipCalls = flushRequests = refreshes = flushChecks = 0;
}

PreciseMechanismServices ScriptedServices::services()
{
    // The initialisers are positional, so their order must follow the members of
    // PreciseMechanismServices. The fourth service is left null.
    return PreciseMechanismServices{inGeneratedCode, frontEnd,         interpreter,
                                    nullptr,         skip,              createInterpreter,
                                    requestFlush,    refresh,           flushIfRequested,
                                    registerMap};
}

void PreciseMechanismTest::SetUp()
{
    // With a null new set this just reads the mask; the first argument has no effect.
    sigprocmask(SIG_SETMASK, nullptr, &savedMask);
    for (int signo : kSavedSignals)
        sigaction(signo, nullptr, &savedActions[signo]);
    sigaction(INTERP_ONLY_SIGNAL, nullptr, &savedActions[INTERP_ONLY_SIGNAL]);
    savedThreadManager = threadManager;
    savedSignalManager = signalManager;
    savedMechanism = exceptionMechanism;
    savedTable = subjectRectificationTable;
    threadManager = new ThreadManager();
    signalManager = new SignalManager();
    subjectRectificationTable = nullptr;
    // Asked of the new manager, so it must follow the replacement of threadManager.
    thread_ = threadManager->getCurrentContext(true);
    ScriptedServices::reset();
    // Installed before the mechanism is constructed, so that the constructor already finds the
    // scripted services.
    preciseMechanismServices = ScriptedServices::services();
    mechanism_ = new FullyPreciseExceptionMechanism(false, thread_);
    exceptionMechanism = mechanism_;
    memoryConsistencyMode = 0;
    swapMode = SWAP_MODE_HOST_ORDER;
}

void PreciseMechanismTest::TearDown()
{
    runLoopStandInBody = nullptr;
    // Dispositions go back before the mechanism is deleted, so a handler set during the test
    // cannot run against a destroyed object.
    for (int signo : kSavedSignals)
        sigaction(signo, &savedActions[signo], nullptr);
    sigaction(INTERP_ONLY_SIGNAL, &savedActions[INTERP_ONLY_SIGNAL], nullptr);
    sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    exceptionMechanism = savedMechanism;
    delete mechanism_;
    // Deletes the table a test installed, which therefore must come from new. If none was
    // installed the pointer is null and the delete does nothing.
    delete subjectRectificationTable;
    subjectRectificationTable = savedTable;
    delete signalManager;
    delete threadManager;
    signalManager = savedSignalManager;
    threadManager = savedThreadManager;
    // This and the modes below go to fixed defaults, not to values saved in SetUp.
    preciseMechanismServices = defaultPreciseMechanismServices();
    preciseExceptionsEnabled = false;
    preciseExceptionLevel = 0;
    memoryConsistencyMode = 0;
    swapMode = SWAP_MODE_HOST_ORDER;
}

// Maps a page and unmaps it at once to learn an address that faults. A later mapping may reuse the
// address, so fetch it right before it is needed.
volatile uint32_t* PreciseMechanismTest::unmappedAddress()
{
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(page, 4096);
    return static_cast<volatile uint32_t*>(page);
}

sigset_t PreciseMechanismTest::currentMask()
{
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}
