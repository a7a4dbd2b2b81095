// Checks on behalf of single system calls that read the region list or the thread's tracer.
#ifndef HELIART_FUSE_SLINUX_SX86_SUBJECTREGIONQUERIES_H
#define HELIART_FUSE_SLINUX_SX86_SUBJECTREGIONQUERIES_H

#include <stdint.h>

class ThreadContext;

// The data argument of mount: at most 4096 bytes from the subject address, stopping at the
// first unreadable 4 KiB page; the rest of the one-host-page buffer is zero. Null for address 0
// and, with *isError set and *err EFAULT, when the first page is not readable. The caller frees.
uint8_t* copyMountDataFromSubject(ThreadContext* thread, long* err, bool* isError,
                                  uint32_t data);

// True when the thread has no tracer; otherwise sets the error flag and gives false.
bool checkNotTraced(ThreadContext* thread, bool* isError);

#endif
