// How identities cross between the legacy 16-bit x86 calls and the host's 32-bit ones.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_IDENTITYWIDTH_H
#define HELIART_FUSE_SYSCALLS_SLINUX_IDENTITYWIDTH_H

#include <stdint.h>

class IdentityWidth {
public:
    static constexpr uint32_t kOverflowIdentity = 65534;

    // A host identity as a 16-bit call reports it: too wide ones become the overflow identity.
    static uint16_t narrow(uint32_t hostIdentity)
    {
        return hostIdentity < 0x10000 ? uint16_t(hostIdentity) : uint16_t(kOverflowIdentity);
    }
    // A 16-bit argument as the host takes it: 0xFFFF ("leave unchanged") becomes -1.
    static uint32_t widen(uint32_t argument)
    {
        const uint32_t low = argument & 0xFFFF;
        return low == 0xFFFF ? 0xFFFFFFFFu : low;
    }
};

#endif
