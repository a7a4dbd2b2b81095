// Memory for generated code: map, write, flush the instruction cache, call through a descriptor.
#ifndef HELIART_PLATFORM_EXECUTABLEMEMORY_H
#define HELIART_PLATFORM_EXECUTABLEMEMORY_H

#include <stddef.h>
#include <stdint.h>

// An ELFv1 function descriptor: calls load the entry into CTR and the TOC into r2.
struct FunctionDescriptor {
    uint64_t entry;
    uint64_t toc;
    uint64_t environment;
};

// The program's one TOC (r2); generated code relies on it when it calls helpers.
uint64_t currentToc();

// Makes the instruction cache see the words written to [start, end): dcbst and sync for the
// data side, icbi and isync for the instruction side.
void flushInstructionCache(const void* start, const void* end);

class ExecutableMemory {
public:
    // Host addresses for translator memory lie above every 4 GB subject window; this one is
    // clear of the chunk area and the signal stacks.
    static constexpr uint64_t kDefaultHint = 0x18000000000ull;

    ExecutableMemory() : base_(nullptr), size_(0), used_(0) {}
    ~ExecutableMemory();
    ExecutableMemory(const ExecutableMemory&) = delete;
    ExecutableMemory& operator=(const ExecutableMemory&) = delete;

    // Maps `size` bytes (rounded up to pages) readable, writable and executable near `hint`.
    bool map(size_t size, uint64_t hint = kDefaultHint);
    void unmap();

    // Appends instruction words; returns their address, or null when they do not fit.
    uint32_t* append(const uint32_t* words, size_t count);
    // Flushes everything appended so far.
    void flush();

    uint8_t* base() const { return base_; }
    size_t size() const { return size_; }
    size_t used() const { return used_; }

    // A descriptor that calls `entry` with the program's TOC.
    static FunctionDescriptor descriptorFor(const void* entry);

private:
    uint8_t* base_;
    size_t size_;
    size_t used_;
};

// Calls code through a descriptor as an ordinary C function of the given type.
template <typename Fn>
Fn callableFrom(const FunctionDescriptor* descriptor)
{
    // The call reads the descriptor's words, but the compiler does not count a call through a
    // function pointer as a read of the object behind it and may drop the stores that filled a
    // local descriptor: the barrier makes them happen first.
    __asm__ __volatile__("" : : "r"(descriptor) : "memory");
    return reinterpret_cast<Fn>(const_cast<FunctionDescriptor*>(descriptor));
}

#endif
