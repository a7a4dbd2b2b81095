// STAND-IN: records the call and does nothing else.
#include "interpreter/Sx86/PtraceStatusStandIn.h"

namespace standin {
unsigned singleStepTrapCalls = 0;
uint64_t lastSingleStepWord = 0;
uint64_t lastSingleStepAddress = 0;
} // namespace standin

void PtraceStatus::raiseSingleStepTrap(PtraceStatus*, ThreadContext*, uint64_t word,
                                       uint64_t addressHigh)
{
    ++standin::singleStepTrapCalls;
    standin::lastSingleStepWord = word;
    standin::lastSingleStepAddress = addressHigh;
}
