// Scratch daemon directories and raw datagram sockets for tests.
#include "ScratchDaemon.h"

#include "daemonProtocol/DaemonPaths.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Plays both ends of a daemon's datagram traffic for tests. The scratch object builds a directory
// tree under /tmp, points the global daemonPaths at it, and binds a raw socket at the daemon's
// path. Raw sockets send bytes, credentials and a descriptor exactly as told, and hand back what
// arrived, unjudged, in a RawDatagram. Its header is zeroed before the copy, so a 10-byte datagram
// gives 10 bytes of header and zeros after them.
DaemonMessageHeader RawDatagram::header() const
{
    DaemonMessageHeader header;
    memset(&header, 0, sizeof header);
    memcpy(&header, bytes.data(), bytes.size() < sizeof header ? bytes.size() : sizeof header);
    return header;
}

RawSocket::RawSocket(const std::string& path, int receiveBuffer) : path_(path)
{
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (receiveBuffer > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A socket file left at this path would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    // The mask applies to the socket file that bind creates; cleared, it lets processes of other
    // accounts send here. It is process-wide, so it is put back right after.
    mode_t old = umask(0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fprintf(stderr, "RawSocket: bind %s: %s\n", path.c_str(), strerror(errno));
    umask(old);
    enablePassCredentials(fd_);
}

RawSocket::~RawSocket()
{
    close(fd_);
    unlink(path_.c_str());
}

bool RawSocket::receive(RawDatagram* datagram, int timeoutMs)
{
    pollfd watched = {fd_, POLLIN, 0};
    // A timeout and a poll error both end here; a negative timeout waits without limit.
    if (poll(&watched, 1, timeoutMs) <= 0)
        return false;
    datagram->bytes.assign(65536 * 4, 0);
    unsigned char control[256];
    iovec pair = {datagram->bytes.data(), datagram->bytes.size()};
    msghdr message = {};
    message.msg_iov = &pair;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    long got = recvmsg(fd_, &message, 0);
    if (got < 0)
        return false;
    // Cut from the 262144 bytes offered down to what arrived, so bytes.size() is the datagram's
    // length.
    datagram->bytes.resize(size_t(got));
    datagram->hadCredentials = extractCredentials(&datagram->credentials, &message);
    datagram->descriptor = takeFirstPassedDescriptor(&message, nullptr);
    return true;
}

long RawSocket::sendTo(const std::string& path, const void* bytes, size_t size,
                       bool withCredentials, int descriptor)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    iovec pair = {const_cast<void*>(bytes), size};
    msghdr message = {};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = &pair;
    message.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[64] = {};
    size_t used = 0;
    if (withCredentials || descriptor >= 0) {
        message.msg_control = control;
        // CMSG_FIRSTHDR returns null unless the length already covers a header, so the whole
        // buffer is declared first and the length corrected once the entries are in.
        message.msg_controllen = sizeof control;
    }
    cmsghdr* entry = withCredentials || descriptor >= 0 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (withCredentials) {
        buildCredentialsMessage(&message, entry, false);
        used += CMSG_SPACE(sizeof(ucred));
        // The descriptor's entry follows the credentials' padded space. On 64-bit Linux that is 32
        // bytes plus 24, 56 of the 64 in control.
        entry = reinterpret_cast<cmsghdr*>(control + used);
    }
    if (descriptor >= 0) {
        entry->cmsg_len = CMSG_LEN(sizeof(int));
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        memcpy(CMSG_DATA(entry), &descriptor, sizeof descriptor);
        used += CMSG_SPACE(sizeof(int));
    }
    // Only the filled part may be declared: the kernel would read the zeros behind it as an entry
    // of length 0 and fail with EINVAL.
    message.msg_controllen = used;
    if (used == 0)
        message.msg_control = nullptr;
    return sendmsg(fd_, &message, MSG_DONTWAIT);
}

ScratchDaemon::ScratchDaemon()
{
    char pattern[] = "/tmp/hmsgXXXXXX";
    root_ = mkdtemp(pattern);
    // mkdtemp creates the directory with mode 0700, which would shut other accounts out of the
    // tree.
    chmod(root_.c_str(), 0755);
    std::string path = root_;
    for (const char* part : {"/var", "/opt", "/heliart", "/daemon"}) {
        path += part;
        mkdir(path.c_str(), 0755);
    }
    // Has to come before any use of daemonPaths below.
    makeDaemonPathsUnder(root_.c_str());
    mkdir(daemonPaths.clientDirectory, 0755);
    // mkdir's mode is subject to the umask, chmod's is not.
    chmod(daemonPaths.clientDirectory, 01777);
    socket_ = new RawSocket(daemonPaths.socketPath);
}

ScratchDaemon::~ScratchDaemon()
{
    delete socket_;
    std::string command = "rm -rf '" + root_ + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "ScratchDaemon: could not remove %s\n", root_.c_str());
}

std::string ScratchDaemon::clientPath(int pid) const
{
    return std::string(daemonPaths.clientDirectory) + std::to_string(pid);
}

