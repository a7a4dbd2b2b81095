// The channel's requests to the daemon: persistent hints, the block cache's opt-out (sent
// without a wait), the CPU load monitor's watch and affinity, each answered through a request
// handle.
#include "zvDaemon/client/VellocServerChannel.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/ReceivedMessage.h"
#include "zvDaemon/client/RequestManager.h"

#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/ReportHooks.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const char kDaemonName[] = "heliart-daemon";

// Sent with a handle for the daemon; the caller deletes the handle (and its reply) afterwards.
struct DaemonRequest {
    DaemonRequest(VellocServerChannel* channel, uint32_t service, int32_t code)
        : handle(requestManager()->allocateAndNoteRequest(0)), record(&header)
    {
        initialiseMessageHeader(header, service, code, getpid(), channel->clientIdSeconds,
                                channel->clientIdNanoseconds, handle->requestID);
    }
    ~DaemonRequest() { requestManager()->deleteRequest(handle); }
    DaemonRequest(const DaemonRequest&) = delete;
    DaemonRequest& operator=(const DaemonRequest&) = delete;

    const DaemonMessageHeader* reply() const
    {
        return handle->reply != nullptr ? handle->reply->header : nullptr;
    }

    DaemonMessageHeader header;
    RequestHandle* handle;
    MessageRecord record;
};

} // namespace

bool VellocServerChannel::sendAndAwaitReply(ThreadContext* t, MessageRecord* record,
                                            RequestHandle* handle, int32_t expectedCode)
{
    if (expectedCode == -1)
        expectedCode = record->header()->code + 1;
    // A daemon not worth waiting for still gets the request, without a wait: its late answer
    // shows that it is back.
    const bool waitForIt = daemonWorthWaitingFor();
    if (sendToServer(record) != SendOK) {
        const int error = errno;
        if (waitForIt && (lastSendError == EAGAIN || lastSendError == ENOBUFS))
            noteDaemonUnanswered();
        reportThroughHooks(SEVERITY_WARNING, "VSC::sbc: Couldn't send packet (errno %d)\n", error);
        return false;
    }
    if (!waitForIt)
        return false;
    const int waited = blockAwaitingReplyWithTimeout(t, handle);
    if (waited == ETIMEDOUT)
        noteDaemonUnanswered();
    if (waited != 0 || handle->reply == nullptr)
        return false;
    const DaemonMessageHeader* reply = handle->reply->header;
    if (reply->service == SERVICE_STATUS_REPLY) {
        if (reply->code == STATUS_WRONG_API)
            reportThroughHooks(SEVERITY_ERROR,
                               "%s is using a different API to this translator (%d) - You should "
                               "run the version of %s that came with your translator\n",
                               kDaemonName, int(kDaemonApiVersion), kDaemonName);
        if (reply->code == STATUS_UNAVAILABLE)
            return false;
        reportThroughHooks(SEVERITY_ERROR, "%s responded with an error %d\n", kDaemonName,
                           int(reply->code));
        return false;
    }
    if (reply->code == CODE_SBC_UNAVAILABLE || reply->code == STATUS_UNAVAILABLE)
        return false;
    writeDebugMessage(DEBUG_CATEGORY_CHANNEL, 1, "VSC: Got reply");
    if (reply->code == expectedCode)
        return true;
    reportThroughHooks(SEVERITY_WARNING, "VSC::sbc: Wrong type of reply (expected %d, got %d)\n",
                       int(expectedCode), int(reply->code));
    return false;
}

bool VellocServerChannel::daemonWorthWaitingFor()
{
    return unansweredDaemonRequests() < kUnansweredDaemonRequestsWaitedFor;
}

void VellocServerChannel::noteDaemonUnanswered()
{
    if (__atomic_add_fetch(&unansweredDaemonCount, 1, __ATOMIC_ACQ_REL) ==
        kUnansweredDaemonRequestsWaitedFor)
        reportThroughHooks(SEVERITY_WARNING,
                           "%s left %u requests unanswered; not waiting for it until it answers\n",
                           kDaemonName, unsigned(kUnansweredDaemonRequestsWaitedFor));
}

void VellocServerChannel::noteDaemonHeard()
{
    __atomic_store_n(&unansweredDaemonCount, 0, __ATOMIC_RELEASE);
}

uint32_t VellocServerChannel::unansweredDaemonRequests()
{
    return __atomic_load_n(&unansweredDaemonCount, __ATOMIC_ACQUIRE);
}

