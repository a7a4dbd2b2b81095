// A small client of heliart-daemon for tests: binds a socket named after its pid in the
// client-socket directory, sends requests (with or without credentials and a descriptor) and
// reads replies with their sender credentials.
#ifndef HELIART_TESTS_SUPPORT_DAEMONTESTCLIENT_H
#define HELIART_TESTS_SUPPORT_DAEMONTESTCLIENT_H

#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonMessageHeader.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/un.h>
#include <vector>

struct DaemonReply {
    DaemonMessageHeader header;
    std::vector<uint8_t> payload;
    ReceivedCredentials credentials;
    bool hadCredentials;
    // A descriptor passed with the reply (the receiver's own), or -1.
    int passedDescriptor = -1;
};

class DaemonTestClient {
public:
    DaemonTestClient();
    ~DaemonTestClient();
    DaemonTestClient(const DaemonTestClient&) = delete;
    DaemonTestClient& operator=(const DaemonTestClient&) = delete;

    // Binds the pid-named socket (removing a stale one); false on failure.
    bool open();
    void close();
    int descriptor() const { return socket_; }

    // A request header with this process's pid, the given identity and request number.
    DaemonMessageHeader request(uint32_t service, int32_t code, uint64_t requestID = 0) const;
    // Sends raw bytes to the daemon's socket, optionally with explicit credentials and one
    // passed descriptor; the datagram's size, or -1.
    long sendBytes(const void* bytes, size_t size, bool withCredentials = false,
                   int passDescriptor = -1);
    long send(const DaemonMessageHeader& header, const void* payload = nullptr,
              size_t payloadSize = 0);
    // Sends raw bytes straight to the client socket of process `pid`, as translator processes
    // send each other data requests and replies; the datagram's size, or -1.
    long sendToProcess(int pid, const void* bytes, size_t size);
    // Waits up to `timeoutMs` for one datagram; false on time-out.
    bool receive(DaemonReply* reply, int timeoutMs);

    uint64_t idSeconds;
    uint64_t idNanoseconds;

private:
    int socket_;
    sockaddr_un address_;
};

// The daemon's pid from its lock file, or -1.
int runningDaemonPid();

#endif
