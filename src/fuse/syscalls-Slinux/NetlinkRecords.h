// Field helpers shared by the netlink walks, and the routing messages' own conversions.
// Netlink headers and attributes are in the machine's order: each field is byte-reversed
// between the subject (little-endian) and this host (big-endian).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_NETLINKRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_NETLINKRECORDS_H

#include <stddef.h>
#include <stdint.h>

namespace netlink {

struct Field {
    uint32_t offset;
    uint32_t size;  // 1, 2, 4 or 8
};

inline uint32_t align(uint32_t length) { return (length + 3u) & ~3u; }

// One field reversed from `from` into `to` (the other bytes are left alone).
inline void swapField(uint8_t* to, const uint8_t* from, Field f)
{
    for (uint32_t i = 0; i < f.size; ++i)
        to[f.offset + i] = from[f.offset + f.size - 1 - i];
}

template <size_t N>
void swapFields(uint8_t* to, const uint8_t* from, const Field (&fields)[N])
{
    for (const Field& f : fields)
        swapField(to, from, f);
}

inline uint32_t subjectU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t subjectU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t hostU32(const uint8_t* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline uint16_t hostU16(const uint8_t* p) { return uint16_t(p[1] | p[0] << 8); }

inline void storeSubjectLength(uint8_t* message, uint32_t length)
{
    for (int i = 0; i < 4; ++i)
        message[i] = uint8_t(length >> (8 * i));
}

// A sent routing message (copied as stored into `to`, header converted): its head and
// attributes. A type or attribute without a rule ends the process.
void sentRouteMessage(uint8_t* to, const uint8_t* from, uint32_t length, uint16_t type);
// A received routing message (header converted into `to`): its head and the attributes that
// have a rule; the length of the subject's copy.
uint32_t receivedRouteMessage(uint8_t* to, const uint8_t* from, uint32_t length, uint16_t type);

} // namespace netlink

#endif
