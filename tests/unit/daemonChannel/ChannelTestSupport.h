// Scaffolding of the channel tests: a scratch daemon directory with a stand-in daemon socket,
// raw peer sockets in the client-socket directory, and a channel with a running listener.
#ifndef HELIART_TESTS_UNIT_DAEMONCHANNEL_CHANNELTESTSUPPORT_H
#define HELIART_TESTS_UNIT_DAEMONCHANNEL_CHANNELTESTSUPPORT_H

#include "zvDaemon/client/ListenerThread.h"
#include "zvDaemon/client/VellocServerChannel.h"

#include "DescriptorCount.h"
#include "ScratchDaemon.h"

#include "daemonProtocol/DaemonMessageHeader.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

// A channel whose socket is bound and whose listener runs (handlers registered by the test).
class RunningChannel {
public:
    explicit RunningChannel(int pollTimeoutMs = -1);
    ~RunningChannel();
    VellocServerChannel& channel() { return channel_; }
    LT& listener() { return *channel_.getListener(); }

private:
    VellocServerChannel channel_;
};

// A header of a message this test process starts.
DaemonMessageHeader testHeader(uint32_t service, int32_t code, uint64_t requestID);
// Polls `condition` up to about five seconds; true once it holds.
bool eventually(bool (*condition)(void*), void* context);
// Runs `body` in a forked child (as another account when `uid` is not -1) and waits for it;
// its exit status, or -1.
int inChild(void (*body)(void*), void* context, int uid = -1);

#endif
