// What setting and reading socket options share: the SOL_SOCKET option numbers that differ
// between i386 and PowerPC, the IP option byte walk, and little-endian field helpers.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SOCKETOPTIONVALUES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SOCKETOPTIONVALUES_H

#include <stdint.h>

namespace socketOptions {

constexpr int32_t kSolIp = 0;
constexpr int32_t kSolSocket = 1;
constexpr int32_t kSolTcp = 6;
constexpr int32_t kSolUdp = 17;
constexpr int32_t kSolIpv6 = 41;
constexpr int32_t kSolIcmpv6 = 58;
constexpr int32_t kSolRaw = 255;
constexpr int32_t kSolPacket = 263;

// The host's number of a SOL_SOCKET option below 32 (SO_PASSCRED 16 is PowerPC's 20, ...).
uint32_t hostSocketOption(uint32_t option);

// Is the option a one-integer IPv6 option (`forSetting`: the wider set setsockopt takes)?
bool isIpv6IntegerOption(uint32_t option, bool forSetting);
// The SOL_IP and SOL_PACKET options whose value is one integer.
bool isIpIntegerOption(uint32_t option);
bool isPacketIntegerOption(uint32_t option);

// IP option bytes (the same on both sides): which bytes of `length` are carried into `out`
// (at most 40). EINVAL for an option whose length byte is below 2, 0 otherwise; a kind
// without a rule ends the process with `reporter`'s report.
int carryIpOptions(const uint8_t* in, uint32_t length, uint8_t* out, const char* reporter);

inline uint32_t loadLittle32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void storeLittle32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace socketOptions

#endif
