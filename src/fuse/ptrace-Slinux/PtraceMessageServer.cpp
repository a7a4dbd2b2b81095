#include "fuse/ptrace-Slinux/PtraceMessageServer.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/ptrace-Slinux/HostTracing.h"
#include "fuse/ptrace-Slinux/PtraceSignalSetup.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "fuse/ptrace-Slinux/ServedAccess.h"
#include "fuse/ptrace-Slinux/ThreadGroups.h"
#include "fuse/ptrace-Slinux/UserAreaWords.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

uint32_t PtraceMessageServer::stopWaitMilliseconds = 2000;

namespace {

constexpr uint32_t kHighestSignal = 64;

uint64_t nowMilliseconds()
{
    return uint64_t(Utility::monotonicNanoseconds()) / 1000000;
}

// Spins until the thread parks in its stop; false when it did not within the limit (Linux
// answers ESRCH for a tracee that is not stopped).
bool waitForStop(PtraceStatus* status)
{
    const uint64_t start = nowMilliseconds();
    while (__atomic_load_n(&status->stopped, __ATOMIC_ACQUIRE) == 0) {
        if (nowMilliseconds() - start >= PtraceMessageServer::stopWaitMilliseconds)
            return false;
        sched_yield();
    }
    return true;
}

void answer(PtraceMessage* reply, int32_t error)
{
    reply->result = error;
    reply->errorFlag = error != 0 ? 1 : 0;
}

bool subjectWordReadable(ThreadContext* listener, uint32_t address)
{
    if (theFuse == nullptr)
        return false;
    // Both ends of the word: one that runs into an unmapped page is not readable either.
    return theFuse->validateSubjectAddress(listener, address, true, false) &&
           (address > 0xfffffffcu ||
            theFuse->validateSubjectAddress(listener, address + 3, true, false));
}

// A forced write reaches what Linux's ptrace writes: memory the program may write, and private
// mappings whatever their protection (their pages are the process's own copies). A shared
// mapping the program may not write stays unwritten. The caller holds the region lock.
bool forciblyWritable(uint32_t address)
{
    const VMArea* area = RangeMemoryManager::findArea(address);
    return area != nullptr && address >= area->effectiveStart() &&
           address < area->effectiveEnd() && (area->writable != 0 || area->shared == 0);
}

// Opens the subject page for the store when its protection forbids it; false when it was open.
bool openPageForStore(uint32_t page, uint32_t* protection)
{
    *protection = MultiRangePosixMemoryMapper::getPageProtection(page) &
                  MultiRangePosixMemoryMapper::kProtectionLowBits;
    if ((*protection & MultiRangePosixMemoryMapper::kProtectionWrite) != 0)
        return false;
    MultiRangePosixMemoryMapper::setRegionProtection(
        page, MultiRangePosixMemoryMapper::kSubjectPageSize, 1, true,
        (*protection & MultiRangePosixMemoryMapper::kProtectionExecute) != 0);
    return true;
}

void restorePageProtection(uint32_t page, uint32_t protection)
{
    MultiRangePosixMemoryMapper::setRegionProtection(
        page, MultiRangePosixMemoryMapper::kSubjectPageSize,
        (protection & MultiRangePosixMemoryMapper::kProtectionRead) != 0 ? 1 : 0,
        (protection & MultiRangePosixMemoryMapper::kProtectionWrite) != 0,
        (protection & MultiRangePosixMemoryMapper::kProtectionExecute) != 0);
}

// The tracer's data write, stored here for want of host ptrace: as Linux's, through the
// protection of read-only text (a breakpoint), which is put back at once. Translations of the
// word's pages are dropped before the store.
void storeWord(ThreadContext* listener, uint32_t address, uint32_t value, PtraceMessage* reply)
{
    if (theFuse == nullptr || address > 0xfffffffcu) {
        answer(reply, EIO);
        return;
    }
    const uint32_t pageMask = ~(MultiRangePosixMemoryMapper::kSubjectPageSize - 1);
    const uint32_t pages[2] = {address & pageMask, (address + 3) & pageMask};
    const uint32_t pageCount = pages[0] == pages[1] ? 1 : 2;
    lockSubjectRegions(listener);
    if (!forciblyWritable(address) || !forciblyWritable(address + 3)) {
        unlockSubjectRegions(listener);
        answer(reply, EIO);
        return;
    }
    uint32_t* codeLock = subjectCodeManager != nullptr ? subjectCodeManager->lockWord() : nullptr;
    if (codeLock != nullptr) {
        lockDroppingCachedPartition(codeLock, listener);
        for (uint32_t i = 0; i < pageCount; ++i)
            subjectCodeManager->noteCodeWrite(listener, i == 0 ? address : pages[i], nullptr,
                                              nullptr);
    }
    uint32_t protections[2] = {0, 0};
    bool opened[2] = {false, false};
    for (uint32_t i = 0; i < pageCount; ++i)
        opened[i] = openPageForStore(pages[i], &protections[i]);
    if (!ServedAccess::store(address, value))
        answer(reply, EIO);
    for (uint32_t i = 0; i < pageCount; ++i) {
        if (opened[i])
            restorePageProtection(pages[i], protections[i]);
    }
    if (codeLock != nullptr)
        SpinLock::unlock(codeLock, listener);
    unlockSubjectRegions(listener);
}

// Resumes the parked thread with a trace mode and a restart signal.
void restart(PtraceStatus* status, uint32_t mode, uint32_t signal)
{
    status->traceMode = mode;
    status->restartSignal = int32_t(signal);
    __atomic_store_n(&status->stopped, uint8_t(0), __ATOMIC_RELEASE);
    pthread_cond_broadcast(&status->changed);
}

void appendLocked(PtraceStatus* status, PtraceStatus::PtraceRequest* request)
{
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    pthread_mutex_lock(&status->mutex);
    status->appendRequest(request);
    pthread_mutex_unlock(&status->mutex);
    SignalManager::restoreAllSignals(&saved);
}

PtraceStatus::PtraceRequest* newRequest(uint32_t kind, int32_t hostPid, int32_t pid,
                                        int32_t stopStatus, const uint8_t* rusage)
{
    PtraceStatus::PtraceRequest* request = new PtraceStatus::PtraceRequest;
    memset(request, 0, sizeof *request);
    request->kind = kind;
    request->hostPid = hostPid;
    request->pid = pid;
    request->stopStatus = stopStatus;
    if (rusage != nullptr)
        memcpy(request->rusage, rusage, sizeof request->rusage);
    return request;
}

// A new traced thread runs in a process that the receiver traces a thread of, in a child of
// such a process (a traced fork), or in a child of the receiver's own (PTRACE_TRACEME); any
// other process that announces one would have the receiver attach to a thread of its choice.
bool mayAnnounceNewThread(PtraceStatus* status, int32_t process)
{
    const int32_t parent = hostParentOf(process);
    if (parent == int32_t(getpid()))
        return true;
    pthread_mutex_lock(&status->mutex);
    const bool traced =
        status->tracesThreadIn(process) || (parent > 0 && status->tracesThreadIn(parent));
    pthread_mutex_unlock(&status->mutex);
    return traced;
}

// A tracer waiting in its wait emulation is woken by the interrupt signal, then SIGCHLD.
void wakeTracer(int32_t tid, bool childSignal)
{
    HostSignals::sendInterruptProd(tid);
    if (childSignal)
        Utility::signalThread(tid, SIGCHLD);
}

} // namespace

