// The signals that wait behind a thread's pending one, in the kernel's order of delivery.
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/HandlerChain.h"
#include "subjectMachineStateManager/common/ProcessKeptSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kFirstRealTimeSignal = 32;
constexpr int kLastSignal = 64;

// The kernel takes these before any other pending signal: a fault or trap is answered first.
bool isSynchronousNumber(int signo)
{
    return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGTRAP ||
           signo == SIGFPE || signo == SIGSYS;
}

bool isInterruptProd(const siginfo_t* info)
{
    return HostSignals::isInterruptProd(info);
}

// A record with a plain number in the host's range can wait in the host's queue.
bool hostCanQueue(const siginfo_t* info)
{
    return info->si_signo > 0 && info->si_signo <= kLastSignal;
}

bool handToHost(const siginfo_t* info)
{
    siginfo_t again = *info;
    return syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), again.si_signo,
                   &again) == 0;
}

// Takes out of the host's queue the instances of `signo` it still holds (the thread has every
// host signal blocked), at most `room`: they came after the held ones and must stay behind them.
int drainHost(int signo, siginfo_t* out, int room)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    const struct timespec none = {0, 0};
    int count = 0;
    while (count < room && sigtimedwait(&one, &out[count], &none) == signo)
        ++count;
    return count;
}

// The last word of the record: no siginfo form reaches it.
constexpr size_t kMarkOffset = sizeof(siginfo_t) - sizeof(uint32_t);
constexpr uint32_t kMarkThread = 0x54485244;   // "THRD"
constexpr uint32_t kMarkProcess = 0x50524f43;  // "PROC"

uint32_t markOf(const siginfo_t* info)
{
    uint32_t mark;
    memcpy(&mark, reinterpret_cast<const char*>(info) + kMarkOffset, sizeof mark);
    return mark;
}


void fillSlot(ThreadContext* t, const siginfo_t* info)
{
    memcpy(&t->pendingSigInfo, info, sizeof t->pendingSigInfo);
    __atomic_store_n(&t->signalPending, uint8_t(1), __ATOMIC_RELEASE);
}

} // namespace

void HeldSubjectSignals::markDirected(siginfo_t* info, bool toProcess)
{
    const uint32_t mark = toProcess ? kMarkProcess : kMarkThread;
    memcpy(reinterpret_cast<char*>(info) + kMarkOffset, &mark, sizeof mark);
}

bool HeldSubjectSignals::isProcessDirected(const siginfo_t* info)
{
    const uint32_t mark = markOf(info);
    if (mark == kMarkThread || mark == kMarkProcess)
        return mark == kMarkProcess;
    // kill and sigqueue address the process, as does the kernel's notice of a child's change;
    // tgkill (SI_TKILL) and the kernel's faults the thread.
    return info->si_code == SI_USER || info->si_code == SI_QUEUE ||
           (plainNumber(info) == SIGCHLD && info->si_code > 0);
}

bool HeldSubjectSignals::goesBefore(const siginfo_t* a, const siginfo_t* b)
{
    const int first = plainNumber(a);
    const int second = plainNumber(b);
    const bool firstSynchronous = isSynchronousNumber(first);
    if (firstSynchronous != isSynchronousNumber(second))
        return firstSynchronous;
    return first < second;
}

bool HeldSubjectSignals::holdsThreadDirected(const ThreadContext* t) const
{
    const siginfo_t* slot = &t->pendingSigInfo;
    if (t->signalPending != 0 && !isInterruptProd(slot) && !isProcessDirected(slot))
        return true;
    for (int i = 0; i < count_; ++i)
        if (!isInterruptProd(&records_[i]) && !isProcessDirected(&records_[i]))
            return true;
    return false;
}

bool HeldSubjectSignals::holdsTwinOf(const siginfo_t* info) const
{
    const int signo = plainNumber(info);
    for (int i = 0; i < count_; ++i)
        if (plainNumber(&records_[i]) == signo)
            return true;
    return false;
}

void HeldSubjectSignals::insert(const siginfo_t* info, bool first)
{
    if (count_ < kCapacity) {
        const int at = first ? 0 : count_;
        memmove(&records_[at + 1], &records_[at], sizeof records_[0] * size_t(count_ - at));
        memcpy(&records_[at], info, sizeof *info);
        ++count_;
        return;
    }
    // Full only with real-time signals: the host's queue holds more.
    if (hostCanQueue(info) && handToHost(info))
        return;
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                     "HeldSubjectSignals: signal %d dropped, %d already wait",
                                     plainNumber(info), count_);
}

void HeldSubjectSignals::removeAt(int index)
{
    const size_t after = size_t(count_ - index - 1);
    memmove(&records_[index], &records_[index + 1], sizeof records_[0] * after);
    --count_;
}

