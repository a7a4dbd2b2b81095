// Persistent hints: set by a translator before it exits, read by the next run of the program.
#include "daemon/PersistentHints.h"

#include "daemon/DaemonLog.h"
#include "daemon/DaemonReplies.h"

#include <errno.h>
#include <string.h>
#include <vector>

// Answers get and set requests from an in-memory map keyed by hint key, program key and the
// sender's uid, the last taken from the message's credentials. A set request copies hints out of
// the payload and passes them to storeHint, which keeps hints_ and the per-uid queues in order_ in
// step: a key in the map is also in its uid's queue exactly once. That queue decides which hint
// goes when a uid is at its limit. A get request filters the map and sends header and hints as one
// record.
void PersistentHints::handleRequest(WorkItem* item)
{
    switch (item->message.header->code) {
    case CODE_GET_HINTS:
        getHints(item->message);
        break;
    case CODE_SET_HINTS:
        setHints(item->message);
        break;
    // Any other code is dropped here without a reply or a log line.
    default:
        break;
    }
}

void PersistentHints::getHints(const ClientMessage& message)
{
    const DaemonMessageHeader& request = *message.header;
    uint64_t program = headerArgU64(request, 56);
    uint32_t uid = message.credentials.uid;
    std::vector<WireHint> found;
    // The hint key leads the tuple, so program and uid cannot be looked up as a range and the
    // whole map is walked. The matches come out in ascending hint key order.
    for (const auto& entry : hints_)
        if (std::get<1>(entry.first) == program && std::get<2>(entry.first) == uid)
            found.push_back(WireHint{std::get<0>(entry.first), entry.second});
    DaemonMessageHeader reply;
    initialiseReply(reply, request, SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS_REPLY);
    setHeaderArgI32(reply, 64, static_cast<int32_t>(found.size()));
    iovec pieces[2] = {{&reply, sizeof(reply)},
                       {found.data(), found.size() * sizeof(WireHint)}};
    // A requester whose socket this daemon may not write to can ask as often as it likes.
    if (sendMessageRecord(message.replyAddress, pieces, found.empty() ? 1 : 2, 0) < 0 &&
        dropWorthLogging(++failedReplies_))
        daemonLog("PersistentHints::getHints - failed to send errno=%d (%llu so far)\n", errno,
                  (unsigned long long)failedReplies_);
}

void PersistentHints::setHints(const ClientMessage& message)
{
    const DaemonMessageHeader& request = *message.header;
    uint64_t program = headerArgU64(request, 56);
    int32_t count = headerArgI32(request, 64);
    // This precedes the cast to size_t, where -1 would become a huge count and let the whole
    // payload be stored.
    if (count <= 0)
        return;
    // Only whole hints inside the datagram are read, whatever the count claims.
    size_t available = message.payloadSize() / sizeof(WireHint);
    // A count of 10 over a payload with room for 3 hints stores 3.
    size_t usable = static_cast<size_t>(count) < available ? static_cast<size_t>(count) : available;
    for (size_t i = 0; i < usable; i++) {
        WireHint hint;
        memcpy(&hint, message.payload() + i * sizeof(WireHint), sizeof(hint));
        storeHint(HintKey(hint.key, program, message.credentials.uid), hint.value);
    }
}

void PersistentHints::storeHint(const HintKey& key, uint32_t value)
{
    auto found = hints_.find(key);
    if (found != hints_.end()) {
        // An overwritten hint keeps its place in the queue, so its age runs from when it was first
        // stored.
        found->second = value;
        return;
    }
    std::deque<HintKey>& keys = order_[std::get<2>(key)];
    if (keys.size() >= kMaxHintsPerAccount) {
        uint64_t dropped = ++dropped_[std::get<2>(key)];
        if (dropWorthLogging(dropped))
            daemonLog("PersistentHints: uid %u holds %zu hints; %llu of its oldest dropped\n",
                      std::get<2>(key), keys.size(), (unsigned long long)dropped);
        // The map entry goes first, because the queue's front is the only record of which key to
        // erase.
        hints_.erase(keys.front());
        keys.pop_front();
    }
    keys.push_back(key);
    hints_[key] = value;
}

size_t PersistentHints::hintsOf(uint32_t uid) const
{
    auto found = order_.find(uid);
    // find leaves order_ unchanged for an unknown uid, where operator[] would add an empty queue.
    return found == order_.end() ? 0 : found->second.size();
}

bool PersistentHints::holds(uint32_t key, uint64_t program, uint32_t uid) const
{
    return hints_.count(HintKey(key, program, uid)) != 0;
}
