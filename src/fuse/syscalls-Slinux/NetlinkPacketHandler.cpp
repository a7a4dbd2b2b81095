// The message walk of netlink buffers, both ways: headers, the records that follow them, and
// the protocols' own payloads. The attribute rules of routing messages are in
// NetlinkRouteRules.cpp.
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"
#include "fuse/syscalls-Slinux/NetlinkRecords.h"
#include "fuse/common/UnservedRequest.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"

#include <string.h>

namespace {

constexpr int32_t kRoute = 42;
constexpr int32_t kAudit = 43;
constexpr int32_t kInetDiag = 54;

// Types below 16 are netlink's own control messages, with the same meaning in every protocol.
constexpr uint16_t kNlmsgError = 2;
constexpr uint16_t kNlmsgDone = 3;
constexpr uint16_t kFirstProtocolType = 16;

// Length, type, flags, sequence number and port id of the 16-byte header that starts every
// message.
const netlink::Field kHeader[] = {{0, 4}, {4, 2}, {6, 2}, {8, 4}, {12, 4}};
// nlmsgerr: the error, then the echoed header.
const netlink::Field kError[] = {{0, 4}, {4, 4}, {8, 2}, {10, 2}, {12, 4}, {16, 4}};
// inet_diag_req and inet_diag_msg: ports and addresses stay in network order.
const netlink::Field kDiagRequest[] = {{40, 4}, {44, 4}, {48, 4}, {52, 4}, {56, 4}};
// Both records hold the interface index at 40 and the two cookie words at 44 and 48. The request
// then has its states and table position, the message its timer, queues, user and inode.
const netlink::Field kDiagMessage[] = {{40, 4}, {44, 4}, {48, 4}, {52, 4},
                                       {56, 4}, {60, 4}, {64, 4}, {68, 4}};
constexpr uint32_t kDiagRequestSize = 60;
constexpr uint32_t kDiagMessageSize = 72;

// Offsets count from the payload, past the 16-byte header. The caller has already copied the
// payload, so one too short for the record simply stays as stored.
void convertInetDiag(uint8_t* to, const uint8_t* from, uint32_t available, bool request)
{
    uint32_t size = request ? kDiagRequestSize : kDiagMessageSize;
    if (available < size)
        return;
    // 2 and 10 are AF_INET and AF_INET6.
    if (from[0] != 2 && from[0] != 10)
        refuseUnserved(0, "socket diagnostics of family %d", int(from[0]));
    if (request)
        netlink::swapFields(to, from, kDiagRequest);
    else
        netlink::swapFields(to, from, kDiagMessage);
}

// The payload of one sent message, already copied as stored into `to`.
void sentPayload(int32_t type, uint8_t* to, const uint8_t* from, uint32_t length,
                 uint16_t messageType)
{
    // Control messages get only their header converted; the payload stays as copied.
    if (messageType < kFirstProtocolType)
        return;
    switch (type) {
    case kAudit:
        if (messageType < 1100 || messageType > 1199)
            refuseUnserved(0, "%s: Unhandled AuditNetlink type (%d), size = %d.\n",
                                             "getNetlinkBufferUsingTargetAddresses",
                                             int(messageType), int(length));
        return;
    case kInetDiag:
        convertInetDiag(to + 16, from + 16, length - 16, true);
        return;
    case kRoute:
        netlink::sentRouteMessage(to, from, length, messageType);
        return;
    default:
        refuseUnserved(0, "%s: Unhandled descriptor type (%d).",
                                         "getNetlinkBufferUsingTargetAddresses", int(type));
    }
}

// One received message; its length in the subject's copy.
uint32_t receivedMessage(int32_t type, uint8_t* to, const uint8_t* from, uint32_t length,
                         uint16_t messageType)
{
    if (messageType == kNlmsgError) {
        memcpy(to + 16, from + 16, length - 16);
        // 36 is the message header (16), the error (4) and the echoed header (16); a shorter
        // message is only copied.
        if (length >= 36)
            netlink::swapFields(to + 16, from + 16, kError);
        return length;
    }
    if (messageType == kNlmsgDone) {
        memcpy(to + 16, from + 16, length - 16);
        if (length >= 20)
            netlink::swapField(to + 16, from + 16, {0, 4});  // the dump's result
        return length;
    }
    if (messageType < kFirstProtocolType) {
        memcpy(to + 16, from + 16, length - 16);
        return length;
    }
    switch (type) {
    // Only this case can return less than length, since only routing attributes are dropped.
    case kRoute:
        return netlink::receivedRouteMessage(to, from, length, messageType);
    case kInetDiag:
        memcpy(to + 16, from + 16, length - 16);
        convertInetDiag(to + 16, from + 16, length - 16, false);
        return length;
    default:
        refuseUnserved(0, "%s: Unhandled descriptor type (%d).\n",
                                         "putNetlinkBufferUsingTargetAddresses", int(type));
        memcpy(to + 16, from + 16, length - 16);
        return length;
    }
}

} // namespace

bool isNetlinkDescriptorType(int32_t type)
{
    return (type >= 42 && type <= 44) || (type >= 53 && type <= 55);
}

// Copies the whole buffer first, then overwrites the fields that have a rule. Lengths and types
// are read from the subject's side, because the host copy is already reversed once its header is
// converted.
void getNetlinkBufferUsingTargetAddresses(int32_t type, uint8_t* host, const uint8_t* subject,
                                          uint64_t length)
{
    memcpy(host, subject, length);
    uint64_t offset = 0;
    // An aligned step may pass the end of a buffer whose last message is not padded.
    while (offset <= length && length - offset >= 16) {
        uint32_t messageLength = netlink::subjectU32(subject + offset);
        // A length below 16 cannot cover its own header, and 0 would never advance the walk; one
        // beyond the remaining bytes would lead past the buffer. The rest then stays as copied.
        if (messageLength < 16 || messageLength > length - offset)
            break;
        uint16_t messageType = netlink::subjectU16(subject + offset + 4);
        netlink::swapFields(host + offset, subject + offset, kHeader);
        sentPayload(type, host + offset, subject + offset, messageLength, messageType);
        offset += netlink::align(messageLength);
    }
}

// Walks with two cursors, as a message may shrink. No message grows, so `to` never passes `from`
// and the output fits in length bytes.
uint64_t putNetlinkBufferUsingTargetAddresses(int32_t type, uint8_t* subject,
                                              const uint8_t* host, uint64_t length)
{
    uint64_t from = 0;
    uint64_t to = 0;
    while (from <= length && length - from >= 16) {
        uint32_t messageLength = netlink::hostU32(host + from);
        if (messageLength < 16 || messageLength > length - from)
            break;
        uint16_t messageType = netlink::hostU16(host + from + 4);
        uint8_t* out = subject + to;
        // Clears the padding too, which no rule writes, but only where it lies within the buffer.
        memset(out, 0, netlink::align(messageLength) <= length - to
                           ? netlink::align(messageLength) : messageLength);
        netlink::swapFields(out, host + from, kHeader);
        uint32_t kept = receivedMessage(type, out, host + from, messageLength, messageType);
        // The header swap stored the host's length. The subject finds the next message by this
        // field, so it must match the shortened one.
        if (kept != messageLength)
            netlink::storeSubjectLength(out, kept);
        from += netlink::align(messageLength);
        // Padding counts only if the host's buffer held it: a lone message of 30 bytes in a
        // 30-byte buffer moves `from` to 32 but `to` only to 30.
        to += from <= length ? netlink::align(kept) : kept;
    }
    return to > length ? length : to;
}
