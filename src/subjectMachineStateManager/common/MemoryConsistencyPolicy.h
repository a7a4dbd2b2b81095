// When the memory-consistency mode must rise: samples of the active threads for modes 1 and 2,
// the generated-code fault rate for mode 3, and the review that tries the higher modes in turn.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_MEMORYCONSISTENCYPOLICY_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_MEMORYCONSISTENCYPOLICY_H

#include <stdint.h>
#include <time.h>

class ThreadContext;

// What the policy reads of the process and how it changes the mode; a seam for tests.
class ConsistencyEnvironment {
public:
    virtual ~ConsistencyEnvironment() {}
    virtual time_t now() = 0;
    virtual uint32_t threadCount() = 0;
    // Threads inside an interruptible host system call (they count as blocked).
    virtual uint32_t blockedThreadCount() = 0;
    virtual uint32_t currentMode() = 0;
    // 1 when the mode is now at least `mode`.
    virtual int switchMode(ThreadContext* t, int mode) = 0;
};

class MemoryConsistencyPolicy {
public:
    static constexpr unsigned kSamples = 5;
    static constexpr double kFaultWindowSeconds = 10.0;

    explicit MemoryConsistencyPolicy(ConsistencyEnvironment* environment);

    // Every counter back to its load value and every mode allowed.
    void reset();

    bool tooManyActiveThreads();
    bool faultRateExceedsLimit();
    bool isUnsuitable(uint32_t mode);
    void review(ThreadContext* t);

    bool allowed(uint32_t mode) const;
    void disallow(uint32_t mode);

    void setEnvironment(ConsistencyEnvironment* environment) { environment_ = environment; }
    ConsistencyEnvironment* environment() const { return environment_; }

private:
    ConsistencyEnvironment* environment_;
    // Permission of modes 1, 2 and 3 (index = mode).
    uint8_t allowed_[4];
    uint32_t samples_[kSamples];
    uint32_t samplePosition_;
    uint32_t samplesWithoutBlockedThread_;
    uint32_t faultCount_;
    bool faultWindowStarted_;
    time_t faultWindowStart_;
};

// The process's policy, on the real process.
extern MemoryConsistencyPolicy memoryConsistencyPolicy;

#endif
