// A list of thread ids in mapped memory, for waits that may run inside a signal handler.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_THREADIDLIST_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_THREADIDLIST_H

#include <stddef.h>
#include <stdint.h>

// mmap and munmap are async-signal-safe where malloc is not: a code-write fault handled while
// the faulting thread is inside malloc must not allocate from it.
class ThreadIdList {
public:
    ThreadIdList() : ids_(nullptr), capacity_(0), bytes_(0) {}
    ~ThreadIdList();
    ThreadIdList(const ThreadIdList&) = delete;
    ThreadIdList& operator=(const ThreadIdList&) = delete;

    // Room for at least `count` ids (the old contents are not kept); false when out of memory.
    bool reserve(uint32_t count);
    uint32_t* data() { return ids_; }
    uint32_t capacity() const { return capacity_; }

private:
    uint32_t* ids_;
    uint32_t capacity_;
    size_t bytes_;
};

#endif