void PtraceMessageServer::serve(ThreadContext* listener, const uint8_t* bytes, size_t size,
                                const PtracePeer& peer, PtraceReplySink* sink)
{
    if (bytes == nullptr || size < sizeof(PtraceMessage))
        return;  // too short to be a request: nobody can be answered
    PtraceMessage message;
    memcpy(&message, bytes, sizeof message);
    const bool report = (message.kind >= PTRACE_MSG_STOP_REPORT &&
                         message.kind <= PTRACE_MSG_EVENT_REPORT) ||
                        message.kind == PTRACE_MSG_EXIT_REPORT;
    // A dying tracee that waits for its end to be noted gets an answer whatever happens.
    const bool answered = !report || (message.kind == PTRACE_MSG_EXIT_REPORT &&
                                      message.body.args.arg1 == kPtraceEndAcknowledge);
    PtraceMessage reply;
    memset(&reply, 0, sizeof reply);
    reply.kind = PTRACE_MSG_REPLY;
    reply.senderTid = message.targetTid;
    reply.targetTid = message.senderTid;
    if (message.kind > PTRACE_MSG_EVENT_REPORT && message.kind != PTRACE_MSG_STORE_WORD &&
        message.kind != PTRACE_MSG_EXIT_REPORT && message.kind != PTRACE_MSG_GETSIGINFO &&
        message.kind != PTRACE_MSG_SETSIGINFO && message.kind != PTRACE_MSG_SET_THREAD_AREA) {
        answer(&reply, EINVAL);
        sink->reply(reply);
        return;
    }
    // The sender thread must be one of the sending process's own threads.
    if (peer.pid <= 0 || hostThreadGroupOf(message.senderTid) != peer.pid) {
        if (answered) {
            answer(&reply, ESRCH);
            sink->reply(reply);
        }
        return;
    }
    ThreadContext* target =
        threadManager != nullptr ? threadManager->findContextByTid(uint32_t(message.targetTid))
                                 : nullptr;
    PtraceStatus* status = target != nullptr ? target->ptraceStatus : nullptr;
    if (status == nullptr) {
        if (answered) {
            answer(&reply, ESRCH);
            sink->reply(reply);
        }
        return;
    }
    if (report) {
        const bool noted = serveReport(target, status, message, peer);
        if (answered) {
            answer(&reply, noted ? 0 : ESRCH);
            sink->reply(reply);
        }
        return;
    }
    if (message.kind == PTRACE_MSG_NEW_THREAD) {
        if (message.body.args.arg0 != uint32_t(peer.pid) ||
            !mayAnnounceNewThread(status, peer.pid)) {
            answer(&reply, ESRCH);
            sink->reply(reply);
            return;
        }
        appendLocked(status, newRequest(0, int32_t(message.body.args.arg0), message.senderTid, 0,
                                        nullptr));
        sink->reply(reply);
        wakeTracer(message.targetTid, false);
        return;
    }
    if (message.kind == PTRACE_MSG_ATTACH) {
        const bool sameAccount = peer.uid == 0 || (peer.uid == uint32_t(geteuid()) &&
                                                   peer.gid == uint32_t(getegid()));
        pthread_mutex_lock(&status->mutex);
        const bool free = status->tracerPid == -1;
        if (free && sameAccount)
            PtraceStops::setTracer(status, message.senderTid, peer.pid);
        pthread_mutex_unlock(&status->mutex);
        if (free && sameAccount)
            PtraceStops::becomePtraced(status, target);
        answer(&reply, free && sameAccount ? 0 : EPERM);
        sink->reply(reply);
        return;
    }
    if (status->tracerPid != message.senderTid || status->tracerProcess != peer.pid) {
        answer(&reply, ESRCH);
        sink->reply(reply);
        return;
    }
    if (message.kind == PTRACE_MSG_PREPARE_POKE) {
        preparePoke(listener, target, status, message, &reply, sink);
        return;
    }
    serveTracerRequest(listener, target, status, message, &reply);
    sink->reply(reply);
    if (message.kind == PTRACE_MSG_KILL && reply.errorFlag == 0)
        Utility::signalThread(message.targetTid, SIGKILL);
}

