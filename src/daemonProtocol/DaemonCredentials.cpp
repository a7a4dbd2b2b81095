// Credentials control messages of the daemon protocol.
#include "daemonProtocol/DaemonCredentials.h"

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Writes this process's ids into a control message, and reads ids or descriptors out of received
// ones. Both readers hand a visitor to walkControlMessages, which checks a message's length
// against the buffer before the visitor sees it and stops when the visitor returns false.
// extractCredentials stops at the first credentials message, while takeFirstPassedDescriptor goes
// on to the end so that it can close the surplus.
constexpr size_t kMinimumControlMessage = 16;

// 28 becomes 32, and 16 stays 16.
size_t alignUp8(size_t value) { return (value + 7) & ~size_t(7); }

// Walks the control messages the way the protocol allows: the first at the buffer's start with
// a length of at least 16, each next one 8-byte aligned after the previous and wholly inside.
template <typename Visit>
void walkControlMessages(const msghdr* msg, Visit visit)
{
    if (msg->msg_control == nullptr || msg->msg_controllen < kMinimumControlMessage)
        return;
    const uint8_t* base = static_cast<const uint8_t*>(msg->msg_control);
    size_t size = msg->msg_controllen;
    size_t offset = 0;
    while (offset + kMinimumControlMessage <= size) {
        const cmsghdr* current = reinterpret_cast<const cmsghdr*>(base + offset);
        size_t length = current->cmsg_len;
        // The minimum also keeps the walk moving: a length of 0 would leave offset where it is for
        // ever.
        if (length < kMinimumControlMessage || offset + length > size)
            return;
        if (!visit(current, length))
            return;
        // In a 56-byte buffer, a message of 28 bytes puts the next at 32; one of 20 bytes there
        // ends at 52, and the offset of 56 ends the loop.
        offset += alignUp8(length);
    }
}

} // namespace

cmsghdr* buildCredentialsMessage(msghdr* msg, cmsghdr* position, bool advance)
{
    position->cmsg_len = CMSG_LEN(sizeof(ucred));
    position->cmsg_level = SOL_SOCKET;
    position->cmsg_type = SCM_CREDENTIALS;
    ucred own;
    // The kernel checks these ids on sending and refuses ones that an unprivileged process may not
    // claim.
    own.pid = getpid();
    own.uid = geteuid();
    own.gid = getegid();
    memcpy(CMSG_DATA(position), &own, sizeof(own));
    // Without advance, msg is never read.
    if (!advance)
        return position;
    if (position->cmsg_len < kMinimumControlMessage)
        return nullptr;
    uint8_t* base = static_cast<uint8_t*>(msg->msg_control);
    uint8_t* end = base + msg->msg_controllen;
    uint8_t* next = reinterpret_cast<uint8_t*>(position) + alignUp8(position->cmsg_len);
    if (next + kMinimumControlMessage > end)
        return nullptr;
    // This length is whatever the buffer already holds, so the caller must have initialised the
    // space after the first message; a zero there passes.
    cmsghdr* following = reinterpret_cast<cmsghdr*>(next);
    if (next + alignUp8(following->cmsg_len) > end)
        return nullptr;
    return following;
}

bool enablePassCredentials(int descriptor)
{
    int on = 1;
    return setsockopt(descriptor, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
}

bool extractCredentials(ReceivedCredentials* credentials, const msghdr* msg)
{
    bool found = false;
    walkControlMessages(msg, [&](const cmsghdr* current, size_t length) {
        if (current->cmsg_level != SOL_SOCKET || current->cmsg_type != SCM_CREDENTIALS)
            return true;
        // A credentials message too short for a ucred ends the search, and the caller's struct
        // stays untouched.
        if (length < CMSG_LEN(sizeof(ucred)))
            return false;
        ucred sender;
        memcpy(&sender, CMSG_DATA(current), sizeof(sender));
        // Copied field by field because ucred starts with pid, while ReceivedCredentials ends with
        // it.
        credentials->pid = sender.pid;
        credentials->uid = sender.uid;
        credentials->gid = sender.gid;
        found = true;
        return false;
    });
    return found;
}

int takeFirstPassedDescriptor(const msghdr* msg, int* extraMessages)
{
    int first = -1;
    int rightsMessages = 0;
    walkControlMessages(msg, [&](const cmsghdr* current, size_t length) {
        if (current->cmsg_level != SOL_SOCKET || current->cmsg_type != SCM_RIGHTS)
            return true;
        // With a 16-byte header, a length of 24 gives 2 descriptors; leftover bytes short of an
        // int are ignored.
        size_t count = (length - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; i++) {
            int descriptor;
            memcpy(&descriptor, CMSG_DATA(current) + i * sizeof(int), sizeof(int));
            // Just the leading descriptor can be kept, and it then belongs to the caller.
            if (first == -1 && i == 0)
                first = descriptor;
            else
                close(descriptor);
        }
        if (count > 0)
            rightsMessages++;
        return true;
    });
    // Three messages with descriptors report 2 extra; a null pointer skips the report.
    if (extraMessages)
        *extraMessages = rightsMessages > 1 ? rightsMessages - 1 : 0;
    return first;
}

// Leaves pid as it was.
void getEffectiveIds(ReceivedCredentials* credentials)
{
    credentials->uid = geteuid();
    credentials->gid = getegid();
}
