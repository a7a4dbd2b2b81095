// Sender credentials on daemon datagrams: the SCM_CREDENTIALS control message a sender adds,
// the receiver's extraction of it, and the socket option that makes the kernel supply it.
#ifndef HELIART_DAEMONPROTOCOL_DAEMONCREDENTIALS_H
#define HELIART_DAEMONPROTOCOL_DAEMONCREDENTIALS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

// The room a sender reserves for its credentials message (CMSG_SPACE of three 32-bit words).
constexpr size_t credentialsControlSpace = 32;
// A receiver's control buffer: one credentials message and one passed descriptor.
constexpr size_t kReceiveControlSize = 56;

// The credentials a receiver trusts; in this order at the end of a received message.
struct ReceivedCredentials {
    uint32_t uid;
    uint32_t gid;
    int32_t pid;
};

// Writes this process's credentials message at `position` in msg's control buffer. Returns
// `position` when `advance` is false, else the next message's place, or null when there is no
// room for one.
cmsghdr* buildCredentialsMessage(msghdr* msg, cmsghdr* position, bool advance);

// SO_PASSCRED on; true on success.
bool enablePassCredentials(int descriptor);

// Finds the SCM_CREDENTIALS message among the control messages of a received message.
bool extractCredentials(ReceivedCredentials* credentials, const msghdr* msg);

// The first descriptor of the first SCM_RIGHTS message, or -1. Every other descriptor the
// message carried is closed (no request uses more than one, and none may leak).
int takeFirstPassedDescriptor(const msghdr* msg, int* extraMessages);

void getEffectiveIds(ReceivedCredentials* credentials);

#endif
