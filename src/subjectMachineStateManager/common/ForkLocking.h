// Every global translator lock, taken before fork, vfork and clone so that the child starts
// with consistent translator data.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_FORKLOCKING_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_FORKLOCKING_H

#include <stdint.h>

class ThreadContext;

// The subject code manager's lock word. The manager sits a floor up and fills this hook when it
// is made; while it is empty there is no manager and fork takes no code manager lock.
extern uint32_t* (*subjectCodeManagerLockHook)();
// The manager's lock word through the hook, null while there is no manager.
uint32_t* subjectCodeManagerLock();

// Locks of higher floors that fork, vfork and the process-wide stops hold too. Each is a leaf
// (nothing else is taken while it is held), so they are taken after every translator lock, in
// the order of this list, and released first; the log's opening comes last of all. The owning
// floor fills its slot as it starts; an empty slot is passed over.
enum ForkLeafLock {
    kForkLeafSubjectRoots,
    kForkLeafFileIdentities,
    kForkLeafAioContexts,
    kForkLeafCommandName,
    kForkLeafDaemonRequests,
    kForkLeafOutgoingMessages,
    kForkLeafLockCount,
};
struct ForkLeafLockHooks {
    void (*hold)(ThreadContext* t);
    void (*release)(ThreadContext* t);
};
extern ForkLeafLockHooks forkLeafLocks[kForkLeafLockCount];
void setForkLeafLock(ForkLeafLock slot, void (*hold)(ThreadContext*), void (*release)(ThreadContext*));

// The code cache's locks: those of every partition (its block map, record pool and memory
// source) and of the lists their memory comes from. Any thread may hold one of them for a
// moment, whatever partition it runs in, and a forked child looks blocks up in every partition.
// The code manager, a floor up, fills this as it is made; fork takes them after the thread map,
// while the code manager's lock keeps the partition list as it is.
extern ForkLeafLockHooks codeCacheForkLocks;

// Takes the locks in the translator's global order on behalf of t; with saveMask the thread
// map lock blocks every signal (the old mask kept in t's forkSavedMask) until the unlock.
void lockTranslatorForFork(ThreadContext* t, bool saveMask);
// Releases them in reverse order, the thread-creation lock last; in the parent and in the child
// (which may release what its parent took).
void unlockTranslatorAfterFork(ThreadContext* t, bool restoreMask);

#endif
