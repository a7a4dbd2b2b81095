/*
 * Keeps the lists behind one thread's ptrace state: as a tracer, the threads it traces, a queue of
 * reports about them and the ends they reported for themselves. Reports join at the tail and leave
 * by the first match, and a taken record then belongs to the caller. The list methods take no lock
 * and rely on the caller holding the mutex. For a traced thread, the code raises the single-step
 * trap and reads the tracer and the stop flag without the lock.
 */
#include "subjectMachineStateManager/common/PtraceStatus.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <signal.h>
#include <string.h>

PtraceStatus::PtraceStatus()
    : tracedChildren(nullptr), traceSysGood(0), traceFork(0), traceClone(0), traceExec(0), traceVfork(0),
      traceVforkDone(0), traceExit(0), tracerPid(-1), tracerProcess(-1), traceMode(kRunFreely), stopped(0),
      restartSignal(0), signalInjected(0), restartSyscallPending(0), restartSyscallNumber(0),
      hasStopInfo(0), requestQueue(nullptr), requestTail(nullptr), eventMessage(0), inHostWait(0),
      waitProdded(0),
      tracerSpoke(0), reportedEnds(nullptr)
{
    memset(&stopInfo, 0, sizeof stopInfo);
    memset(savedUserRegs, 0, sizeof savedUserRegs);
    memset(savedFPRegs, 0, sizeof savedFPRegs);
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_init(&changed, nullptr);
}

PtraceStatus::~PtraceStatus()
{
    // Nothing is locked here, so no other thread may still be using the object.
    forgetTracerSide();
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&mutex);
}

void PtraceStatus::forgetTracerSide()
{
    while (requestQueue != nullptr) {
        PtraceRequest* next = requestQueue->next;
        delete requestQueue;
        requestQueue = next;
    }
    while (tracedChildren != nullptr) {
        TracedChild* next = tracedChildren->next;
        delete tracedChildren;
        tracedChildren = next;
    }
    // The old tail was freed above; left set, the next appendRequest would write through it and
    // leave requestQueue null.
    requestTail = nullptr;
    while (reportedEnds != nullptr) {
        ReportedEnd* next = reportedEnds->next;
        delete reportedEnds;
        reportedEnds = next;
    }
}

void PtraceStatus::addTracedChild(int32_t tid, int32_t process)
{
    // Keeps one entry per tid: a repeated add only updates the process, so a single
    // removeTracedChild forgets the thread.
    for (TracedChild* c = tracedChildren; c != nullptr; c = c->next) {
        if (c->tid == tid) {
            c->process = process;
            return;
        }
    }
    tracedChildren = new TracedChild{tid, process, tracedChildren};
}

void PtraceStatus::removeTracedChild(int32_t tid)
{
    // link is the address of the pointer that leads to the current entry, so the head and a middle
    // entry are unlinked the same way; an unknown tid changes nothing.
    for (TracedChild** link = &tracedChildren; *link != nullptr; link = &(*link)->next) {
        if ((*link)->tid == tid) {
            TracedChild* gone = *link;
            *link = gone->next;
            delete gone;
            return;
        }
    }
}

int32_t PtraceStatus::tracedChildProcess(int32_t tid) const
{
    for (const TracedChild* c = tracedChildren; c != nullptr; c = c->next) {
        if (c->tid == tid)
            return c->process;
    }
    return -1;
}

bool PtraceStatus::tracesThreadIn(int32_t process) const
{
    for (const TracedChild* c = tracedChildren; c != nullptr; c = c->next) {
        if (c->process == process)
            return true;
    }
    return false;
}

void PtraceStatus::appendRequest(PtraceRequest* request)
{
    // The queue takes over the record: forgetTracerSide deletes what is still queued, so it must
    // come from new.
    request->next = nullptr;
    if (requestTail == nullptr)
        requestQueue = request;
    else
        requestTail->next = request;
    requestTail = request;
}

