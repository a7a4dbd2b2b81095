// The limits the translator keeps for the subject instead of giving them to the host: the
// address-space, data and stack limits, and the file-size limit's hard value. On the host they
// would bound the translator's own memory (its 4 GB subject windows, its heap and stacks), so
// that a program's `ulimit -v` could end it, and the file-size limit could never again be
// lifted for the translator's own writes (the host gets the program's soft file-size limit:
// OwnFileWrites). The subject sees them as set, a fork keeps them, an execve hands them over, and its
// mmap, mremap and brk answer ENOMEM past the address-space limit (brk past the data limit too).
#ifndef HELIART_FUSE_SLINUX_SX86_HELDRESOURCELIMITS_H
#define HELIART_FUSE_SLINUX_SX86_HELDRESOURCELIMITS_H

#include <stdint.h>

struct rlimit;
struct ExecData;

namespace heldLimits {

bool isHeld(uint32_t resource);
// The subject's limits of a held resource (first taken from the host's at start-up).
void get(uint32_t resource, struct rlimit* limits);
// 0 or the errno: EINVAL for a soft limit above the hard one, EPERM for a hard limit raised
// without the host's CAP_SYS_RESOURCE.
int set(uint32_t resource, const struct rlimit& limits);

// Whether mappings of `total` bytes in all stay within the address-space limit.
bool addressSpaceAllows(uint64_t total);
// Whether a heap of `heapBytes` (from the break's start) stays within the data limit.
bool dataAllows(uint64_t heapBytes);

// The execve hand-over: written by the old translator, taken by the new one (a set-ID start
// takes none above the host's own).
void fillRecord(ExecData* record);
void takeOver(const ExecData& record, bool secureStart);

} // namespace heldLimits

#endif
