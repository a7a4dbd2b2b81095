// A buffer of `size` bytes that ends where an inaccessible page begins, with another one
// before it: a read or write past either end faults at once.
#ifndef HELIART_TESTS_UNIT_SOCKETS_GUARDEDBUFFER_H
#define HELIART_TESTS_UNIT_SOCKETS_GUARDEDBUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size) : size_(size)
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        span_ = (size + page_ - 1) / page_ * page_ + 2 * page_;
        base_ = static_cast<uint8_t*>(mmap(nullptr, span_, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + span_ - page_, page_, PROT_NONE);
    }
    ~GuardedBuffer() { munmap(base_, span_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() { return base_ + span_ - page_ - size_; }

private:
    size_t size_;
    size_t page_;
    size_t span_;
    uint8_t* base_;
};

#endif