bool PtraceMessageServer::serveReport(ThreadContext*, PtraceStatus* status,
                                      const PtraceMessage& message, const PtracePeer& peer)
{
    if (message.kind == PTRACE_MSG_CHILD_ANNOUNCEMENT) {
        // Only a child process of this one announces itself to its parent.
        if (hostParentOf(peer.pid) != int32_t(getpid()))
            return false;
        pthread_mutex_lock(&status->mutex);
        status->eventMessage = message.senderTid;
        __atomic_store_n(&status->stopped, uint8_t(0), __ATOMIC_RELEASE);
        pthread_cond_broadcast(&status->changed);
        pthread_mutex_unlock(&status->mutex);
        return true;
    }
    // Stop reports count only about a thread that the target traces, from its own process.
    pthread_mutex_lock(&status->mutex);
    const int32_t host = status->tracedChildProcess(message.senderTid);
    pthread_mutex_unlock(&status->mutex);
    if (host == -1 || host != peer.pid)
        return false;
    if (message.kind == PTRACE_MSG_EXIT_REPORT && hostParentOf(peer.pid) == int32_t(getpid())) {
        // A host child's end comes from the host wait as well: the report only says what
        // that wait is to show in place of the host's status.
        pthread_mutex_lock(&status->mutex);
        status->noteReportedEnd(peer.pid, int32_t(message.body.args.arg0));
        pthread_mutex_unlock(&status->mutex);
        return true;
    }
    if (message.kind == PTRACE_MSG_EXIT_REPORT) {
        // The tracee's end, as the host would have reported it to a host tracer: the thread
        // leaves the traced ones and its wait result is queued.
        PtraceStatus::PtraceRequest* ended = newRequest(PtraceStatus::kRequestHostResult, host,
                                                        message.senderTid, 0, message.rusage);
        ended->waitStatus = int32_t(message.body.args.arg0);
        sigset_t saved;
        SignalManager::blockAllSignals(&saved);
        pthread_mutex_lock(&status->mutex);
        status->removeTracedChild(message.senderTid);
        status->appendRequest(ended);
        pthread_mutex_unlock(&status->mutex);
        SignalManager::restoreAllSignals(&saved);
    } else if (message.kind == PTRACE_MSG_STOP_REPORT) {
        appendLocked(status, newRequest(1, host, message.senderTid,
                                        int32_t(message.body.args.arg0), message.rusage));
    } else {
        appendLocked(status, newRequest(1, host, message.senderTid,
                                        int32_t(message.body.args.arg1), message.rusage));
        appendLocked(status, newRequest(1, -1, int32_t(message.body.args.arg0), SIGSTOP, nullptr));
    }
    wakeTracer(message.targetTid, true);
    return true;
}

