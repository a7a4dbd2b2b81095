// The code of a netlink socket: the protocol decides, the domain and socket type do not.
#include "fuse/Slinux/SocketDescriptorType.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

namespace {

struct NetlinkCode {
    int protocol;
    int32_t code;
};

// ROUTE 0, USERSOCK 2, INET_DIAG 4, SELINUX 7, ISCSI 8, AUDIT 9.
const NetlinkCode kNetlink[] = {{0, 42}, {2, 44}, {4, 54}, {7, 53}, {8, 55}, {9, 43}};

} // namespace

int32_t classifySocketDescriptor(int, int, int protocol)
{
    for (const NetlinkCode& row : kNetlink) {
        if (row.protocol == protocol)
            return row.code;
    }
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "%s: Unhandled netlink protocol (%d).",
                                     "classifySocketDescriptor", protocol);
    return -1;
}
