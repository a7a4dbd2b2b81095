// Construction, sharing and destruction of a thread context; deferred-signal replay; the
// alternate host signal stack.
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/SubjectWindows.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "utility/ThreadLockHooks.h"
#include "utility/Utility.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void replayDeferredSignalsOf(ThreadContext* t) {
    t->handleSignals();
}

// Every program with thread contexts lets the locks reach them from the start: the locks sit
// on a lower floor and see a context only through their hooks.
bool installLockHooks() {
    installThreadLockAccess();
    threadLockHooks.handleSignals = replayDeferredSignalsOf;
    return true;
}

// The variable exists so that its initialiser runs the installation during static initialisation.
const bool lockHooksInstalled = installLockHooks();

}  // namespace

RunLoopResumePoint::RunLoopResumePoint(uint32_t subjectAddress)
    : subjectAddress(subjectAddress),
      stateWord(SubjectMachineStateManagerConfig::initialPrecisionStateBits()) {
    memset(&jumpContext, 0, sizeof jumpContext);
}

// Without `initialiseNow` the register block, interpreter and tables stay null and no queue
// records are reserved; inheritFrom and the destructor both accept such a context.
ThreadContext::ThreadContext(bool initialiseNow)
    : registerBlock(nullptr),
      registerBlockStorage(nullptr),
      resumePoint(uint32_t(-1)),
      originalContext(nullptr),
      unused0(0),
      cachedPartition(nullptr),
      pendingState(SubjectMachineStateManagerConfig::initialPrecisionStateBits(), 0),
      inTranslator(1),
      signalPending(0),
      useSuspendSavedMask(0),
      isSignalContext(0),
      unused1(0),
      inSyscall(0),
      hostSyscallFailed(0),
      restartSyscall(0),
      interruptStamp(0),
      marker(kMarker),
      runMaskStale(0),
      targetStackBase(0),
      targetStackSize(0),
      clearChildTid(0),
      descriptorTable(nullptr),
      ptraceStatus(nullptr),
      unused4(0),
      cloneKind(0),
      partitionRestart(0),
      lastSyscallsIndex(0),
      lastSyscallsWrapped(0),
      lastErrorsIndex(0),
      lastErrorsWrapped(0),
      aid(kAidUnassigned),
      aidWord(0),
      pageRangeTable(nullptr),
      signalActions(nullptr),
      subjectSignalStack(nullptr),
      unused5(0),
      queuedHostSignals(nullptr),
      heldLockCount(0),
      tid(0),
      interpreter(nullptr),
      exitStatus(0),
      outsideTranslatedCode(1),
      robustListHead(0) {
    // Empty masks are all-zero sets.
    memset(&forkSavedMask, 0, sizeof forkSavedMask);
    memset(&pendingSigInfo, 0, sizeof pendingSigInfo);
    memset(&subjectSignalMask, 0, sizeof subjectSignalMask);
    memset(&suspendSavedMask, 0, sizeof suspendSavedMask);
    memset(fpSegmentState, 0, sizeof fpSegmentState);
    memset(lastSyscalls, 0, sizeof lastSyscalls);
    memset(lastErrors, 0, sizeof lastErrors);
    memset(unused6, 0, sizeof unused6);
    memset(&alternateTargetStack, 0, sizeof alternateTargetStack);
    // This must follow the clearing above and the null pointers of the initialiser list, which
    // would otherwise wipe out what initialise creates.
    if (initialiseNow) {
        initialise();
    }
    pageRangeTable = neighbours::getPageRangeTable();
}

// Keeps two pointers: the raw one for free, and the aligned one that is used for access.
void ThreadContext::allocateRegisterBlock() {
    registerBlockStorage = malloc(kRegisterBlockStorageSize);
    if (registerBlockStorage == nullptr) {
        reportAllocationFailure(HELIART_REPORT_STATE());
    }
    memset(registerBlockStorage, 0, kRegisterBlockStorageSize);
    // Skips the leading bytes, then rounds up to 64. Storage at 0x1010 gives 0x1190 and then a
    // block at 0x11C0. Rounding costs at most 63 bytes, so 7928 bytes are certain to remain, and
    // the register slots must fit in them.
    uintptr_t start = reinterpret_cast<uintptr_t>(registerBlockStorage) + kRegisterBlockLeadingBytes;
    start = (start + kRegisterBlockAlignment - 1) & ~uintptr_t(kRegisterBlockAlignment - 1);
    registerBlock = reinterpret_cast<uint32_t*>(start);
}

