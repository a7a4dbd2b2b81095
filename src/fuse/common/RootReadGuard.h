// Keeps the published root records that a thread may be reading from being freed.
#ifndef HELIART_FUSE_COMMON_ROOTREADGUARD_H
#define HELIART_FUSE_COMMON_ROOTREADGUARD_H

#include <stddef.h>
#include <stdint.h>

// Readers of the roots take no lock. A chroot retires the record it replaces; the record is
// freed only two reader epochs later, when every thread that could still hold it has dropped
// its guard. A thread that keeps a root's text (getSubjectWorldRoot) beyond one call holds a
// guard meanwhile. Guards nest, never block, and may be taken in a signal handler.
class RootReadGuard {
public:
    RootReadGuard();
    ~RootReadGuard();
    RootReadGuard(const RootReadGuard&) = delete;
    RootReadGuard& operator=(const RootReadGuard&) = delete;

    // The writer's side: moves the epoch on when the readers of the previous one have left;
    // returns the epoch now current.
    static uint64_t advanceEpoch();

private:
    uint64_t epoch_;
};

// Records allocated for roots and not yet freed (current ones included), for tests.
size_t rootRecordsHeld();

#endif
