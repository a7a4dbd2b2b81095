// The host calls of the scheduling handlers, replaceable so that tests can record what reaches
// the host, and the configured processor count, read once per process (tests set it).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SCHEDULINGHOST_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SCHEDULINGHOST_H

#include <stdint.h>

class ThreadContext;

namespace schedulingCalls {

typedef uint64_t (*SchedulingHostFunction)(bool* isError, uint64_t number, uint64_t a1,
                                           uint64_t a2, uint64_t a3);
uint64_t schedulingHost(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3);
// null restores the host's calls.
void setSchedulingHostFunction(SchedulingHostFunction function);

// 0 until the first sched_getaffinity reads it.
uint32_t configuredProcessorCount();
void setConfiguredProcessorCount(uint32_t count);

// Before a change of the scheduling or processor mask of process pid (0 the caller's): the own
// process leaves the memory-consistency modes that pin or serialise its threads; another
// subject process is announced to the daemon. False refuses the change.
bool allowSchedulingChange(ThreadContext* t, int32_t pid);

}  // namespace schedulingCalls

#endif
