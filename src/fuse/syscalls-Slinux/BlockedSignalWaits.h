// Host waits under a subject wait's mask (sigsuspend, ppoll, pselect, epoll_pwait) that a signal
// the mask blocks cut short. The host must leave some signals open whatever the subject blocks
// (sent SIGSEGV, SIGBUS, SIGILL and SIGFPE; SIGCHLD while the translator reaps children), so one
// of them ends the host wait. Linux keeps such a signal pending and the wait goes on: it is set
// aside here as pending for the subject, and the wait is made again for the time left.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_BLOCKEDSIGNALWAITS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_BLOCKEDSIGNALWAITS_H

#include <signal.h>
#include <stdint.h>
#include <time.h>

class ThreadContext;

class BlockedSignalWait {
public:
    // Before the host wait under the subject's `mask` (its numbers).
    BlockedSignalWait(ThreadContext* t, const sigset_t& mask);
    BlockedSignalWait(ThreadContext* t, uint64_t subjectSet);

    // After the host wait answered `result` (with `isError`): true when it answered EINTR only
    // because of signals the mask blocks, which are then pending for the subject, and no
    // signal the wait lets in (nor the translator's own prod) waits: the wait is to be made
    // again. Only the fully precise mechanism keeps signals pending here; otherwise false.
    bool goesOn(bool isError, uint64_t result);

private:
    ThreadContext* thread_;
    sigset_t mask_;
    sigset_t parkedBefore_;
};

// A relative timeout made again after a resumed wait: the time left to its end.
class WaitDeadline {
public:
    // From the wait's relative time (none when null).
    explicit WaitDeadline(const struct timespec* relative);
    // The time left, 0 once the end has passed.
    struct timespec left() const;
    // Milliseconds left (for epoll's timeout), rounded up; -1 without an end.
    int32_t millisecondsLeft() const;

private:
    bool has_;
    struct timespec end_;
};

#endif
