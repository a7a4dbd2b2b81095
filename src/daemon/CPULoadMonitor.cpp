// The CPU load monitor: samples of /proc/stat, loads, choices and alerts.
#include "daemon/CPULoadMonitor.h"

#include "daemon/DaemonLog.h"
#include "daemon/DaemonReplies.h"

#include <algorithm>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Measures how busy each processor is and tells processes when the one they chose is full. Two
// samples of the counters are kept and used in turn, and a load is the difference between them; -1
// stands for unknown. Each tick takes a sample and alerts the processes on the watch lists of
// fully loaded processors. Requests read the loads, join or leave those lists, or ask another
// process to give up its mode so that its affinity can be changed. Such a request waits in
// pendingAffinityRequests_ until its target ends its watch.
constexpr size_t kMaskBytes = 128;

// Recognises the all-ones pattern that noData writes. Two fields are enough, as real tick counters
// do not come near that value.
bool hasNoData(const CpuCounters& counters)
{
    return counters.idle == ~uint64_t(0) && counters.steal == ~uint64_t(0);
}

// All the time the processor has accounted for, idle or busy; computeLoad uses its growth as the
// length of the interval.
uint64_t sum(const CpuCounters& c)
{
    return c.idle + c.iowait + c.user + c.nice + c.system + c.irq + c.softirq + c.steal;
}

CpuCounters noData()
{
    CpuCounters counters;
    memset(&counters, 0xff, sizeof(counters));
    return counters;
}

int hostAffinity(pid_t pid, cpu_set_t* mask)
{
    return sched_getaffinity(pid, sizeof(*mask), mask);
}

// /proc/<pid> belongs to the process's effective user.
long hostOwner(pid_t pid)
{
    char path[32];
    snprintf(path, sizeof(path), "/proc/%d", pid);
    struct stat status;
    return stat(path, &status) == 0 ? static_cast<long>(status.st_uid) : -1;
}

int supportedCpuCount()
{
    uint8_t mask[kMaskBytes];
    // The raw system call returns the number of mask bytes the kernel filled in, which the C
    // library's wrapper hides. Eight bytes mean 64 processors: an upper bound for processor
    // numbers, not a count of those running.
    long bytes = syscall(SYS_sched_getaffinity, 0, sizeof(mask), mask);
    return bytes > 0 ? static_cast<int>(bytes * 8) : -1;
}

} // namespace

CPULoadMonitor::CPULoadMonitor(const char* statPath, AffinityQuery affinity, OwnerQuery owner)
    : DaemonService(true), statPath_(statPath), affinity_(affinity ? affinity : hostAffinity),
      owner_(owner ? owner : hostOwner), maxCpuIndex_(-1),
      maxSupportedCpus_(supportedCpuCount()), sampleIndex_(0)
{
    // The vectors stay empty and no period is set, so a count of 0 is what the other methods test
    // before they index anything.
    if (maxSupportedCpus_ <= 0) {
        daemonLog("WARNING: CPULoadMonitor::getMaxSupportedCpus failed - CPULoadMonitor will "
                  "not function!\n");
        maxSupportedCpus_ = 0;
        return;
    }
    samples_[0].assign(maxSupportedCpus_, noData());
    samples_[1].assign(maxSupportedCpus_, noData());
    loads_.assign(maxSupportedCpus_, -1);
    watchLists_.resize(maxSupportedCpus_);
    // Both samples are filled at once, so the first comparison has an older side. The loads
    // themselves stay -1 until sampleLoads runs.
    readProcStatCounters(0);
    readProcStatCounters(1);
    setPeriodMs(1000);
}

CPULoadMonitor::~CPULoadMonitor() {}

int CPULoadMonitor::computeLoad(const CpuCounters& older, const CpuCounters& newer)
{
    if (hasNoData(older) || hasNoData(newer))
        return -1;
    uint64_t olderSum = sum(older);
    uint64_t newerSum = sum(newer);
    // Without any growth in the sum there is no interval to divide by, so the load is unknown.
    if (olderSum == 0 || newerSum == 0 || newerSum - olderSum == 0)
        return -1;
    uint64_t idle = (newer.idle + newer.iowait) - (older.idle + older.iowait);
    // If the sum grew by 100 ticks and idle plus iowait by 25, the load is 75. The idle share is
    // rounded down, which rounds the load up: 1 idle tick in 200 still gives 100.
    return static_cast<int>(100 - idle * 100 / (newerSum - olderSum));
}

