// The entry for a descriptor that a host call just made (a message queue, an epoll or inotify
// instance): a descriptor the subject's table cannot hold is closed again on the host, so the
// subject never holds a descriptor the translator knows nothing of.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_NEWDESCRIPTORENTRY_H
#define HELIART_FUSE_SYSCALLS_SLINUX_NEWDESCRIPTORENTRY_H

#include <stdint.h>

class ThreadContext;

// 0 with the entry made (type code, path copy, count 1), or EMFILE with fd closed.
int recordNewDescriptor(ThreadContext* thread, int fd, int32_t type, const char* path);

#endif