void HeldSubjectSignals::handBack(int signo)
{
    siginfo_t later[kCapacity];
    const int drained = drainHost(signo, later, kCapacity);
    for (int i = 0; i < count_;) {
        if (plainNumber(&records_[i]) != signo) {
            ++i;
            continue;
        }
        if (!handToHost(&records_[i]))
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "HeldSubjectSignals: signal %d lost", signo);
        removeAt(i);
    }
    for (int i = 0; i < drained; ++i)
        if (!handToHost(&later[i]))
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "HeldSubjectSignals: signal %d lost", signo);
}

void HeldSubjectSignals::add(ThreadContext* t, const siginfo_t* info)
{
    siginfo_t* slot = &t->pendingSigInfo;
    if (t->signalPending == 0 || isInterruptProd(slot)) {
        fillSlot(t, info);
        return;
    }
    if (isInterruptProd(info))
        return;
    HeldSubjectSignals& held = t->heldSubjectSignals;
    const int signo = plainNumber(info);
    if (signo < kFirstRealTimeSignal && (plainNumber(slot) == signo || held.holdsTwinOf(info)))
        return;
    if (!goesBefore(info, slot)) {
        held.insert(info, false);
        return;
    }
    // The one in the slot goes after this one, but before any of its number held already.
    held.insert(slot, true);
    fillSlot(t, info);
}

bool HeldSubjectSignals::promote(ThreadContext* t)
{
    HeldSubjectSignals& held = t->heldSubjectSignals;
    if (t->signalPending != 0 && !isInterruptProd(&t->pendingSigInfo))
        return true;
    while (held.count_ > 0) {
        int best = 0;
        for (int i = 1; i < held.count_; ++i)
            if (goesBefore(&held.records_[i], &held.records_[best]))
                best = i;
        siginfo_t next = held.records_[best];
        // A handler's mask may block what waited behind its signal; the kernel would keep it
        // pending until the mask opens. A fault is forced in any case. Every held instance of
        // the number goes back at once, in order and before those the host still queues.
        const bool blocked = sigismember(&t->subjectSignalMask, plainNumber(&next)) == 1;
        if (blocked && !isSynchronousFault(&next) && hostCanQueue(&next)) {
            if (!held.setAside(best))
                held.handBack(plainNumber(&next));
            continue;
        }
        held.removeAt(best);
        fillSlot(t, &next);
        return true;
    }
    return false;
}

bool HeldSubjectSignals::setAside(int index)
{
    const siginfo_t info = records_[index];
    const int signo = plainNumber(&info);
    if (isProcessDirected(&info) ? !ProcessKeptSignals::keep(&info) : !parkIfRoom(&info))
        return false;
    removeAt(index);
    // A twin the host still queues merges with a standard signal; real-time ones stay queued.
    siginfo_t twins[kCapacity];
    if (signo < kFirstRealTimeSignal)
        drainHost(signo, twins, kCapacity);
    return true;
}

void HeldSubjectSignals::recheckMask(ThreadContext* t)
{
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    const siginfo_t* slot = &t->pendingSigInfo;
    if (t->signalPending != 0 && !isInterruptProd(slot) &&
        sigismember(&t->subjectSignalMask, plainNumber(slot)) == 1 && !isSynchronousFault(slot) &&
        hostCanQueue(slot)) {
        t->heldSubjectSignals.insert(slot, true);
        t->signalPending = 0;
        promote(t);
    }
    SignalManager::restoreAllSignals(&saved);
}

bool HeldSubjectSignals::parkIfRoom(const siginfo_t* info)
{
    const int signo = plainNumber(info);
    // A standard signal merges with a parked twin; each real-time one waits in turn.
    for (int i = 0; i < parkedCount_ && signo < kFirstRealTimeSignal; ++i)
        if (plainNumber(&parked_[i]) == signo)
            return true;
    if (parkedCount_ == kParkedCapacity)
        return false;
    memcpy(&parked_[parkedCount_++], info, sizeof *info);
    return true;
}

void HeldSubjectSignals::park(const siginfo_t* info)
{
    if (!parkIfRoom(info))
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "HeldSubjectSignals: blocked signal %d dropped",
                                         plainNumber(info));
}

