// A memory-consistency environment for tests of calls that ask for a review: each review is
// recorded by name in the given list and changes nothing (the process stays in mode 4).
#ifndef HELIART_TESTS_SUPPORT_REVIEWRECORDINGENVIRONMENT_H
#define HELIART_TESTS_SUPPORT_REVIEWRECORDINGENVIRONMENT_H

#include "subjectMachineStateManager/common/MemoryConsistencyPolicy.h"

#include <string>
#include <vector>

class ReviewRecordingEnvironment : public ConsistencyEnvironment {
public:
    explicit ReviewRecordingEnvironment(std::vector<std::string>* calls) : calls_(calls) {}
    time_t now() override { return 0; }
    uint32_t threadCount() override { return 1; }
    uint32_t blockedThreadCount() override { return 0; }
    uint32_t currentMode() override
    {
        calls_->push_back("reviewMemoryConsistencyMode");
        return 4;
    }
    int switchMode(ThreadContext*, int) override { return 0; }

private:
    std::vector<std::string>* calls_;
};

#endif
