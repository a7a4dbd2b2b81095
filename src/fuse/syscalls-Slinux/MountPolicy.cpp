// Which mounts a program may make.
#include "fuse/syscalls-Slinux/MountPolicy.h"

#include <string.h>

namespace {

constexpr uint32_t kMagicMask = 0xFFFF0000u;
constexpr uint32_t kMagic = 0xC0ED0000u;
constexpr uint32_t kRemount = 32;
constexpr uint32_t kBind = 4096;
constexpr uint32_t kMove = 8192;
constexpr uint32_t kRecursive = 16384;
constexpr uint32_t kUnbindable = 1u << 17;
constexpr uint32_t kPrivate = 1u << 18;
constexpr uint32_t kSlave = 1u << 19;
constexpr uint32_t kShared = 1u << 20;
constexpr uint32_t kPropagation = kUnbindable | kPrivate | kSlave | kShared;

// File systems whose whole content lives in memory: nothing of the host's shows in them.
const char* const kMemoryTypes[] = {"tmpfs", "ramfs"};

uint32_t withoutMagic(uint32_t flags)
{
    return (flags & kMagicMask) == kMagic ? flags & ~kMagicMask : flags;
}

} // namespace

MountService mountServiceFor(uint32_t flags, const char* type)
{
    const uint32_t plain = withoutMagic(flags);
    // Changes to mounts that exist (the host's among them) are the host's business.
    if (plain & (kRemount | kMove | kPropagation))
        return MountService::kRefused;
    if (plain & kBind)
        return MountService::kBind;
    if (type == nullptr)
        return MountService::kRefused;
    for (const char* memory : kMemoryTypes) {
        if (strcmp(type, memory) == 0)
            return MountService::kMemory;
    }
    return MountService::kRefused;
}

uint32_t hostMountFlags(MountService service, uint32_t flags)
{
    const uint32_t plain = withoutMagic(flags);
    if (service == MountService::kBind)
        return plain & (kBind | kRecursive);
    return plain;
}
