// The gate between host thread making and fork.
#include "utility/HostThreadCreationGate.h"

#include "utility/SpinLock.h"

namespace {

uint32_t gateWord = 0;

} // namespace

namespace hostThreadCreationGate {

void enter()
{
    SimpleSpinLock::lock(&gateWord);
}

void leave()
{
    SimpleSpinLock::unlock(&gateWord);
}

uint32_t* word()
{
    return &gateWord;
}

} // namespace hostThreadCreationGate
