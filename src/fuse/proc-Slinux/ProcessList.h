// The processes that /proc lists besides pid 1: the live translator processes.
#ifndef HELIART_FUSE_PROC_SLINUX_PROCESSLIST_H
#define HELIART_FUSE_PROC_SLINUX_PROCESSLIST_H

#include <stdint.h>
#include <sys/types.h>

// A new[] array of pids; its length through `count`.
pid_t* buildProcessPidList(uint32_t* count);

#endif
