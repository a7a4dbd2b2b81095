// The robust futex lists of subject threads (set_robust_list): when a thread ends, every futex
// it still holds is marked FUTEX_OWNER_DIED and one waiter woken, as the kernel does, so that
// the next locker of a robust mutex learns of the death (EOWNERDEAD) instead of waiting for
// ever. The list lives in subject memory that the subject may have spoiled: every read is
// checked, and a bad list ends the walk, never the translator.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_ROBUSTFUTEXLISTS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_ROBUSTFUTEXLISTS_H

#include <stdint.h>

class ThreadContext;

namespace robustFutexLists {

// The i386 struct robust_list_head: next, futex_offset, list_op_pending.
constexpr uint32_t kHeadBytes = 12;
// The kernel's bound on a list's length: a longer or circular one is cut there.
constexpr uint32_t kEntryLimit = 2048;

// Records `head` as the list of `t` (and of the thread contexts it stands in for).
void setHead(ThreadContext* t, uint32_t head);

// Walks the list that `head` names for the thread `tid` that ends: each futex word whose
// owner part is `tid` gets FUTEX_OWNER_DIED, its FUTEX_WAITERS kept, and one waiter is woken.
// The pending entry too; a pending one that no one owns yet only has a waiter woken.
void releaseHeld(ThreadContext* t, uint32_t head, uint32_t tid);

// The calling thread ends: its list is walked and forgotten.
void releaseOwn(ThreadContext* t);

// The whole process ends or replaces its program (exit_group, execve): the calling thread's
// list and those of the other threads running in this process.
void releaseProcess(ThreadContext* t);

} // namespace robustFutexLists

#endif
