// The host's asynchronous I/O calls (PowerPC io_setup 227 to io_cancel 231) as the handlers
// make them, replaceable so that tests can stand in for the host (the emulated hosts here have
// no asynchronous I/O). io_getevents always goes through the interruptible wrapper.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_AIOHOST_H
#define HELIART_FUSE_SYSCALLS_SLINUX_AIOHOST_H

#include <stdint.h>

class ThreadContext;

namespace aioCalls {

constexpr uint64_t kHostIoSetup = 227;
constexpr uint64_t kHostIoDestroy = 228;
constexpr uint64_t kHostIoGetevents = 229;
constexpr uint64_t kHostIoSubmit = 230;
constexpr uint64_t kHostIoCancel = 231;

typedef uint64_t (*AioHostFunction)(ThreadContext* t, bool* isError, uint64_t number,
                                    uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                    uint64_t a5);
uint64_t aioHost(ThreadContext* t, bool* isError, uint64_t number, uint64_t a1, uint64_t a2,
                 uint64_t a3, uint64_t a4, uint64_t a5);
// null restores the host's calls.
void setAioHostFunction(AioHostFunction function);

}  // namespace aioCalls

#endif
