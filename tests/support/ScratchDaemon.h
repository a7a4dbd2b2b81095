// A scratch directory holding heliart-daemon's directory tree with a socket standing for the
// daemon, and raw datagram sockets that talk to a channel the way other processes do.
#ifndef HELIART_TESTS_SUPPORT_SCRATCHDAEMON_H
#define HELIART_TESTS_SUPPORT_SCRATCHDAEMON_H

#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonMessageHeader.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

// One datagram as a raw socket received it.
struct RawDatagram {
    std::vector<uint8_t> bytes;
    bool hadCredentials = false;
    ReceivedCredentials credentials = {};
    int descriptor = -1;

    DaemonMessageHeader header() const;
};

// A datagram socket bound at `path` with SO_PASSCRED; removed with the object.
class RawSocket {
public:
    explicit RawSocket(const std::string& path, int receiveBuffer = 0);
    ~RawSocket();
    int fd() const { return fd_; }
    // Waits up to `timeoutMs` for one datagram.
    bool receive(RawDatagram* datagram, int timeoutMs);
    // Sends to `path`, with this process's credentials when asked and one descriptor.
    long sendTo(const std::string& path, const void* bytes, size_t size, bool withCredentials,
                int descriptor = -1);

private:
    std::string path_;
    int fd_;
};

// A scratch directory holding the daemon's directory tree, the daemon paths pointed at it,
// and a socket standing for the daemon (owned by this process's account).
class ScratchDaemon {
public:
    ScratchDaemon();
    ~ScratchDaemon();
    RawSocket& socket() { return *socket_; }
    std::string clientPath(int pid) const;

private:
    std::string root_;
    RawSocket* socket_;
};

#endif
