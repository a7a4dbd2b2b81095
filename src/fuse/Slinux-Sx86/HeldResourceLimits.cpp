// The address-space, data, stack and file-size limits kept for the subject.
#include "fuse/Slinux-Sx86/HeldResourceLimits.h"

#include "fuse/common/ExecData.h"
#include "platform/HostSyscall.h"
#include "platform/OwnFileWrites.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>

namespace {

// Resource numbers, the same on i386 and the host.
constexpr int kHeldCount = 4;
// The order is relied on elsewhere: addressSpaceAllows and dataAllows pass slots 0 and 1 as
// literals, kFileSizeSlot is 3, and fillRecord and takeOver lay out the exec record in this order.
constexpr uint32_t kHeld[kHeldCount] = {RLIMIT_AS, RLIMIT_DATA, RLIMIT_STACK, RLIMIT_FSIZE};
constexpr int kFileSizeSlot = 3;
constexpr int kCapSysResource = 24;

// The limits mean nothing while known is false; slot() or takeOver fills them in.
struct Held {
    bool known;
    struct rlimit limits;
};
Held held[kHeldCount];

int slotOf(uint32_t resource)
{
    for (int i = 0; i < kHeldCount; ++i) {
        if (kHeld[i] == resource)
            return i;
    }
    return -1;
}

// File size is answered by OwnFileWrites, which keeps the program's own limit, and the other
// resources by the host kernel. A failed host call counts as unlimited.
void hostLimits(uint32_t resource, struct rlimit* limits)
{
    if (resource == RLIMIT_FSIZE) {
        uint64_t soft, hard;
        OwnFileWrites::programLimits(&soft, &hard);
        limits->rlim_cur = rlim_t(soft);
        limits->rlim_max = rlim_t(hard);
        return;
    }
    bool failed = false;
    rawHostSyscall(&failed, SYS_ugetrlimit, resource, reinterpret_cast<uint64_t>(limits));
    if (failed)
        limits->rlim_cur = limits->rlim_max = RLIM_INFINITY;
}

// The host is asked on first use only, so later reads see what set or takeOver stored and not a
// fresh host value.
Held& slot(int index)
{
    if (!held[index].known) {
        hostLimits(kHeld[index], &held[index].limits);
        held[index].known = true;
    }
    return held[index];
}

// Whether the host lets this process raise hard limits: CAP_SYS_RESOURCE among its effective
// capabilities, as the kernel asks (a root without it, as in a container, may not).
bool mayRaiseHardLimits()
{
    // An unreadable status file, or one without a CapEff line, counts as not permitted.
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr)
        return false;
    char line[256];
    unsigned long long effective = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, status) != nullptr)
        found = sscanf(line, "CapEff: %llx", &effective) == 1;
    fclose(status);
    // Bit 24 decides: a mask of 0x1000000 shifted right by 24 leaves 1, while 0xffffff leaves 0.
    return found && (effective >> kCapSysResource) & 1;
}

bool within(int index, uint64_t amount)
{
    // The soft limit is inclusive: with 8192, an amount of 8192 passes and 8193 does not.
    const rlim_t limit = slot(index).limits.rlim_cur;
    return limit == RLIM_INFINITY || amount <= uint64_t(limit);
}

} // namespace

namespace heldLimits {

bool isHeld(uint32_t resource) { return slotOf(resource) >= 0; }

// Leaves the output untouched for a resource that is not held, so ask isHeld first.
void get(uint32_t resource, struct rlimit* limits)
{
    const int index = slotOf(resource);
    if (index >= 0)
        *limits = slot(index).limits;
}

// Returns 0 or a positive errno value, and a refused call changes nothing.
int set(uint32_t resource, const struct rlimit& limits)
{
    const int index = slotOf(resource);
    if (index < 0)
        return EINVAL;
    if (limits.rlim_cur > limits.rlim_max)
        return EINVAL;
    Held& entry = slot(index);
    // Lowering the hard limit needs no privilege but cannot be undone without it: after going from
    // 100 to 80, asking for 100 again needs the capability.
    if (limits.rlim_max > entry.limits.rlim_max && !mayRaiseHardLimits())
        return EPERM;
    entry.limits = limits;
    if (index == kFileSizeSlot)
        OwnFileWrites::setProgramSoftLimit(limits.rlim_cur);
    return 0;
}

bool addressSpaceAllows(uint64_t total) { return within(0, total); }

bool dataAllows(uint64_t heapBytes) { return within(1, heapBytes); }

void fillRecord(ExecData* record)
{
    for (int i = 0; i < kHeldCount; ++i) {
        // Soft then hard for each slot, so the stack limits in slot 2 land in elements 4 and 5.
        record->heldLimits[2 * i] = slot(i).limits.rlim_cur;
        record->heldLimits[2 * i + 1] = slot(i).limits.rlim_max;
    }
}

void takeOver(const ExecData& record, bool secureStart)
{
    for (int i = 0; i < kHeldCount; ++i) {
        struct rlimit limits;
        limits.rlim_cur = rlim_t(record.heldLimits[2 * i]);
        limits.rlim_max = rlim_t(record.heldLimits[2 * i + 1]);
        if (limits.rlim_cur > limits.rlim_max)
            limits.rlim_cur = limits.rlim_max;
        if (secureStart) {
            // The record may be the caller's forgery: nothing above what the host gives.
            struct rlimit host;
            // Asks the host directly, since slot() could return a value already held.
            hostLimits(kHeld[i], &host);
            if (limits.rlim_max > host.rlim_max)
                limits.rlim_max = host.rlim_max;
            // Lowering the hard limit can leave the soft one above it: 100 and 100 under a host
            // hard limit of 60 become 60 and 60.
            if (limits.rlim_cur > limits.rlim_max)
                limits.rlim_cur = limits.rlim_max;
        }
        held[i].limits = limits;
        // Marks the slot as filled, so that slot() does not replace the inherited limits with the
        // host's.
        held[i].known = true;
        if (i == kFileSizeSlot)
            OwnFileWrites::setProgramSoftLimit(limits.rlim_cur);
    }
}

} // namespace heldLimits
