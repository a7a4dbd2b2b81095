// A data request or reply between translator processes (service 3000): a 328-byte fixed part
// that belongs to its handler, then any extra payload.
#ifndef HELIART_ZVDAEMON_CLIENT_DAEMONPACKET_H
#define HELIART_ZVDAEMON_CLIENT_DAEMONPACKET_H

#include "zvDaemon/client/MessageRecord.h"

#include <stddef.h>
#include <stdint.h>

class ThreadContext;
class VellocServerChannel;
struct RequestHandle;

constexpr size_t kPacketFixedSize = 328;

// The channel that packets go out on: the process environment's current one, handed down as
// the program starts.
typedef VellocServerChannel* (*PacketChannelSource)();
void setPacketChannelSource(PacketChannelSource source);

class DaemonPacket {
public:
    // A data request to `targetPid` for its handler `handlerID`.
    DaemonPacket(int32_t targetPid, const void* fixedPayload, int32_t handlerID);
    // The reply to request `requestID` of `targetPid`.
    DaemonPacket(uint64_t requestID, const void* fixedPayload, int32_t targetPid, int32_t handlerID);
    virtual ~DaemonPacket();
    DaemonPacket(const DaemonPacket&) = delete;
    DaemonPacket& operator=(const DaemonPacket&) = delete;

    void addPayload(const void* bytes, size_t length);
    // 0 with the reply fields set, 2 when not sent or given up, 4 when interrupted, or the
    // wait's error.
    int blockingSendRecv(ThreadContext* t, bool waitForEver);
    void nonBlockingSend();
    void sendAsReply();

    DaemonMessageHeader header;
    MessageRecord record;
    RequestHandle* handle;
    const void* fixedPayload;
    uint32_t extraSize;
    char peerState;
    const uint8_t* replyFixed;
    uint32_t replyExtraSize;
    const uint8_t* replyExtra;

private:
    void build(uint64_t requestID, int32_t targetPid, int32_t handlerID);
};

#endif
