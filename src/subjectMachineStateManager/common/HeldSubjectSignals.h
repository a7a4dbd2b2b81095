// Signals for the subject that wait behind the thread's pending one (ThreadContext::
// pendingSigInfo), held as Linux holds pending signals: a standard signal merges with a waiting
// twin, each real-time one is kept, and the next to go is a synchronous one (a fault or trap)
// first, then the lowest number, real-time instances in the order they came.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_HELDSUBJECTSIGNALS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_HELDSUBJECTSIGNALS_H

#include <signal.h>
#include <stdint.h>

class ThreadContext;

class HeldSubjectSignals {
public:
    static constexpr int kCapacity = 32;

    HeldSubjectSignals() : count_(0), parkedCount_(0) {}

    // Makes `info` pending for the thread: into the pending slot when that is free (or holds only
    // the translator's interrupt signal, which carries nothing) or when it goes before the one
    // there, which then waits here; otherwise it waits here. Call with host signals blocked.
    static void add(ThreadContext* t, const siginfo_t* info);

    // The pending slot was taken: the next held signal fills it. One the subject's mask now
    // blocks goes to the host's queue, which keeps it until the mask lets it in. True when the
    // slot is filled again. Call with host signals blocked.
    static bool promote(ThreadContext* t);

    // The subject's mask changed (a handler's frame added its mask): a pending signal it now
    // blocks goes back into line and waits, as the kernel keeps it pending, until the mask opens.
    static void recheckMask(ThreadContext* t);

    // A signal that comes while one is pending and is to be taken at once: `info` is kept beside
    // the pending one (merged with a standard twin, in the kernel's order) and the first of them
    // is taken into `info`; the rest waits held, for promote. Call with host signals blocked.
    static void exchange(ThreadContext* t, siginfo_t* info);

    // Takes the pending signal into `out` and promotes the next; host signals are blocked
    // meanwhile, so that one deferred in between is neither lost nor taken twice.
    static void take(ThreadContext* t, siginfo_t* out);

    // A sent signal the subject blocks whose number the host never holds for it (SIGSEGV and
    // SIGBUS stay open there for the translator's own faults): it waits here, merged with a
    // parked twin, until the subject's mask lets it in, as the kernel keeps it pending.
    void park(const siginfo_t* info);
    // park, false when there is no room for it.
    bool parkIfRoom(const siginfo_t* info);
    bool hasParkedRoom() const { return parkedCount_ < kParkedCapacity; }
    // Records whom `info` was sent to, the process or the thread, where its si_code cannot
    // tell (a queued record sent to one thread, or one the host held); kept with the record,
    // in a word of its union that no form of siginfo uses.
    static void markDirected(siginfo_t* info, bool toProcess);
    // True when `info` was sent to the process rather than to one thread.
    static bool isProcessDirected(const siginfo_t* info);
    // park for `t`, but one sent to the process (kill, sigqueue) rather than to the thread is
    // kept for the whole process: a thread whose mask lets it in takes it (one is woken), as
    // Linux hands it to any such thread, or else any thread's wait for it.
    static void parkOrPass(ThreadContext* t, const siginfo_t* info);
    // A standard signal the subject sends to its own thread or process while the thread blocks
    // it: parked or kept by the translator, as parkOrPass does, rather than left to the host,
    // so that the thread's and the process's pending sets are told apart when they are taken.
    // False when there is no room (the host then holds it).
    static bool holdSent(ThreadContext* t, const siginfo_t* info);
    // A signal sent to the process that the host handed to one of the translator's own threads
    // (they leave SIGSEGV and SIGBUS open for their own faults): kept for the process, as
    // parkOrPass keeps it. False when there is no room.
    static bool keepLandedElsewhere(const siginfo_t* info);
    // Makes pending the parked signals the subject's mask now lets in. Cheap when none waits.
    static void releaseParked(ThreadContext* t);
    // The same under `mask` (a wait's); true when one was made pending.
    static bool releaseParked(ThreadContext* t, const sigset_t* mask);
    // Takes a parked signal of `set` into `out` (a wait for it); true when there was one.
    static bool takeParked(ThreadContext* t, const sigset_t* set, siginfo_t* out);
    // Forgets the parked instances of `signo` and those the process keeps (the action became
    // to ignore it). Call with host signals blocked.
    static void discardHeld(ThreadContext* t, int signo);
    // Adds the parked numbers, the thread's and the process's, to `set` (the subject's pending
    // set).
    void addParkedTo(sigset_t* set) const;
    // The thread's parked numbers, bit n-1 for signal n.
    uint64_t parkedNumbers() const;
    // True when the thread or the process keeps a parked signal.
    static bool anyParked(const ThreadContext* t);

    // What an execve hands on to the new program, as Linux keeps pending signals across it:
    // the thread's pending and held subject signals and its parked ones, then the process's
    // kept ones, at most `room` in all; the count, the thread's in *threadCount.
    static int copyForExec(ThreadContext* t, siginfo_t* out, int room, int* threadCount);
    // The new program's start takes them back: the thread's parked on `t` (the only thread),
    // the process's kept for it. Each waits until the subject's mask lets it in.
    static void adoptFromExec(ThreadContext* t, const siginfo_t* records, int count,
                              int threadCount);

    // A new process has none.
    void clear()
    {
        count_ = 0;
        parkedCount_ = 0;
    }
    bool empty() const { return count_ == 0; }
    bool hasParked() const { return parkedCount_ != 0; }
    int size() const { return count_; }

    // The plain signal number: a raised fault carries its trap number in the top byte.
    static int plainNumber(const siginfo_t* info) { return info->si_signo & 0xFFFFFF; }
    // True when `a` is delivered before `b` by the kernel's order.
    static bool goesBefore(const siginfo_t* a, const siginfo_t* b);

private:
    bool holdsTwinOf(const siginfo_t* info) const;
    // True when the pending slot or the held list has a signal sent to the thread alone.
    bool holdsThreadDirected(const ThreadContext* t) const;
    // At the front for one that was already first in line.
    void insert(const siginfo_t* info, bool first);
    void removeAt(int index);
    void removeParkedAt(int index);
    // Hands every held instance of `signo` back to the host's queue, ahead of those it holds.
    void handBack(int signo);
    // A signal the mask now blocks goes back where it waited: parked for the thread, or kept
    // for the process when it was sent to the process. False when there is no room.
    bool setAside(int index);

    // A sent signal the thread blocks waits here: room for most of the 31 standard ones at
    // once, or a few queued real-time ones besides.
    static constexpr int kParkedCapacity = 24;

    int count_;
    siginfo_t records_[kCapacity];
    int parkedCount_;
    siginfo_t parked_[kParkedCapacity];
};

#endif