void ThreadContext::initialise() {
    allocateRegisterBlock();
    // Records are reserved now because queueHostSignal runs in a signal handler, where it cannot
    // allocate.
    if (!queuedSignalRecords.reserve()) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "ThreadContext::initialise:Failed to allocate memory");
    }
    // The register block already exists when the interpreter receives this context, but on a first
    // initialisation the signal and descriptor tables are still null.
    interpreter = interpreterHooks.create(this);
    subjectSignalStack = new SubjectSignalStack();
    signalActions = new SubjectSignalActionTable();
    unused5 = 0;
    memset(unused6, 0, sizeof unused6);
    descriptorTable = new FileDescriptorTable();
    ptraceStatus = new PtraceStatus();
    clearChildTid = 0;
    robustListHead = 0;
    targetStackBase = 0;
    targetStackSize = 0;
}

ThreadContext::~ThreadContext() {
    // Signals deferred for a thread that is going away have no one to go to; dropping them
    // first also keeps the releases below from replaying them.
    discardQueuedHostSignals();
    if (signalActions != nullptr) {
        signalActions->release(this);
    }
    if (subjectSignalStack != nullptr) {
        subjectSignalStack->release(this);
    }
    if (descriptorTable != nullptr) {
        descriptorTable->release(this);
    }
    if (ptraceStatus != nullptr) {
        delete ptraceStatus;
    }
    // Frees the raw pointer; registerBlock points into the middle of the same allocation.
    free(registerBlockStorage);
    if (interpreter != nullptr) {
        interpreterHooks.destroy(interpreter);
    }
    // A null stack pointer means that this context never set up an alternate stack. Because of
    // this early return, releases that apply to every context belong above it.
    if (alternateTargetStack.ss_sp == nullptr) {
        return;
    }
    // Another thread's stack (after fork, a thread the child does not have) is only unmapped.
    if (tid == uint32_t(Utility::getThreadId())) {
        // The kernel must forget the stack before it is unmapped, or a later signal could be
        // delivered onto memory that is gone. sigaltstack affects only the calling thread, which
        // is why the thread id is compared first.
        stack_t disable;
        memset(&disable, 0, sizeof disable);
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
    }
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The stack starts one page into its mapping, so both guard pages are added back. With 4 KB
    // pages, 0x80000 bytes of stack unmap as 0x82000.
    char* mapping = static_cast<char*>(alternateTargetStack.ss_sp) - page;
    if (munmap(mapping, alternateTargetStack.ss_size + 2 * page) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Failed to unmap alternateTargetStack\n");
    }
}

// The parent must be a different context. The signal-action and descriptor tables become shared
// while registers and masks are copied; the resume point, access identifier, signal stack and
// deferred queue stay this context's own.
void ThreadContext::inheritFrom(const ThreadContext* parent) {
    tid = parent->tid;
    if (registerBlock == nullptr) {
        allocateRegisterBlock();
    }
    // Only the register slots are copied; the bytes before and after them in the storage keep
    // their contents.
    memcpy(registerBlock, parent->registerBlock, kRegisterSlots * sizeof(uint32_t));
    if (signalActions != nullptr) {
        // The old table is let go before its pointer is overwritten, since this context would have
        // no other way to reach it.
        signalActions->release(this);
    }
    signalActions = parent->signalActions;
    if (signalActions != nullptr) {
        signalActions->retain(this);
    }
    clearChildTid = parent->clearChildTid;
    robustListHead = parent->robustListHead;
    memcpy(fpSegmentState, parent->fpSegmentState, sizeof fpSegmentState);
    shareDescriptorTable(parent);
    targetStackBase = parent->targetStackBase;
    targetStackSize = parent->targetStackSize;
    subjectSignalMask = parent->subjectSignalMask;
    // The kernel never lets these two signals be blocked, so they must not appear in the inherited
    // mask.
    sigdelset(&subjectSignalMask, SIGKILL);
    sigdelset(&subjectSignalMask, SIGSTOP);
}

// Later descriptor changes on either side stay private. A parent without a table yields a new one,
// so the result is not null, unlike in shareDescriptorTable.
void ThreadContext::unshareDescriptorTable(const ThreadContext* parent) {
    if (descriptorTable != nullptr) {
        descriptorTable->release(this);
    }
    descriptorTable = parent->descriptorTable != nullptr
                          ? FileDescriptorTable::copyOf(parent->descriptorTable, this)
                          : new FileDescriptorTable();
}

// Both contexts then point at one table and see each other's changes. A parent without a table
// leaves this pointer null.
void ThreadContext::shareDescriptorTable(const ThreadContext* parent) {
    if (descriptorTable != nullptr) {
        descriptorTable->release(this);
    }
    descriptorTable = parent->descriptorTable;
    if (descriptorTable != nullptr) {
        descriptorTable->retain(this);
    }
}

// The jump context is left alone, so only the place to continue changes, not the point jumped to.
void ThreadContext::setResumePoint(uint32_t subjectAddress, const uint64_t* stateWord) {
    resumePoint.subjectAddress = subjectAddress;
    resumePoint.stateWord = *stateWord;
}

