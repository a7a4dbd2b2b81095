// The packet filter's tables, read and replaced through level SOL_IP options 64 and 65.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SOCKETNETFILTEROPTIONS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SOCKETNETFILTEROPTIONS_H

#include <stdint.h>

class ThreadContext;

int64_t doNetfilterSetsockopt(ThreadContext* context, bool* isError, uint32_t fd, uint32_t level,
                              uint32_t option, uint32_t value, uint32_t length);
int64_t doNetfilterGetsockopt(ThreadContext* context, bool* isError, uint32_t fd, uint32_t level,
                              uint32_t option, uint32_t value, uint32_t lengthPointer);

// How the tables reach the host: its socketcall (getsockopt 15, setsockopt 14) with a block of
// six words; tests put a recorder here.
typedef int64_t (*NetfilterHostCall)(bool* isError, uint32_t subcall, const uint64_t* block);
extern NetfilterHostCall netfilterHostCall;

#endif
