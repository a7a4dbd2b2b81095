// Sets the swap mode for one test and puts the previous one back.
#ifndef HELIART_TESTS_TRANSLATIONDATA_SWAPMODESCOPE_H
#define HELIART_TESTS_TRANSLATIONDATA_SWAPMODESCOPE_H

#include "subjectMachineStateManager/common/SwapMode.h"

class SwapModeScope {
public:
    explicit SwapModeScope(uint32_t mode) : saved_(swapMode) { swapMode = mode; }
    ~SwapModeScope() { swapMode = saved_; }
    SwapModeScope(const SwapModeScope&) = delete;
    SwapModeScope& operator=(const SwapModeScope&) = delete;

private:
    uint32_t saved_;
};

#endif