// Both fields must change together. The word is the identifier's window base: identifier 3 gives
// 0x300000000.
void ThreadContext::setAid(uint8_t newAid) {
    aid = newAid;
    aidWord = uint64_t(newAid) << 32;
}

void ThreadContext::restartIfInterrupted(uint32_t subjectAddress, const uint64_t* stateWord) {
    if (partitionRestart == 0) {
        return;
    }
    // The flag is cleared first because the jump does not come back here; left set, it would cause
    // another restart at the next check. The jump also skips the callers' remaining code, so they
    // must not rely on cleanup after this call.
    partitionRestart = 0;
    resumeRunLoop(&resumePoint, subjectAddress, stateWord);
}

void ThreadContext::queueHostSignal(const siginfo_t* info, const ExceptionState* state) {
    // Runs in the host signal handler: no malloc, only the thread's own mapped records.
    QueuedHostSignal* record = queuedSignalRecords.take();
    // The reserve can run out, and in that case the signal is reported and not queued.
    if (record == nullptr) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "ThreadContext::queueHostSignal:Failed to allocate memory");
        return;
    }
    // The kernel's record lives in the handler's stack frame and is gone once the handler returns,
    // so the contents are copied, not the pointer.
    memcpy(record->info, info, sizeof(siginfo_t));
    if (state != nullptr) {
        memcpy(record->state, state, sizeof(ExceptionState));
    } else {
        // Recycled records may hold an older state, so a missing one is replaced by zeros.
        memset(record->state, 0, sizeof(ExceptionState));
    }
    // Walking the links themselves makes an empty queue no special case: the first link is then
    // the head. Appending at the end keeps arrival order. The link of the new record is not
    // written here, so take must supply it as null.
    QueuedHostSignal** tail = &queuedHostSignals;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = record;
}

void ThreadContext::discardQueuedHostSignals() {
    QueuedHostSignal* record = queuedHostSignals;
    queuedHostSignals = nullptr;
    while (record != nullptr) {
        // The link is read before the record goes back to the pool, which may reuse it.
        QueuedHostSignal* next = record->next;
        queuedSignalRecords.give(record);
        record = next;
    }
}

void ThreadContext::handleSignals() {
    sigset_t all;
    sigset_t old;
    if (sigemptyset(&all) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "ThreadContext::handleSignals:Cannot empty set.");
    }
    if (sigfillset(&all) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "ThreadContext::handleSignals:Cannot fill signal.");
    }
    // Blocking comes before the queue is touched, because a host handler on this thread could
    // otherwise append to the list while it is being taken.
    if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "ThreadContext::handleSignals:Cannot Block signal.");
    }
    QueuedHostSignal* record = queuedHostSignals;
    // The whole list is detached first, so anything queued during the replay starts a new list and
    // is not handled by this loop.
    queuedHostSignals = nullptr;
    while (record != nullptr) {
        QueuedHostSignal* next = record->next;
        replayQueuedHostSignal(record->info->si_signo, record->info, record->state);
        // The replay works on pointers into the record, so it is given back only afterwards.
        queuedSignalRecords.give(record);
        record = next;
    }
    // Puts back the caller's mask instead of unblocking everything, so signals the caller had
    // blocked remain blocked. Host signals that became pending meanwhile can arrive at this point.
    if (pthread_sigmask(SIG_SETMASK, &old, nullptr) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "ThreadContext::handleSignals:Cannot UnBlock signal.");
    }
}

// Must run on the thread that owns the context, as sigaltstack applies to its caller. The mapping
// is a guard page, the stack and another guard page.
void ThreadContext::allocateAndUseAlternateTargetSignalStack() {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t length = kAlternateStackSize + 2 * page;
    // The hint already lies above the top window, whose end is 0x7F00000000, so the stack takes no
    // space from the subject.
    void* mapping = SubjectWindows::mapAboveWindows(kAlternateStackHint, length);
    if (mapping == MAP_FAILED) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Failed to allocate target signal stack\n");
    }
    char* base = static_cast<char*>(mapping);
    // Running off either end now faults instead of overwriting a neighbouring mapping. Failure is
    // only a warning, since the stack works without its guards.
    if (mprotect(base, page, PROT_NONE) != 0 ||
        mprotect(base + page + kAlternateStackSize, page, PROT_NONE) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "Failed to set red-zones on target signal stack\n");
    }
    // The destructor finds the mapping by stepping back one page from this address, so the two
    // must agree on the layout.
    alternateTargetStack.ss_sp = base + page;
    alternateTargetStack.ss_flags = 0;
    alternateTargetStack.ss_size = kAlternateStackSize;
    if (sigaltstack(&alternateTargetStack, nullptr) != 0) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "ThreadContext::allocateAndUseAlternateTargetSignalStack failed to set alt stack for "
            "new thread %d\n",
            errno);
    }
}