int CPULoadMonitor::chooseProcessor(const int* loads, int maxIndex, const cpu_set_t& mask,
                                    bool* watch)
{
    // Starting at 100 with <= below lets a fully loaded processor be chosen when there is nothing
    // better. On a tie the highest number wins: loads 40, 10, 10 choose processor 2.
    int best = 100;
    int chosen = -1;
    int inMask = 0;
    for (int p = 0; p <= maxIndex; p++) {
        if (!CPU_ISSET(p, &mask))
            continue;
        // Counts processors of unknown load too, because it answers whether the process may run
        // anywhere else. With a single permitted processor an alert could not lead to a move, so
        // no watch is asked for.
        inMask++;
        if (loads[p] >= 0 && loads[p] <= best) {
            chosen = p;
            best = loads[p];
        }
    }
    *watch = chosen >= 0 && inMask > 1;
    return chosen;
}

void CPULoadMonitor::readProcStatCounters(int array)
{
    FILE* file = fopen(statPath_, "re");
    if (file == nullptr) {
        daemonLog("CPULoadMonitor::readProcStatCounters - failed to read %s: %s\n", statPath_,
                  strerror(errno));
        return;
    }
    std::vector<CpuCounters>& sample = samples_[array];
    int previous = -1;
    // Wide enough for a processor line of ten 20-digit counters: a cut line would lose its
    // last counters.
    char line[512];
    while (fgets(line, sizeof(line), file)) {
        // Keeps the lines of single processors; "cpu " with a space is the total over all of them.
        if (strncmp(line, "cpu", 3) != 0 || strncmp(line, "cpu ", 4) == 0)
            continue;
        int n = -1;
        // Starts at zero because a line may have fewer counters than eight: only the processor
        // number has to be read for the line to count.
        unsigned long long v[8] = {};
        if (sscanf(line + 3, "%d %llu %llu %llu %llu %llu %llu %llu %llu", &n, &v[0], &v[1],
                   &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) < 1 || n < 0)
            continue;
        // The samples have maxSupportedCpus_ elements, so a larger number would write past their
        // end.
        if (n >= maxSupportedCpus_) {
            daemonLog("CPULoadMonitor::readProcStatCounters: Fatal error: read cpuID greater than "
                      "maximum supported: %d\n", n);
            continue;
        }
        // A processor that is offline has no line. With lines for 0 and 2, processor 1 is marked
        // as having no data, so its load becomes -1 instead of coming from old counters. This
        // relies on the lines being in rising order.
        for (int p = previous + 1; p < n; p++)
            sample[p] = noData();
        // /proc/stat gives user, nice, system, idle, iowait, irq, softirq, steal.
        sample[n] = CpuCounters{v[3], v[4], v[0], v[1], v[2], v[5], v[6], v[7]};
        previous = n;
    }
    fclose(file);
    // Everything that walks the loads stops at the highest processor seen in this read; -1 means
    // none, and those loops then do nothing.
    maxCpuIndex_ = previous;
}

void CPULoadMonitor::periodicTick()
{
    if (maxSupportedCpus_ == 0)
        return;
    sampleLoads();
    watchCpuLoadAndAlert();
}

void CPULoadMonitor::sampleLoads()
{
    // sampleIndex_ names the newest sample, so switching it overwrites the older one and turns the
    // former newest into the older side of the comparison.
    sampleIndex_ = 1 - sampleIndex_;
    readProcStatCounters(sampleIndex_);
    for (int p = 0; p <= maxCpuIndex_; p++)
        loads_[p] = computeLoad(samples_[1 - sampleIndex_][p], samples_[sampleIndex_][p]);
}

// Covers a request that arrives before the first tick, when every load is still -1. Once one load
// is known the periodic samples are left alone, so a request does not shorten their interval.
void CPULoadMonitor::sampleLoadsIfNoneKnown()
{
    for (int p = 0; p <= maxCpuIndex_; p++) {
        if (loads_[p] >= 0)
            return;
    }
    sampleLoads();
}

void CPULoadMonitor::watchCpuLoadAndAlert()
{
    int alerts = 0;
    for (int p = 0; p <= maxCpuIndex_; p++) {
        // Loads are whole numbers, so this lets through only processors at 100. Their watchers are
        // alerted again on each tick for as long as that lasts.
        if (loads_[p] <= 99)
            continue;
        std::vector<int32_t>& list = watchLists_[p];
        for (size_t i = 0; i < list.size();) {
            alerts++;
            // A process that cannot be reached leaves the list. The index then stays put, because
            // the next pid has moved into its place.
            if (highLoadAlert(list[i]))
                i++;
            else
                list.erase(list.begin() + i);
        }
    }
    if (alerts > 100)
        daemonLog("CPULoadMonitor::watchCpuLoadAndAlert - WARNING: Alerted more then 100 "
                  "processes!\n");
}

