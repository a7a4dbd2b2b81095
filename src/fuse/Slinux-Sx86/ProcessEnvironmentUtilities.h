// Small process-environment routines that the system-call layer and the rest of the process
// environment share.
#ifndef HELIART_FUSE_SLINUX_SX86_PROCESSENVIRONMENTUTILITIES_H
#define HELIART_FUSE_SLINUX_SX86_PROCESSENVIRONMENTUTILITIES_H

#include <stddef.h>
#include <stdint.h>

class ThreadContext;

// Subject memory may be used in place (memory-consistency mode 0); otherwise strings are copied
// byte by byte through the page map.
bool isSubjectMemoryDirectlyAddressable();

// 4 KiB subject pages.
inline uint32_t pageAlignUp(uint32_t address) { return (address + 0xfffu) & ~0xfffu; }
inline uint32_t pageAlignDown(uint32_t address) { return address & ~0xfffu; }
// The host page (which can be larger than the subject's).
uint64_t hostPageAlignDown(uint64_t address);

// Subject control messages align to 4 bytes, host ones to 8.
inline size_t alignUp4(size_t size) { return (size + 3) & ~static_cast<size_t>(3); }
inline size_t alignUp8(size_t size) { return (size + 7) & ~static_cast<size_t>(7); }

inline bool isRealtimeSignal(int signo) { return signo >= 32; }
inline bool isSignalNumberInRange(int signo) { return signo >= 1 && signo <= 64; }

// The host pointer handed to a host system call: the first subject window lies at host 0.
inline void* subjectToHostAddress(ThreadContext*, uint32_t address)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// Hooks of the translator's shutdown and of the exit hints sent to the daemon; nothing to do.
void fuseShutdownHook();
void fuseExitHintsHook();

#endif