namespace {

struct OpenThreadSearch {
    uint32_t sender;
    int signo;
    uint32_t tid;
};

bool findOpenThread(ThreadContext* each, void* argument)
{
    OpenThreadSearch* search = static_cast<OpenThreadSearch*>(argument);
    const ThreadContext* c = each->isSignalContext != 0 && each->getOriginalContext() != nullptr
                                 ? each->getOriginalContext()
                                 : each;
    if (c->tid == search->sender || c->tid == 0 ||
        sigismember(&c->subjectSignalMask, search->signo) == 1)
        return true;
    search->tid = c->tid;
    return false;
}

struct OtherThreads {
    uint32_t self;
    int count;
    uint32_t ids[64];
};

bool collectOther(ThreadContext* each, void* argument)
{
    OtherThreads* others = static_cast<OtherThreads*>(argument);
    const uint32_t tid = each->tid;
    if (tid == 0 || tid == others->self)
        return true;
    for (int i = 0; i < others->count; ++i)
        if (others->ids[i] == tid)
            return true;
    others->ids[others->count++] = tid;
    return others->count < int(sizeof others->ids / sizeof others->ids[0]);
}

// Every other thread leaves a blocked call (which is made again) or generated code, and so
// looks again at what the process keeps: one may wait for the signal in sigtimedwait or on a
// signalfd. Prodding more than a few dozen threads buys nothing a program would notice.
void prodOtherThreads(uint32_t self)
{
    OtherThreads others;
    others.self = self;
    others.count = 0;
    threadManager->forEachThread(collectOther, &others);
    for (int i = 0; i < others.count; ++i)
        HostSignals::sendInterruptProd(int(others.ids[i]));
}

// Takes the process's kept signals `t`'s mask lets in. Call with host signals blocked.
bool takeProcessKept(ThreadContext* t, const sigset_t* mask)
{
    sigset_t open;
    sigfillset(&open);
    for (int signo = 1; signo <= kLastSignal; ++signo)
        if (sigismember(mask, signo) == 1)
            sigdelset(&open, signo);
    bool taken = false;
    siginfo_t info;
    while (ProcessKeptSignals::take(&open, &info)) {
        HeldSubjectSignals::add(t, &info);
        taken = true;
    }
    return taken;
}

// The host set's first word holds signals 1 to 64, bit n-1 for signal n.
bool opensAny(const sigset_t* mask, uint64_t numbers)
{
    if (numbers == 0)
        return false;
    uint64_t blocked;
    memcpy(&blocked, mask, sizeof blocked);
    return (numbers & ~blocked) != 0;
}

} // namespace

namespace {

// Pending for the whole process: a thread whose mask lets it in takes it on its way back into
// subject code; with none, it waits for one, and a thread blocked in a wait for it
// (sigtimedwait, a signalfd) is woken to look again. False when there is no room.
bool keepForProcess(uint32_t sender, const siginfo_t* info)
{
    OpenThreadSearch search{sender, HeldSubjectSignals::plainNumber(info), 0};
    threadManager->forEachThread(findOpenThread, &search);
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    const bool kept = ProcessKeptSignals::keep(info);
    SignalManager::restoreAllSignals(&saved);
    if (!kept)
        return false;
    if (search.tid != 0)
        HostSignals::sendInterruptProd(int(search.tid));
    else
        prodOtherThreads(sender);
    return true;
}

} // namespace

void HeldSubjectSignals::parkOrPass(ThreadContext* t, const siginfo_t* info)
{
    if (isProcessDirected(info) && threadManager != nullptr && keepForProcess(t->tid, info))
        return;
    t->heldSubjectSignals.park(info);
}

bool HeldSubjectSignals::keepLandedElsewhere(const siginfo_t* info)
{
    return threadManager != nullptr && keepForProcess(ThreadManager::callerThreadId(), info);
}

bool HeldSubjectSignals::holdSent(ThreadContext* t, const siginfo_t* info)
{
    if (isProcessDirected(info))
        return threadManager != nullptr && keepForProcess(t->tid, info);
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    const bool parked = t->heldSubjectSignals.parkIfRoom(info);
    SignalManager::restoreAllSignals(&saved);
    return parked;
}

void HeldSubjectSignals::releaseParked(ThreadContext* t)
{
    if (t->heldSubjectSignals.parkedCount_ != 0 ||
        opensAny(&t->subjectSignalMask, ProcessKeptSignals::numbers()))
        releaseParked(t, &t->subjectSignalMask);
}

bool HeldSubjectSignals::releaseParked(ThreadContext* t, const sigset_t* mask)
{
    HeldSubjectSignals& held = t->heldSubjectSignals;
    if (held.parkedCount_ == 0 && ProcessKeptSignals::numbers() == 0)
        return false;
    bool released = false;
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    for (int i = 0; i < held.parkedCount_;) {
        if (sigismember(mask, plainNumber(&held.parked_[i])) == 1) {
            ++i;
            continue;
        }
        const siginfo_t info = held.parked_[i];
        held.removeParkedAt(i);
        add(t, &info);
        released = true;
    }
    // The kernel takes the thread's own pending signals before the process's: those the
    // process keeps wait while the thread has one of its own to take.
    if (!held.holdsThreadDirected(t))
        released = takeProcessKept(t, mask) || released;
    SignalManager::restoreAllSignals(&saved);
    return released;
}

