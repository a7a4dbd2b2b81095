// Service 4: measures every processor's load once a second, hands a translator process the
// least loaded processor of its mask and alerts it when that processor is saturated, and
// relays requests that a process give up its processor affinity.
#ifndef HELIART_DAEMON_CPULOADMONITOR_H
#define HELIART_DAEMON_CPULOADMONITOR_H

#include "daemon/DaemonService.h"

#include <sched.h>
#include <stdint.h>
#include <sys/types.h>
#include <vector>

// One processor's counters in the order they are kept; all ones means no data.
struct CpuCounters {
    uint64_t idle, iowait, user, nice, system, irq, softirq, steal;
};

class CPULoadMonitor : public DaemonService {
public:
    // The processor mask of a process; 0 on success.
    typedef int (*AffinityQuery)(pid_t pid, cpu_set_t* mask);
    // The uid that owns a process, or -1 when it cannot be told.
    typedef long (*OwnerQuery)(pid_t pid);

    explicit CPULoadMonitor(const char* statPath = "/proc/stat",
                            AffinityQuery affinity = nullptr, OwnerQuery owner = nullptr);
    ~CPULoadMonitor() override;

    void handleRequest(WorkItem* item) override;
    void periodicTick() override;

    // 0..100, or -1 when the counters give no figure.
    static int computeLoad(const CpuCounters& older, const CpuCounters& newer);
    // The least loaded processor of the mask among 0..maxIndex (ties to the higher number),
    // or -1; `watch` tells whether the mask holds more than one of them.
    static int chooseProcessor(const int* loads, int maxIndex, const cpu_set_t& mask,
                               bool* watch);

    void readProcStatCounters(int array);
    // Takes a new sample and computes every processor's load from the one before it.
    void sampleLoads();
    // A daemon asked before its first tick knows no load yet: it samples then, measuring from
    // the sample it took at its start, rather than answer "no processor".
    void sampleLoadsIfNoneKnown();
    void watchCpuLoadAndAlert();
    bool highLoadAlert(int pid);
    void respondToDisableAffinityRequests(int pid);
    // A target that never gives its affinity up leaves its requests here: an account keeps
    // this many, and a new one pushes out its oldest.
    static constexpr size_t kMaxPendingAffinityPerAccount = 64;
    size_t pendingAffinityRequests() const { return pendingAffinityRequests_.size(); }

    int maxCpuIndex() const { return maxCpuIndex_; }
    int maxSupportedCpus() const { return maxSupportedCpus_; }
    int load(int processor) const { return loads_.empty() ? -1 : loads_[processor]; }
    void setLoad(int processor, int load) { loads_[processor] = load; }
    void setMaxCpuIndex(int index) { maxCpuIndex_ = index; }
    std::vector<int32_t>& watchList(int processor) { return watchLists_[processor]; }

private:
    struct PendingAffinityRequest {
        uint32_t requesterUid;
        int32_t requester;
        int32_t target;
        uint64_t idSeconds;
        uint64_t idNanoseconds;
        uint64_t requestID;
    };

    void respondWithCpuLoadList(const ClientMessage& message);
    void respondWithCpuAndWatch(const ClientMessage& message);
    void endWatch(int pid);
    void setAffinity(const ClientMessage& message);
    void dropOldestAffinityRequestBeyondShare(uint32_t uid);
    bool sendNotice(int pid, int32_t code);

    const char* statPath_;
    AffinityQuery affinity_;
    OwnerQuery owner_;
    int maxCpuIndex_;
    int maxSupportedCpus_;
    int sampleIndex_;
    std::vector<CpuCounters> samples_[2];
    std::vector<int> loads_;
    std::vector<std::vector<int32_t>> watchLists_;
    std::vector<PendingAffinityRequest> pendingAffinityRequests_;
    uint64_t affinityRequestsDropped_ = 0;
    uint64_t failedReplies_ = 0;
};

#endif
