// The packet filter's tables, read and replaced through level SOL_IP options 64 and 65.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SOCKETNETFILTEROPTIONS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SOCKETNETFILTEROPTIONS_H

#include <stdint.h>

class ThreadContext;

int64_t doNetfilterSetsockopt(ThreadContext* context, bool* isError, uint32_t fd, uint32_t level,
                              uint32_t option, uint32_t value, uint32_t length);
int64_t doNetfilterGetsockopt(ThreadContext* context, bool* isError, uint32_t fd, uint32_t level,
                              uint32_t option, uint32_t value, uint32_t lengthPointer);

#endif
