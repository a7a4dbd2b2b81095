// A list of thread ids in mapped memory, for waits that may run inside a signal handler.
#include "translationDataManager/common/ThreadIdList.h"

#include <sys/mman.h>

ThreadIdList::~ThreadIdList()
{
    if (ids_ != nullptr) {
        munmap(ids_, bytes_);
    }
}

bool ThreadIdList::reserve(uint32_t count)
{
    if (count <= capacity_) {
        return true;
    }
    if (ids_ != nullptr) {
        munmap(ids_, bytes_);
        ids_ = nullptr;
        capacity_ = 0;
    }
    size_t bytes = size_t(count) * sizeof(uint32_t);
    void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        return false;
    }
    ids_ = static_cast<uint32_t*>(area);
    bytes_ = bytes;
    capacity_ = count;
    return true;
}