HintAnswer* VellocServerChannel::getHints(ThreadContext* t, uint64_t inode)
{
    HintAnswer* answer = static_cast<HintAnswer*>(calloc(1, sizeof(HintAnswer)));
    DaemonRequest request(this, SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS);
    setHeaderArgU64(request.header, 56, inode);
    if (!sendAndAwaitReply(t, &request.record, request.handle, -1) || answer == nullptr)
        return answer;
    const ReceivedMessage* reply = request.handle->reply;
    int32_t count = headerArgI32(*reply->header, 64);
    // Only whole hints that are inside the reply count, whatever the count says.
    size_t present = (reply->size - kDaemonHeaderSize) / sizeof(WireHint);
    size_t usable = count < 0 ? 0 : (size_t(count) < present ? size_t(count) : present);
    PersistentHint** tail = &answer->head;
    for (size_t i = 0; i < usable; i++) {
        WireHint wire;
        memcpy(&wire, reply->buffer + kDaemonHeaderSize + i * sizeof wire, sizeof wire);
        PersistentHint* hint = static_cast<PersistentHint*>(malloc(sizeof(PersistentHint)));
        if (hint == nullptr)
            break;
        *hint = PersistentHint{wire.key, wire.value, nullptr};
        *tail = hint;
        tail = &hint->next;
    }
    return answer;
}

void VellocServerChannel::setHints(uint64_t inode, const HintMap& hints)
{
    DaemonMessageHeader header;
    initialiseMessageHeader(header, SERVICE_PERSISTENT_HINTS, CODE_SET_HINTS, getpid(),
                            clientIdSeconds, clientIdNanoseconds, 0);
    int count = hints.count < 0 ? 0 : (hints.count > HintMap::kCapacity ? HintMap::kCapacity
                                                                         : hints.count);
    setHeaderArgU64(header, 56, inode);
    setHeaderArgI32(header, 64, count);
    WireHint wire[HintMap::kCapacity];
    for (int i = 0; i < count; i++)
        wire[i] = WireHint{hints.keys[i], hints.values[i]};
    MessageRecord record(&header);
    if (count > 0)
        record.addPayload(wire, sizeof(WireHint) * size_t(count));
    if (sendToServer(&record) != SendOK)
        reportThroughHooks(SEVERITY_WARNING, "VSC::%s: Couldn't send packet (errno %d)\n",
                           "setHints", errno);
}

void VellocServerChannel::notifyExit()
{
    writeDebugMessage(DEBUG_CATEGORY_CHANNEL, 1, "VSC: %s: Shutting Down", "notifyExit");
    closeConnection();
}

bool VellocServerChannel::sbcIgnoreThisClient(ThreadContext*)
{
    if (sbcIgnored)
        return true;
    if (SBC_CACHE_METHOD != 3)
        return false;
    // The process turns the cache down itself, so nothing waits for the daemon's answer: at
    // start no listener is there yet to take it (the start stalled for a whole time-out), and a
    // lost request or a restarted daemon must not let the cache serve the process after all.
    sbcIgnored = true;
    DaemonMessageHeader header;
    initialiseMessageHeader(header, SERVICE_BLOCK_CACHE, CODE_SBC_IGNORE_THIS_CLIENT, getpid(),
                            clientIdSeconds, clientIdNanoseconds, 0);
    MessageRecord record(&header);
    if (sendToServer(&record) != SendOK)
        reportThroughHooks(SEVERITY_WARNING, "VSC::%s: Couldn't send packet (errno %d)\n",
                           "sbcIgnoreThisClient", errno);
    return true;
}

int32_t VellocServerChannel::getCpuAndWatch(ThreadContext* t)
{
    // No reply, or the daemon's "none" (any negative number), is no processor: the caller then
    // picks one itself. Processor 0 is a processor like any other.
    DaemonRequest request(this, SERVICE_CPU_LOAD_MONITOR, CODE_GET_CPU_AND_WATCH);
    if (!sendAndAwaitReply(t, &request.record, request.handle, -1))
        return -1;
    const int32_t cpu = headerArgI32(*request.reply(), 56);
    return cpu < 0 ? -1 : cpu;
}

void VellocServerChannel::endCpuLoadWatch()
{
    DaemonMessageHeader header;
    initialiseMessageHeader(header, SERVICE_CPU_LOAD_MONITOR, CODE_END_CPU_LOAD_WATCH, getpid(),
                            clientIdSeconds, clientIdNanoseconds, 0);
    MessageRecord record(&header);
    // The daemon also ends the watch when it finds this process gone.
    if (sendToServer(&record) != SendOK)
        reportThroughHooks(SEVERITY_WARNING,
                           "VSC: Failed to send endCpuLoadWatch message to zvd\n");
}

long VellocServerChannel::setCpuAffinity(ThreadContext* t, int32_t targetPid)
{
    DaemonRequest request(this, SERVICE_CPU_LOAD_MONITOR, CODE_SET_CPU_AFFINITY);
    setHeaderArgI32(request.header, 56, targetPid);
    return sendAndAwaitReply(t, &request.record, request.handle, CODE_SET_CPU_AFFINITY_DONE) ? 1
                                                                                            : 0;
}

void freeHintAnswer(HintAnswer* answer)
{
    if (answer == nullptr)
        return;
    while (answer->head != nullptr) {
        PersistentHint* next = answer->head->next;
        free(answer->head);
        answer->head = next;
    }
    free(answer);
}