bool HeldSubjectSignals::takeParked(ThreadContext* t, const sigset_t* set, siginfo_t* out)
{
    HeldSubjectSignals& held = t->heldSubjectSignals;
    if (held.parkedCount_ == 0 && ProcessKeptSignals::numbers() == 0)
        return false;
    bool taken = false;
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    // The thread's own first, then the process's, as the kernel takes them; among the thread's,
    // the kernel's order (a synchronous one, then the lowest number), not the order they came.
    int best = -1;
    for (int i = 0; i < held.parkedCount_; ++i) {
        if (sigismember(set, plainNumber(&held.parked_[i])) != 1)
            continue;
        if (best < 0 || goesBefore(&held.parked_[i], &held.parked_[best]))
            best = i;
    }
    if (best >= 0) {
        memcpy(out, &held.parked_[best], sizeof *out);
        held.removeParkedAt(best);
        taken = true;
    }
    if (!taken)
        taken = ProcessKeptSignals::take(set, out);
    SignalManager::restoreAllSignals(&saved);
    return taken;
}

void HeldSubjectSignals::removeParkedAt(int index)
{
    memmove(&parked_[index], &parked_[index + 1],
            sizeof parked_[0] * size_t(parkedCount_ - index - 1));
    --parkedCount_;
}

bool HeldSubjectSignals::anyParked(const ThreadContext* t)
{
    return t->heldSubjectSignals.parkedCount_ != 0 || ProcessKeptSignals::numbers() != 0;
}

void HeldSubjectSignals::discardHeld(ThreadContext* t, int signo)
{
    HeldSubjectSignals& held = t->heldSubjectSignals;
    for (int i = 0; i < held.parkedCount_;) {
        if (plainNumber(&held.parked_[i]) == signo)
            held.removeParkedAt(i);
        else
            ++i;
    }
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    siginfo_t dropped;
    while (ProcessKeptSignals::take(&one, &dropped)) {
    }
}

uint64_t HeldSubjectSignals::parkedNumbers() const
{
    uint64_t numbers = 0;
    for (int i = 0; i < parkedCount_; ++i) {
        const int signo = plainNumber(&parked_[i]);
        if (signo > 0 && signo <= kLastSignal)
            numbers |= uint64_t(1) << (signo - 1);
    }
    return numbers;
}

void HeldSubjectSignals::addParkedTo(sigset_t* set) const
{
    for (int i = 0; i < parkedCount_; ++i)
        sigaddset(set, plainNumber(&parked_[i]));
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    ProcessKeptSignals::addTo(set);
    SignalManager::restoreAllSignals(&saved);
}

void HeldSubjectSignals::exchange(ThreadContext* t, siginfo_t* info)
{
    add(t, info);
    memcpy(info, &t->pendingSigInfo, sizeof *info);
    t->signalPending = 0;
}

void HeldSubjectSignals::take(ThreadContext* t, siginfo_t* out)
{
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    memcpy(out, &t->pendingSigInfo, sizeof *out);
    t->signalPending = 0;
    promote(t);
    SignalManager::restoreAllSignals(&saved);
}

int HeldSubjectSignals::copyForExec(ThreadContext* t, siginfo_t* out, int room, int* threadCount)
{
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    const HeldSubjectSignals& held = t->heldSubjectSignals;
    int count = 0;
    if (t->signalPending != 0 && !isInterruptProd(&t->pendingSigInfo) && count < room)
        out[count++] = t->pendingSigInfo;
    for (int i = 0; i < held.count_ && count < room; ++i)
        if (!isInterruptProd(&held.records_[i]))
            out[count++] = held.records_[i];
    for (int i = 0; i < held.parkedCount_ && count < room; ++i)
        out[count++] = held.parked_[i];
    *threadCount = count;
    count += ProcessKeptSignals::copy(out + count, room - count);
    SignalManager::restoreAllSignals(&saved);
    return count;
}

void HeldSubjectSignals::adoptFromExec(ThreadContext* t, const siginfo_t* records, int count,
                                       int threadCount)
{
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    for (int i = 0; i < count; ++i) {
        const int signo = plainNumber(&records[i]);
        // Only a subject signal; the trap number a raised fault carried is no longer wanted.
        if (signo <= 0 || signo > kLastSignal || signo == SIGKILL || signo == SIGSTOP)
            continue;
        siginfo_t info = records[i];
        info.si_signo = signo;
        if (i < threadCount || !ProcessKeptSignals::keep(&info))
            t->heldSubjectSignals.park(&info);
    }
    SignalManager::restoreAllSignals(&saved);
}