void PtraceMessageServer::serveTracerRequest(ThreadContext* listener, ThreadContext* target,
                                             PtraceStatus* status, const PtraceMessage& message,
                                             PtraceMessage* reply)
{
    const uint32_t arg0 = message.body.args.arg0;
    if (message.kind == PTRACE_MSG_KILL)
        return;
    if (message.kind == PTRACE_MSG_DETACH) {
        if (arg0 > kHighestSignal) {
            answer(reply, EIO);
            return;
        }
        if (__atomic_load_n(&status->stopped, __ATOMIC_ACQUIRE) == 0) {
            // Only an attach that the tracer could not complete is undone while running.
            if (message.body.args.arg1 == kUndoAttach) {
                pthread_mutex_lock(&status->mutex);
                PtraceStops::forgetTracer(status);
                pthread_mutex_unlock(&status->mutex);
                PtraceSignalSetup::undoIfNoneTraced(target);
                return;
            }
            answer(reply, ESRCH);
            return;
        }
        // A host tracer finds the thread in a host stop for its host-level detach; without
        // host tracing the thread just runs on. The detach's signal is set before it can wake.
        pthread_mutex_lock(&status->mutex);
        PtraceStops::forgetTracer(status);
        if (hostTracing()->available())
            Utility::signalThread(message.targetTid, SIGSTOP);
        restart(status, PtraceStatus::kRunFreely, arg0);
        pthread_mutex_unlock(&status->mutex);
        PtraceSignalSetup::undoIfNoneTraced(target);
        return;
    }
    if (!waitForStop(status)) {
        answer(reply, ESRCH);
        return;
    }
    __atomic_store_n(&status->tracerSpoke, uint8_t(1), __ATOMIC_RELEASE);
    if (message.kind == PTRACE_MSG_ATTACHED)
        PtraceStops::becomePtraced(status, target);
    pthread_mutex_lock(&status->mutex);
    switch (message.kind) {
    case PTRACE_MSG_CONT:
    case PTRACE_MSG_SYSCALL:
    case PTRACE_MSG_SINGLESTEP:
        if (arg0 > kHighestSignal) {
            answer(reply, EIO);
            break;
        }
        restart(status,
                message.kind == PTRACE_MSG_CONT      ? PtraceStatus::kRunFreely
                : message.kind == PTRACE_MSG_SYSCALL ? PtraceStatus::kStopAtSyscalls
                                                     : PtraceStatus::kSingleStep,
                arg0);
        break;
    case PTRACE_MSG_ATTACHED:
        __atomic_store_n(&status->stopped, uint8_t(0), __ATOMIC_RELEASE);
        pthread_cond_broadcast(&status->changed);
        break;
    case PTRACE_MSG_PEEKUSR: {
        uint32_t value = 0;
        if (const int error = UserAreaWords::peek(status->savedUserRegs, status->debugRegisters, arg0,
                                                  &value))
            answer(reply, error);
        else
            reply->body.replyValue = value;
        break;
    }
    case PTRACE_MSG_POKEUSR:
        if (const int error =
                UserAreaWords::poke(status->savedUserRegs, status->debugRegisters, arg0,
                                    message.body.args.arg1))
            answer(reply, error);
        break;
    case PTRACE_MSG_PEEKDATA: {
        uint32_t word = 0;
        if (!subjectWordReadable(listener, arg0) || !ServedAccess::load(arg0, &word))
            answer(reply, EIO);
        else
            reply->body.replyValue = word;
        break;
    }
    case PTRACE_MSG_STORE_WORD:
        storeWord(listener, arg0, message.body.args.arg1, reply);
        break;
    case PTRACE_MSG_SETOPTIONS:
        status->traceSysGood = message.body.options[0] != 0;
        status->traceFork = message.body.options[1] != 0;
        status->traceClone = message.body.options[2] != 0;
        status->traceExec = message.body.options[3] != 0;
        status->traceVfork = message.body.options[4] != 0;
        status->traceVforkDone = message.body.options[5] != 0;
        status->traceExit = message.body.options[6] != 0;
        break;
    case PTRACE_MSG_GETEVENTMSG:
        reply->body.replyValue = uint32_t(status->eventMessage);
        break;
    case PTRACE_MSG_GETREGS:
        memcpy(reply->body.userRegs, status->savedUserRegs, sizeof status->savedUserRegs);
        break;
    case PTRACE_MSG_SETREGS:
        if (const int error = UserAreaWords::putRegs(status->savedUserRegs, message.body.userRegs))
            answer(reply, error);
        break;
    case PTRACE_MSG_GETFPREGS:
        memcpy(reply->body.fpImage, status->savedFPRegs, sizeof status->savedFPRegs);
        break;
    case PTRACE_MSG_SETFPREGS:
        memcpy(status->savedFPRegs, message.body.fpImage, sizeof status->savedFPRegs);
        break;
    case PTRACE_MSG_GETSIGINFO:
        if (status->hasStopInfo == 0) {
            answer(reply, EINVAL);
        } else {
            // A raised fault's record carries its trap number above the signal number; the
            // tracer sees the plain number.
            siginfo_t shown = status->stopInfo;
            shown.si_signo = HeldSubjectSignals::plainNumber(&shown);
            memcpy(reply->body.signalInfo, &shown, sizeof reply->body.signalInfo);
        }
        break;
    case PTRACE_MSG_SETSIGINFO:
        if (status->hasStopInfo == 0) {
            answer(reply, EINVAL);
        } else {
            siginfo_t replaced;
            memcpy(&replaced, message.body.signalInfo, sizeof replaced);
            // The same signal keeps the trap number the fault raised it with.
            if (replaced.si_signo == HeldSubjectSignals::plainNumber(&status->stopInfo))
                replaced.si_signo = status->stopInfo.si_signo;
            status->stopInfo = replaced;
        }
        break;
    case PTRACE_MSG_SET_THREAD_AREA: {
        const uint8_t* image = message.body.tlsDescriptor;
        const uint32_t entry = uint32_t(image[0]) | uint32_t(image[1]) << 8 |
                               uint32_t(image[2]) << 16 | uint32_t(image[3]) << 24;
        if (entry < SubjectConventions::kFirstTlsEntry || entry > SubjectConventions::kLastTlsEntry)
            answer(reply, EINVAL);
        else
            memcpy(&SubjectConventions::tlsTable(target)[entry], image,
                   sizeof message.body.tlsDescriptor);
        break;
    }
    case PTRACE_MSG_GET_THREAD_AREA:
        if (arg0 < SubjectConventions::kFirstTlsEntry || arg0 > SubjectConventions::kLastTlsEntry)
            answer(reply, EINVAL);
        else
            memcpy(reply->body.tlsDescriptor, &SubjectConventions::tlsTable(target)[arg0],
                   sizeof reply->body.tlsDescriptor);
        break;
    default:
        answer(reply, EINVAL);
        break;
    }
    pthread_mutex_unlock(&status->mutex);
}

