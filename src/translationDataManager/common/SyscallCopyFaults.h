// Subject memory that a system call cannot reach while it runs: another thread unmaps or
// protects a record after the call checked it, or a range check let a page through. The
// call's accesses are armed for its length; a fault at one of them is noted here, the access
// is skipped (a load reads 0, the checked copy stops), and the call answers EFAULT as Linux
// does, instead of the fault ending the translator.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SYSCALLCOPYFAULTS_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SYSCALLCOPYFAULTS_H

#include <stdint.h>

class SyscallCopyFaults {
public:
    // Around one system call of this host thread: arming forgets earlier faults; disarming
    // answers whether any access faulted since.
    static void arm();
    static bool disarm();
    static bool armed();

    // From the fault's handler.
    static void note();
    // Faults noted since arming: a copy that sees the count change stopped at a fault.
    static uint32_t count();
    // A call that answers a partial count for a copy's fault (read-like calls) takes the faults
    // noted since `since` (the count before that copy) on itself: the call is no longer
    // answered EFAULT for them.
    static void absorb(uint32_t since);
};

// Bytes from `from` to `to` with every load and store a recoverable site: answers the number
// of bytes not copied, 0 when all were. A byte that faults (with the copy armed) ends the copy
// there, exactly.
uint64_t copyBytesChecked(void* to, const void* from, uint64_t count);

// For the fault's handler: the point a faulting access of copyBytesChecked continues at.
bool checkedCopyLanding(uint64_t pc, uint64_t* landing, bool* isStore);

#endif
