// The daemon test client.
#include "DaemonTestClient.h"

#include "daemonProtocol/DaemonPaths.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Exchanges single datagrams with the daemon, or with another process's client socket, over one
// Unix socket bound to a path made from this process's pid. open() must succeed before anything is
// sent or received, and close() undoes it. request() stamps a header with the identity taken here
// from the monotonic clock, send() joins it to a payload, and sendBytes() adds the optional
// control data. The daemon's paths come from the shared daemonPaths, filled on first use.
DaemonTestClient::DaemonTestClient() : idSeconds(0), idNanoseconds(0), socket_(-1)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    idSeconds = static_cast<uint64_t>(now.tv_sec);
    idNanoseconds = static_cast<uint64_t>(now.tv_nsec);
    memset(&address_, 0, sizeof(address_));
}

DaemonTestClient::~DaemonTestClient() { close(); }

bool DaemonTestClient::open()
{
    // An empty first character means the shared paths have not been made yet.
    if (daemonPaths.socketPath[0] == '\0' && !makeDaemonPaths())
        return false;
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return false;
    address_.sun_family = AF_UNIX;
    clientSocketPath(getpid(), address_.sun_path, sizeof(address_.sun_path));
    // bind fails if the file already exists, even when no process uses it any more.
    unlink(address_.sun_path);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address_), kSocketAddressLength) != 0)
        return false;
    // The daemon runs as its own account and must be able to send to this socket.
    chmod(address_.sun_path, 0777);
    // A false result here leaves the socket open and bound; close() or the destructor releases it.
    return enablePassCredentials(socket_);
}

void DaemonTestClient::close()
{
    // Makes a second close() harmless, and keeps a client that was never opened from unlinking
    // anything.
    if (socket_ >= 0) {
        ::close(socket_);
        // Closing a Unix socket does not remove its file.
        unlink(address_.sun_path);
    }
    socket_ = -1;
}

// Requests of one client share an identity unless a test changes the public id fields.
DaemonMessageHeader DaemonTestClient::request(uint32_t service, int32_t code,
                                              uint64_t requestID) const
{
    DaemonMessageHeader header;
    initialiseMessageHeader(header, service, code, getpid(), idSeconds, idNanoseconds, requestID);
    return header;
}

long DaemonTestClient::sendBytes(const void* bytes, size_t size, bool withCredentials,
                                 int passDescriptor)
{
    sockaddr_un daemon;
    memset(&daemon, 0, sizeof(daemon));
    daemon.sun_family = AF_UNIX;
    memcpy(daemon.sun_path, daemonPaths.socketPath, daemonPaths.socketPathLength);
    iovec piece = {const_cast<void*>(bytes), size};
    // The cmsghdr member gives the byte array the alignment that control headers need. On 64-bit
    // Linux a descriptor takes 24 of the 64 bytes, which leaves 40 for credentials.
    union {
        uint8_t bytes[64];
        cmsghdr alignment;
    } control;
    memset(&control, 0, sizeof(control));
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = &daemon;
    msg.msg_namelen = kSocketAddressLength;
    msg.msg_iov = &piece;
    msg.msg_iovlen = 1;
    size_t controlSize = 0;
    if (passDescriptor >= 0)
        controlSize += CMSG_SPACE(sizeof(int));
    if (withCredentials)
        controlSize += credentialsControlSpace;
    if (controlSize > 0) {
        // Buffer and length must be set before CMSG_FIRSTHDR, which returns null when the length
        // cannot hold a header.
        msg.msg_control = control.bytes;
        msg.msg_controllen = controlSize;
        cmsghdr* current = CMSG_FIRSTHDR(&msg);
        if (passDescriptor >= 0) {
            current->cmsg_len = CMSG_LEN(sizeof(int));
            current->cmsg_level = SOL_SOCKET;
            current->cmsg_type = SCM_RIGHTS;
            memcpy(CMSG_DATA(current), &passDescriptor, sizeof(int));
            // CMSG_NXTHDR steps by the cmsg_len just written, so the descriptor's header is filled
            // in first. Credentials take the second place after a descriptor, or the first without
            // one.
            current = CMSG_NXTHDR(&msg, current);
        }
        if (withCredentials)
            buildCredentialsMessage(&msg, current, false);
    }
    return sendmsg(socket_, &msg, 0);
}

// Header and payload go out as one datagram, without credentials or a descriptor.
long DaemonTestClient::send(const DaemonMessageHeader& header, const void* payload,
                            size_t payloadSize)
{
    std::vector<uint8_t> bytes(sizeof(header) + payloadSize);
    memcpy(bytes.data(), &header, sizeof(header));
    if (payloadSize)
        memcpy(bytes.data() + sizeof(header), payload, payloadSize);
    return sendBytes(bytes.data(), bytes.size());
}

long DaemonTestClient::sendToProcess(int pid, const void* bytes, size_t size)
{
    sockaddr_un peer;
    memset(&peer, 0, sizeof(peer));
    peer.sun_family = AF_UNIX;
    if (!clientSocketPath(pid, peer.sun_path, sizeof(peer.sun_path)))
        return -1;
    return sendto(socket_, bytes, size, 0, reinterpret_cast<sockaddr*>(&peer),
                  kSocketAddressLength);
}

bool DaemonTestClient::receive(DaemonReply* reply, int timeoutMs)
{
    pollfd entry = {socket_, POLLIN, 0};
    // Zero is a time-out and a negative value an error; both give false.
    if (poll(&entry, 1, timeoutMs) <= 0)
        return false;
    int size = 0;
    // For a datagram socket FIONREAD gives the size of the next datagram, so the buffer fits it
    // whole.
    if (ioctl(socket_, FIONREAD, &size) != 0 || size < 0)
        return false;
    // An empty datagram still gets one byte, so the buffer has valid storage.
    std::vector<uint8_t> buffer(size > 0 ? size : 1);
    union {
        uint8_t bytes[kReceiveControlSize];
        cmsghdr alignment;
    } control;
    iovec piece = {buffer.data(), buffer.size()};
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &piece;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof(control.bytes);
    long received = recvmsg(socket_, &msg, 0);
    // The cast keeps the comparison signed; otherwise a result of -1 would become a huge unsigned
    // number and pass. A datagram shorter than a header is consumed, and the reply stays
    // unchanged.
    if (received < static_cast<long>(sizeof(DaemonMessageHeader)))
        return false;
    memcpy(&reply->header, buffer.data(), sizeof(reply->header));
    reply->payload.assign(buffer.begin() + sizeof(DaemonMessageHeader), buffer.begin() + received);
    reply->hadCredentials = extractCredentials(&reply->credentials, &msg);
    // Reset because the caller may reuse a reply. A descriptor stored below is open in this
    // process, and the caller has to close it.
    reply->passedDescriptor = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            memcpy(&reply->passedDescriptor, CMSG_DATA(c), sizeof(int));
    return true;
}

// Reads the number only; it does not test whether that process is alive.
int runningDaemonPid()
{
    if (daemonPaths.lockPath[0] == '\0')
        makeDaemonPaths();
    FILE* file = fopen(daemonPaths.lockPath, "r");
    if (file == nullptr)
        return -1;
    int pid = -1;
    // An empty or non-numeric file gives -1, as a missing one does.
    if (fscanf(file, "%d", &pid) != 1)
        pid = -1;
    fclose(file);
    return pid;
}
