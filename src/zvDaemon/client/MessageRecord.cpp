// Building an outgoing datagram.
#include "zvDaemon/client/MessageRecord.h"

#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonPaths.h"

#include <stdlib.h>
#include <string.h>

// Gathers the pieces of one datagram into a msghdr that can be handed to a send. The header takes
// pair 0, addPayload appends further pairs, and addCredentials and addDescriptor write control
// messages at a moving cursor. Header and payload are only pointed to, so they must outlive the
// record; the control buffer is the one allocation it owns. prepare comes after the last addition,
// because it copies the final counts into the msghdr.
MessageRecord::MessageRecord(DaemonMessageHeader* header)
    : pairCount(1), control(nullptr), cursor(nullptr), controlLength(0),
      totalLength(kDaemonHeaderSize), credentialsAdded(false), descriptorAdded(false)
{
    memset(&message, 0, sizeof message);
    memset(pairs, 0, sizeof pairs);
    memset(&destination, 0, sizeof destination);
    pairs[0].iov_base = header;
    pairs[0].iov_len = kDaemonHeaderSize;
    message.msg_iov = pairs;
    message.msg_iovlen = 1;
}

MessageRecord::~MessageRecord()
{
    free(control);
}

bool MessageRecord::addPayload(const void* bytes, size_t length)
{
    if (pairCount >= kMaxPairs)
        return false;
    pairs[pairCount].iov_base = const_cast<void*>(bytes);
    pairs[pairCount].iov_len = length;
    pairCount++;
    totalLength += length;
    return true;
}

void MessageRecord::setDestination(const sockaddr_un& address)
{
    // The address is copied first, so msg_name points into the record and the caller's address may
    // go away.
    destination = address;
    message.msg_name = &destination;
    message.msg_namelen = kSocketAddressLength;
}

bool MessageRecord::ensureControl()
{
    if (control != nullptr)
        return true;
    // Zeroed memory leaves the padding between control messages defined. msg_controllen shows the
    // full capacity while messages are built; prepare cuts it to the used length.
    control = static_cast<unsigned char*>(calloc(1, kSendControlSize));
    if (control == nullptr)
        return false;
    cursor = reinterpret_cast<cmsghdr*>(control);
    message.msg_control = control;
    message.msg_controllen = kSendControlSize;
    return true;
}

bool MessageRecord::addCredentials()
{
    if (credentialsAdded)
        return true;
    if (!ensureControl() || cursor == nullptr)
        return false;
    cmsghdr* next = buildCredentialsMessage(&message, cursor, true);
    credentialsAdded = true;
    controlLength += 32;
    cursor = next;
    return true;
}

bool MessageRecord::addDescriptor()
{
    // A header without a descriptor counts as success, so callers need not test for one.
    int descriptor = header()->descriptor;
    if (descriptor == -1 || descriptorAdded)
        return true;
    if (!ensureControl() || cursor == nullptr)
        return false;
    cmsghdr* entry = cursor;
    entry->cmsg_len = CMSG_LEN(sizeof(int));
    entry->cmsg_level = SOL_SOCKET;
    entry->cmsg_type = SCM_RIGHTS;
    // CMSG_DATA need not be aligned for an int, hence memcpy.
    memcpy(CMSG_DATA(entry), &descriptor, sizeof descriptor);
    descriptorAdded = true;
    controlLength += CMSG_SPACE(sizeof(int));
    unsigned char* following = reinterpret_cast<unsigned char*>(entry) + CMSG_SPACE(sizeof(int));
    // The cursor stays usable only if another cmsghdr fits. On a 64-bit system a descriptor
    // written first ends at 24, and 24 + 16 is within 56; written after the credentials it ends at
    // 56, so the cursor becomes null.
    cursor = following + sizeof(cmsghdr) <= control + kSendControlSize
                 ? reinterpret_cast<cmsghdr*>(following)
                 : nullptr;
    return true;
}

void MessageRecord::prepare()
{
    message.msg_iov = pairs;
    message.msg_iovlen = size_t(pairCount);
    // With no control bytes used the pointer is null too, even if the buffer was allocated.
    message.msg_control = controlLength ? control : nullptr;
    message.msg_controllen = controlLength;
}
