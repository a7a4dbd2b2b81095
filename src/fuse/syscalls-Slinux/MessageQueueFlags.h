// mq_open's flags in the host's numbering: O_DIRECT, O_LARGEFILE, O_DIRECTORY and O_NOFOLLOW
// have other values on PowerPC; bits that mean nothing to a queue are dropped.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_MESSAGEQUEUEFLAGS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_MESSAGEQUEUEFLAGS_H

#include <stdint.h>

uint32_t hostQueueFlags(uint32_t subjectFlags);

#endif