bool CPULoadMonitor::sendNotice(int pid, int32_t code)
{
    DaemonMessageHeader notice;
    initialiseNotice(notice, SERVICE_CPU_LOAD_MONITOR, code);
    sockaddr_un address;
    if (!clientAddress(pid, &address)) {
        // ENOENT marks a process that has no channel. Callers read errno right after a false
        // result to tell this from a failed send, so nothing may come in between that could change
        // it.
        errno = ENOENT;
        return false;
    }
    return sendReply(address, notice, 0) > 0;
}

bool CPULoadMonitor::highLoadAlert(int pid)
{
    if (sendNotice(pid, CODE_CPUMON_REVIEW_MODE))
        return true;
    // A missing channel is the ordinary case of a process that has gone, so it is dropped without
    // a log line.
    if (errno != ENOENT)
        daemonLog("CPULoadMonitor::highLoadAlert - failed to send errno=%d Removing from list\n",
                  errno);
    return false;
}

void CPULoadMonitor::handleRequest(WorkItem* item)
{
    const ClientMessage& message = item->message;
    switch (message.header->code) {
    case CODE_CPU_LOAD_LIST:
        respondWithCpuLoadList(message);
        break;
    case CODE_GET_CPU_AND_WATCH:
        respondWithCpuAndWatch(message);
        break;
    case CODE_END_CPU_LOAD_WATCH:
        // Uses the pid from the credentials, not from the message body, so a process can end only
        // its own watch. No direct reply is sent to it.
        endWatch(message.credentials.pid);
        break;
    case CODE_SET_CPU_AFFINITY:
        setAffinity(message);
        break;
    default:
        sendStatusReply(message.replyAddress, *message.header, STATUS_OK);
        break;
    }
}

void CPULoadMonitor::respondWithCpuLoadList(const ClientMessage& message)
{
    DaemonMessageHeader reply;
    initialiseReply(reply, *message.header, SERVICE_CPU_LOAD_MONITOR, CODE_CPU_LOAD_LIST_REPLY);
    int32_t count = maxSupportedCpus_ > 0 ? maxCpuIndex_ + 1 : 0;
    setHeaderArgI32(reply, 56, count);
    // One load per processor from 0 up, so the position is the processor number and -1 entries are
    // sent as they are. When count is 0 the payload is empty and only the header goes out.
    std::vector<int32_t> payload(loads_.begin(), loads_.begin() + count);
    iovec pieces[2] = {{&reply, sizeof(reply)}, {payload.data(), payload.size() * sizeof(int32_t)}};
    if (sendMessageRecord(message.replyAddress, pieces, count > 0 ? 2 : 1, 0) < 0 &&
        dropWorthLogging(++failedReplies_))
        daemonLog("CPULoadMonitor::respondWithCpuLoadList - failed to send errno=%d "
                  "(%llu so far)\n",
                  errno, (unsigned long long)failedReplies_);
}

void CPULoadMonitor::respondWithCpuAndWatch(const ClientMessage& message)
{
    int pid = message.credentials.pid;
    int chosen = -1;
    bool watch = false;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Without the caller's mask there is nothing to choose from: -1, and no watch.
    if (maxSupportedCpus_ > 0 && affinity_(pid, &mask) == 0) {
        sampleLoadsIfNoneKnown();
        chosen = chooseProcessor(loads_.data(), maxCpuIndex_, mask, &watch);
    }
    DaemonMessageHeader reply;
    initialiseReply(reply, *message.header, SERVICE_CPU_LOAD_MONITOR,
                    CODE_GET_CPU_AND_WATCH_REPLY);
    setHeaderArgI32(reply, 56, chosen);
    // A process that did not get the answer does not know which processor was chosen, so it is not
    // put on a watch list. The failure is counted even when it is not logged.
    if (sendReply(message.replyAddress, reply, 0) <= 0) {
        if (dropWorthLogging(++failedReplies_))
            daemonLog("CPULoadMonitor::respondWithCpuAndWatch - failed to send errno=%d "
                      "(%llu so far)\n",
                      errno, (unsigned long long)failedReplies_);
        return;
    }
    // Asked again, a process is still watched once.
    if (watch) {
        std::vector<int32_t>& list = watchLists_[chosen];
        if (std::find(list.begin(), list.end(), pid) == list.end())
            list.push_back(pid);
    }
}

