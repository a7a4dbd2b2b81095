// The socket type codes, as data: one row per (domain, type, protocol) that has a code.
#include "fuse/Slinux/SocketDescriptorType.h"

namespace {

constexpr int kAny = -1;

struct SocketTypeRow {
    int domain;
    int type;
    int protocol;
    int32_t code;
};

// Domains: AF_UNIX 1, AF_INET 2, AF_IPX 4, AF_APPLETALK 5, AF_INET6 10, AF_PACKET 17,
// AF_BLUETOOTH 31. Types: STREAM 1, DGRAM 2, RAW 3, SEQPACKET 5, PACKET 10. The AF_PACKET
// protocols are as the subject stores them: ETH_P_ALL and ETH_P_PPP_DISC in network order.
const SocketTypeRow kRows[] = {
    {1, 1, kAny, 24}, {1, 2, kAny, 24}, {1, 5, kAny, 24}, {1, 3, kAny, 25},
    {17, 2, kAny, 26}, {17, 3, 0x0300, 27}, {17, 3, 0x6388, 28},
    {2, 10, kAny, 29},
    {2, 1, 0, 30}, {2, 1, 6, 30},
    {2, 3, 0, 31}, {2, 3, 6, 32}, {2, 3, 1, 33}, {2, 3, 255, 34},
    {2, 2, 0, 35}, {2, 2, 17, 35},
    {10, 1, 0, 36}, {10, 1, 6, 36},
    {10, 3, 6, 37}, {10, 3, 58, 38}, {10, 3, 255, 39}, {10, 3, 0, 40},
    {10, 2, 0, 41}, {10, 2, 17, 41},
    {5, kAny, kAny, 45}, {4, kAny, kAny, 46},
};

// Bluetooth by protocol, for SOCK_RAW and SOCK_SEQPACKET: RFCOMM 3, HCI 1, L2CAP 0, BNEP 4,
// HIDP 6.
struct ProtocolCode {
    int protocol;
    int32_t code;
};
const ProtocolCode kBluetooth[] = {{3, 47}, {1, 48}, {0, 49}, {4, 50}, {6, 51}};


bool matches(int want, int have) { return want == kAny || want == have; }

int32_t bluetoothCode(int type, int protocol)
{
    if (type != 3 && type != 5)
        return -1;
    for (const ProtocolCode& row : kBluetooth) {
        if (row.protocol == protocol)
            return row.code;
    }
    return -1;
}

} // namespace

int32_t getSocketDescriptorType(int domain, int type, int protocol)
{
    if (domain == 16)
        return classifySocketDescriptor(domain, type, protocol);
    for (const SocketTypeRow& row : kRows) {
        if (row.domain == domain && matches(row.type, type) && matches(row.protocol, protocol))
            return row.code;
    }
    // A raw packet socket of any other protocol (an inherited one reads as protocol 0) is still
    // a raw packet socket: its ioctls are the packet family's, never a Bluetooth family's.
    if (domain == 17 && type == 3)
        return 27;
    if (domain == 31)
        return bluetoothCode(type, protocol);
    return -1;
}