// The tracer writes the word itself with the host's ptrace: the word's host address and a
// completion flag go back, and no translation of this process may start until the flag is set.
// The wait for it is bounded, so that a tracer that gives up cannot hold the locks for ever.
void PtraceMessageServer::preparePoke(ThreadContext* listener, ThreadContext* target,
                                      PtraceStatus* status, const PtraceMessage& message,
                                      PtraceMessage* reply, PtraceReplySink* sink)
{
    const uint32_t address = message.body.args.arg0;
    if (!waitForStop(status)) {
        answer(reply, ESRCH);
        sink->reply(*reply);
        return;
    }
    __atomic_store_n(&status->tracerSpoke, uint8_t(1), __ATOMIC_RELEASE);
    pthread_mutex_lock(&status->mutex);
    if (theFuse == nullptr || !theFuse->isSubjectRangeMapped(listener, address, 4)) {
        answer(reply, EIO);
        pthread_mutex_unlock(&status->mutex);
        sink->reply(*reply);
        return;
    }
    if (target->cachedPartition != nullptr) {
        target->cachedPartition = nullptr;
        target->partitionRestart = 1;
    }
    lockSubjectRegions(listener);
    const uint32_t pageSize = MultiRangePosixMemoryMapper::kSubjectPageSize;
    if (address % pageSize > pageSize - 4) {
        MultiRangePosixMemoryMapper::promotePage(address);
        MultiRangePosixMemoryMapper::promotePage(address + 4);
    }
    const uint64_t hostAddress =
        uint64_t(address) + (uint64_t(MultiRangePosixMemoryMapper::getPageRange(address)) << 32);
    uint32_t* codeLock = subjectCodeManager != nullptr ? subjectCodeManager->lockWord() : nullptr;
    if (codeLock != nullptr) {
        lockDroppingCachedPartition(codeLock, listener);
        uint32_t low = 0;
        uint32_t high = 0;
        subjectCodeManager->noteCodeWrite(listener, address, &low, &high);
    }
    volatile uint64_t completed = 0;
    reply->body.hostAddresses[0] = hostAddress;
    reply->body.hostAddresses[1] = reinterpret_cast<uint64_t>(&completed);
    sink->reply(*reply);
    const uint64_t start = nowMilliseconds();
    while (__atomic_load_n(&completed, __ATOMIC_ACQUIRE) == 0) {
        if (nowMilliseconds() - start >= stopWaitMilliseconds) {
            ErrorReporterTamber::reportError(
                SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                "PtracePassthroughPacketHandler: tracer never completed the write at 0x%x\n",
                address);
            break;
        }
        sched_yield();
    }
    if (codeLock != nullptr)
        SpinLock::unlock(codeLock, listener);
    unlockSubjectRegions(listener);
    pthread_mutex_unlock(&status->mutex);
}