void CPULoadMonitor::endWatch(int pid)
{
    // All lists are searched because a process that asked more than once may be watched on several
    // processors, one for each different choice.
    for (std::vector<int32_t>& list : watchLists_)
        for (size_t i = 0; i < list.size();)
            if (list[i] == pid)
                list.erase(list.begin() + i);
            else
                i++;
    // Ending the watch is also the sign that the process has given up its mode, so those waiting
    // to change its affinity are answered now.
    respondToDisableAffinityRequests(pid);
}

void CPULoadMonitor::dropOldestAffinityRequestBeyondShare(uint32_t uid)
{
    size_t held = 0;
    size_t oldest = pendingAffinityRequests_.size();
    for (size_t i = 0; i < pendingAffinityRequests_.size(); i++)
        if (pendingAffinityRequests_[i].requesterUid == uid) {
            // Requests are appended as they come, so the first match is the account's oldest.
            if (held == 0)
                oldest = i;
            held++;
        }
    // Below the share nothing is dropped. At the share one goes, which leaves room for the request
    // that setAffinity is about to add.
    if (held < kMaxPendingAffinityPerAccount)
        return;
    if (dropWorthLogging(++affinityRequestsDropped_))
        daemonLog("CPULoadMonitor: uid %u has %zu affinity requests waiting; its oldest is "
                  "dropped (%llu so far)\n",
                  uid, held, (unsigned long long)affinityRequestsDropped_);
    pendingAffinityRequests_.erase(pendingAffinityRequests_.begin() + long(oldest));
}

void CPULoadMonitor::setAffinity(const ClientMessage& message)
{
    int32_t target = headerArgI32(*message.header, 56);
    // The host's own rule for changing another process's affinity: root, or the same user.
    long owner = owner_(target);
    // An owner of -1, when the target's /proc entry cannot be read, refuses everyone but root.
    // Testing it before the cast matters, as -1 would otherwise turn into a valid-looking uid.
    if (message.credentials.uid != 0 &&
        (owner < 0 || static_cast<uint32_t>(owner) != message.credentials.uid)) {
        daemonLog("CPULoadMonitor::setAffinity - %d may not change the affinity of %d\n",
                  message.credentials.pid, target);
        DaemonMessageHeader refusal = *message.header;
        sendStatusReply(message.replyAddress, refusal, STATUS_UNAVAILABLE);
        return;
    }
    // Comes after the permission check, so a refused request cannot push out one that is waiting.
    dropOldestAffinityRequestBeyondShare(message.credentials.uid);
    // Stored before the notice is sent, because the path for a missing channel below answers by
    // searching this list. The client id and request id are kept since the reply is built after
    // this message has gone.
    pendingAffinityRequests_.push_back(PendingAffinityRequest{
        message.credentials.uid, message.credentials.pid, target, message.header->clientIdSeconds,
        message.header->clientIdNanoseconds, message.header->requestID});
    if (sendNotice(target, CODE_SET_CPU_AFFINITY))
        return;
    // A process without a channel (no translated one) holds no mode to give up: the requester
    // is answered at once instead of waiting out its time-out.
    if (errno == ENOENT) {
        respondToDisableAffinityRequests(target);
        return;
    }
    if (dropWorthLogging(++failedReplies_))
        daemonLog("CPULoadMonitor::setAffinity - failed to send errno=%d (%llu so far)\n", errno,
                  (unsigned long long)failedReplies_);
}

void CPULoadMonitor::respondToDisableAffinityRequests(int pid)
{
    // Answers every request waiting for this target, as several processes may have asked about the
    // same one.
    for (size_t i = 0; i < pendingAffinityRequests_.size();) {
        const PendingAffinityRequest& pending = pendingAffinityRequests_[i];
        if (pending.target != pid) {
            i++;
            continue;
        }
        DaemonMessageHeader reply;
        // Carries the ids of the stored request, so the requester can match this late reply to
        // what it sent.
        initialiseMessageHeader(reply, SERVICE_CPU_LOAD_MONITOR, CODE_SET_CPU_AFFINITY_DONE,
                                getpid(), pending.idSeconds, pending.idNanoseconds,
                                pending.requestID);
        sockaddr_un address;
        if (!clientAddress(pending.requester, &address) || sendReply(address, reply, 0) <= 0)
            daemonLog("CPULoadMonitor::respondToDisableAffinityRequests - failed to send "
                      "errno=%d\n", errno);
        // Removed even if the send failed, so a requester that has gone does not stay in the list.
        // `pending` refers into the vector and must not be used after this.
        pendingAffinityRequests_.erase(pendingAffinityRequests_.begin() + i);
    }
}
