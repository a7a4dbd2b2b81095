/*
 * Decides when the memory-consistency mode must rise, and raises it. A review asks whether the
 * current mode still fits; for modes 1 and 2 that takes a sample of the active threads, for mode 3
 * it counts a fault, so asking changes the counters the answer rests on. If the mode no longer
 * fits, the higher ones are tried in turn through the environment, which also supplies the time
 * and the thread counts.
 */
#include "subjectMachineStateManager/common/MemoryConsistencyPolicy.h"

#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"

#include <string.h>

MemoryConsistencyPolicy::MemoryConsistencyPolicy(ConsistencyEnvironment* environment)
    : environment_(environment)
{
    reset();
}

void MemoryConsistencyPolicy::reset()
{
    memset(allowed_, 1, sizeof allowed_);
    memset(samples_, 0, sizeof samples_);
    samplePosition_ = 0;
    samplesWithoutBlockedThread_ = 0;
    faultCount_ = 0;
    faultWindowStarted_ = false;
    faultWindowStart_ = 0;
}

bool MemoryConsistencyPolicy::allowed(uint32_t mode) const
{
    return mode >= 1 && mode <= 3 ? __atomic_load_n(&allowed_[mode], __ATOMIC_RELAXED) != 0
                                  : mode == 0 || mode == 4;
}

void MemoryConsistencyPolicy::disallow(uint32_t mode)
{
    if (mode >= 1 && mode <= 3)
        __atomic_store_n(&allowed_[mode], 0, __ATOMIC_RELAXED);
}

bool MemoryConsistencyPolicy::tooManyActiveThreads()
{
    const uint32_t threads = environment_->threadCount();
    const uint32_t blocked = environment_->blockedThreadCount();
    if (blocked == 0)
        ++samplesWithoutBlockedThread_;
    // A ring of the last five samples; the clamp keeps the difference from wrapping when blocked
    // exceeds threads, as the two counts are read one after the other.
    samples_[samplePosition_ % kSamples] = threads > blocked ? threads - blocked : 0;
    ++samplePosition_;
    uint32_t sum = 0;
    for (uint32_t sample : samples_)
        sum += sample;
    // Slots not yet filled count as zero and the fraction is dropped: samples 4, 4, 3, 0, 0 sum to
    // 11 and average 2.
    if (int64_t(sum / kSamples) > int64_t(THREADS_ALLOWED_IN_AFFINITY_MODE))
        return true;
    return samplesWithoutBlockedThread_ > 5;
}

bool MemoryConsistencyPolicy::faultRateExceedsLimit()
{
    if (!faultWindowStarted_) {
        faultWindowStarted_ = true;
        faultWindowStart_ = environment_->now();
    }
    const uint32_t count = __atomic_add_fetch(&faultCount_, 1, __ATOMIC_RELAXED);
    const int32_t between = NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS;
    // The test of between against 0 must stay ahead of the modulo, which would divide by zero.
    if (!DYNAMIC_MEMORY_CONSISTENCY || environment_->currentMode() == 4 || between <= 0 ||
        count % uint32_t(between) != 0)
        return false;
    const time_t now = environment_->now();
    // With a limit of 100, the 100th fault 4 seconds into the window gives true and leaves the
    // window start alone; at 12 seconds it gives false and a new window starts.
    if (difftime(now, faultWindowStart_) < kFaultWindowSeconds)
        return true;
    faultWindowStart_ = now;
    return false;
}

bool MemoryConsistencyPolicy::isUnsuitable(uint32_t mode)
{
    if (!DYNAMIC_MEMORY_CONSISTENCY)
        return false;
    switch (mode) {
    case 0:
        return true;
    case 1:
    case 2:
        return !allowed(mode) || tooManyActiveThreads();
    case 3:
        return !allowed(mode) || faultRateExceedsLimit();
    case 4:
        return false;
    default:
        return true;
    }
}

void MemoryConsistencyPolicy::review(ThreadContext* t)
{
    const uint32_t current = environment_->currentMode();
    if (!DYNAMIC_MEMORY_CONSISTENCY || current >= 4 || !isUnsuitable(current))
        return;
    // A switch that fails falls through to the next mode; mode 4 needs no permission.
    for (uint32_t mode = current + 1; mode <= 4; ++mode) {
        if (mode < 4 && !allowed(mode))
            continue;
        if (environment_->switchMode(t, int(mode)) == 1)
            return;
    }
}
