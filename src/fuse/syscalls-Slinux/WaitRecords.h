// The records of poll and select between subject and host: descriptor sets (32-bit subject
// words, 64-bit host words), poll records, select's timeval and the 64-bit signal mask (the
// timespec is SubjectTimeRecords').
// Callers validate the subject ranges first.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_WAITRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_WAITRECORDS_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

class ThreadContext;
struct pollfd;
struct timeval;

// The host sets hold 1024 descriptors; the select calls cut larger counts to that.
constexpr uint32_t kHostSetDescriptors = 1024;
constexpr uint32_t kHostSetWords = kHostSetDescriptors / 64;

struct HostDescriptorSet {
    uint64_t words[kHostSetWords];
};

// Subject words for n descriptors: (n + 31) / 32.
uint32_t subjectSetWords(uint32_t n);
// Only the first `words` subject words are read or written.
void loadDescriptorSet(uint32_t address, uint32_t words, HostDescriptorSet* host);
void storeDescriptorSet(uint32_t address, uint32_t words, const HostDescriptorSet& host);
// Every descriptor below n named in the set must have an entry in the thread's table: 0 or
// EBADF. The table's lock is held only while it is read.
int checkDescriptorSet(ThreadContext* t, const HostDescriptorSet& host, uint32_t n);

// x86 pollfd {s32 fd; s16 events; s16 revents}, 8 bytes, as the host's.
constexpr uint32_t kPollRecordSize = 8;
void loadPollRecords(uint32_t address, uint32_t count, struct pollfd* host);
void storePollRecords(uint32_t address, uint32_t count, const struct pollfd* host);

// timeval: two s32 fields, sign-extended in, low 32 bits out.
constexpr uint32_t kTimeRecordSize = 8;
void loadTimeval(uint32_t address, struct timeval* host);
void storeTimeval(uint32_t address, const struct timeval& host);

// The subject's signal set: 64 bits in two little-endian words, low word first.
constexpr uint32_t kSubjectSignalSetSize = 8;
uint64_t loadSubjectSignalSet(uint32_t address);
// The host set for the wait: the subject's bits, the translator's own signals taken out (and
// SIGCHLD while the thread's subject reaps its children).
void hostWaitMask(ThreadContext* t, uint64_t subjectSet, sigset_t* host);
// A signal the translator keeps (the host never sees it pending) that the wait's mask lets in
// ends the wait before it starts: it is made pending, the wait's mask recorded for its handler,
// and the caller answers EINTR. True then. The host's pending signals the mask lets in are
// first taken into the translator's tables, so that all are taken in the kernel's order.
bool keptSignalEndsWait(ThreadContext* t, uint64_t subjectSet);
// After a wait with a temporary mask was interrupted in the fully precise mode, the next
// delivery must honour that mask: it goes to the thread's saved-mask record, less SIGKILL and
// SIGSTOP, which no mask holds.
void recordInterruptedWaitMask(ThreadContext* t, uint64_t subjectSet);

// The subject's limit on open files, as poll and ppoll bound their record counts.
uint64_t subjectOpenFileLimit();

#endif
