#include "fuse/ptrace-Slinux/ServedAccess.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "utility/Utility.h"

#include <setjmp.h>

namespace {

// One listener thread serves ptrace messages at a time; the host thread id marks it while it
// is inside an access, and the recovery point is where a fault sends it back to.
int32_t servingThread = 0;
sigjmp_buf recovery;

struct Access {
    uint32_t address;
    uint32_t value;
    bool isStore;
};

bool run(Access* access)
{
    // The saved mask is the one in force here: the fault's handler runs with all blocked.
    if (sigsetjmp(recovery, 1) != 0) {
        __atomic_store_n(&servingThread, 0, __ATOMIC_RELEASE);
        return false;
    }
    __atomic_store_n(&servingThread, Utility::getThreadId(), __ATOMIC_RELEASE);
    if (access->isStore)
        storeSubjectU32(access->address, access->value);
    else
        access->value = loadSubjectU32(access->address);
    __atomic_store_n(&servingThread, 0, __ATOMIC_RELEASE);
    return true;
}

} // namespace

bool ServedAccess::load(uint32_t address, uint32_t* value)
{
    Access access{address, 0, false};
    if (!run(&access))
        return false;
    *value = access.value;
    return true;
}

bool ServedAccess::store(uint32_t address, uint32_t value)
{
    Access access{address, value, true};
    return run(&access);
}

bool ServedAccess::activeOnThisThread()
{
    const int32_t serving = __atomic_load_n(&servingThread, __ATOMIC_ACQUIRE);
    return serving != 0 && serving == Utility::getThreadId();
}

void ServedAccess::abandon()
{
    siglongjmp(recovery, 1);
}
