// The host's multiplexed SysV IPC call (PowerPC 117) as the ipc handlers make it, replaceable so
// that tests can answer for the host, and what the semaphore, message and shared-memory parts
// of the ipc handler share.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SYSVIPCHOST_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SYSVIPCHOST_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stdint.h>

namespace sysvIpc {

constexpr uint64_t kHostIpc = 117;
constexpr uint32_t kIpc64 = 0x100;

typedef uint64_t (*HostIpcFunction)(bool* isError, uint64_t call, uint64_t first,
                                    uint64_t second, uint64_t third, uint64_t ptr,
                                    uint64_t fifth);
// A plain host ipc call (or the replacement's answer).
uint64_t callHostIpc(bool* isError, uint64_t call, uint64_t first, uint64_t second, uint64_t third,
                 uint64_t ptr, uint64_t fifth);
// null restores the host's call.
void setHostIpcFunction(HostIpcFunction function);

// The text file that lists the host's semaphore sets; tests point it at a fixture.
const char* semaphoreListPath();
void setSemaphoreListPath(const char* path);

inline uint64_t hostAddress(const void* p) { return reinterpret_cast<uint64_t>(p); }

// The message calls (11 msgsnd, 12 msgrcv, 14 msgctl) and the shared-memory calls 21 to 24.
SyscallReturn msgsnd(ThreadContext* t, bool* isError, int32_t msqid, int32_t size, int32_t flags,
                     uint32_t buffer);
// msgrcv into the subject's buffer `msgp` (type word, then text).
SyscallReturn msgrcv(ThreadContext* t, bool* isError, int32_t msqid, int32_t size,
                     int32_t flags, uint32_t msgp, int32_t type);
// The ipc call's first form: `kludge` points to the buffer's address and the wanted type.
SyscallReturn msgrcvThroughKludge(ThreadContext* t, bool* isError, int32_t msqid, int32_t size,
                                  int32_t flags, uint32_t kludge);
SyscallReturn msgctl(ThreadContext* t, bool* isError, int32_t msqid, int32_t cmd,
                     uint32_t buffer);
// The time-out of semop (none), of the ipc call's semtimedop and of semtimedop_time64.
enum class SemaphoreTimeout { kNone, kOld, kTime64 };
SyscallReturn semop(ThreadContext* t, bool* isError, int32_t semid, int32_t count,
                    uint32_t operations, uint32_t timeout, SemaphoreTimeout form);
SyscallReturn shmdt(ThreadContext* t, bool* isError, uint32_t address);
SyscallReturn shmctl(ThreadContext* t, bool* isError, int32_t shmid, int32_t cmd,
                     uint32_t buffer);

}  // namespace sysvIpc

#endif
