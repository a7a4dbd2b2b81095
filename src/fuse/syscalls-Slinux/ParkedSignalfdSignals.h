// The signals a signalfd reads that the host does not hold: the translator keeps a sent SIGSEGV,
// SIGBUS, SIGILL, SIGFPE or SIGTRAP the subject blocks itself (the host never blocks them), so
// the host's signalfd neither reads them nor reports them ready.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_PARKEDSIGNALFDSIGNALS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_PARKEDSIGNALFDSIGNALS_H

#include <stddef.h>
#include <stdint.h>

class ThreadContext;

namespace parkedSignalfdSignals {

// True when the host descriptor is a signalfd whose set holds a signal kept for the thread or
// for the process.
bool waiting(ThreadContext* t, int fd);

// The registrations (for reading) of the host epoll descriptor whose signalfd reads a kept
// signal: their data words, as the host holds them, into `data`, at most `room`; how many.
size_t readyInEpoll(ThreadContext* t, int epfd, uint64_t* data, size_t room);

// Takes up to `records` of the kept signals the signalfd reads, in the kernel's order
// (synchronous ones first, each lowest number first), into subject records at `buffer`;
// returns how many it wrote.
size_t take(ThreadContext* t, int fd, unsigned char* buffer, size_t records);

} // namespace parkedSignalfdSignals

#endif