namespace {

bool takesAny(const PtraceStatus::PtraceRequest* r, int32_t pid)
{
    // With a stop for 70, an attach for 80 and a stop for 90 queued, takeRequest(90) returns the
    // attach first and the stop for 90 on the next call.
    return pid == -1 || r->pid == pid || r->kind == PtraceStatus::kRequestAttach;
}

bool isAttach(const PtraceStatus::PtraceRequest* r, int32_t)
{
    return r->kind == PtraceStatus::kRequestAttach;
}

} // namespace

PtraceStatus::PtraceRequest* PtraceStatus::takeRequest(int32_t pid)
{
    return unlinkFirst(takesAny, pid);
}

PtraceStatus::PtraceRequest* PtraceStatus::takeAttachRequest()
{
    return unlinkFirst(isAttach, 0);
}

void PtraceStatus::noteReportedEnd(int32_t tid, int32_t waitStatus)
{
    for (ReportedEnd* e = reportedEnds; e != nullptr; e = e->next) {
        if (e->tid == tid) {
            e->waitStatus = waitStatus;
            return;
        }
    }
    reportedEnds = new ReportedEnd{tid, waitStatus, reportedEnds};
}

bool PtraceStatus::takeReportedEnd(int32_t tid, int32_t* waitStatus)
{
    // An end is handed out once; without a match *waitStatus is left untouched.
    for (ReportedEnd** link = &reportedEnds; *link != nullptr; link = &(*link)->next) {
        if ((*link)->tid == tid) {
            ReportedEnd* taken = *link;
            *waitStatus = taken->waitStatus;
            *link = taken->next;
            delete taken;
            return true;
        }
    }
    return false;
}

uint32_t PtraceStatus::tracedChildIds(int32_t* out, uint32_t capacity) const
{
    // Newest first, since addTracedChild inserts at the head; ids beyond capacity are left out, so
    // a count equal to capacity may mean there are more.
    uint32_t count = 0;
    for (const TracedChild* c = tracedChildren; c != nullptr && count < capacity; c = c->next)
        out[count++] = c->tid;
    return count;
}

PtraceStatus::PtraceRequest* PtraceStatus::unlinkFirst(bool (*matches)(const PtraceRequest*, int32_t),
                                                       int32_t pid)
{
    PtraceRequest* previous = nullptr;
    for (PtraceRequest* r = requestQueue; r != nullptr; previous = r, r = r->next) {
        if (!matches(r, pid))
            continue;
        if (previous == nullptr)
            requestQueue = r->next;
        else
            previous->next = r->next;
        // Taking the last record moves the tail back to its predecessor, or to null when it was
        // the only one, which appendRequest reads as an empty queue.
        if (requestTail == r)
            requestTail = previous;
        r->next = nullptr;
        return r;
    }
    return nullptr;
}

void PtraceStatus::raiseSingleStepTrap(PtraceStatus*, ThreadContext* t, uint64_t word,
                                       uint64_t addressHigh)
{
    if (exceptionMechanism == nullptr)
        return;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGTRAP;
    info.si_code = TRAP_TRACE;
    // The EIP sits in the upper half: 0x0804800000000000 shifted right by 32 gives 0x08048000.
    info.si_addr = reinterpret_cast<void*>(uintptr_t(addressHigh >> 32));
    exceptionMechanism->raiseSubjectSignal(t, &info, SubjectExecutionState(word, uint32_t(addressHigh >> 32)));
}

int32_t tracerPidOf(const ThreadContext* t)
{
    if (t == nullptr || t->ptraceStatus == nullptr)
        return -1;
    return __atomic_load_n(&t->ptraceStatus->tracerPid, __ATOMIC_ACQUIRE);
}

bool isStoppedForTracer(const ThreadContext* t)
{
    // The pid test must come first: it gives -1 for a null thread or a null ptraceStatus, so
    // stopped is read only through valid pointers.
    return tracerPidOf(t) != -1 && __atomic_load_n(&t->ptraceStatus->stopped, __ATOMIC_ACQUIRE);
}
