// Private descriptors placed above the program's range of numbers.
#include "utility/PrivateDescriptors.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

std::atomic<uint32_t> floorNumber{0};

// Openers share the state (a count >= 0); a chosen-number call holds it alone (-1). A waiting
// chosen-number call keeps new openers out, so that a stream of walks cannot starve it.
std::atomic<int32_t> state{0};
std::atomic<int32_t> chosenWaiting{0};

// The room above the floor is small and shared by every thread: a full room frees itself as
// soon as the walks that hold it end.
constexpr int kFullRoomRetries = 20000;

// An opener's share of the state: waits while a chosen-number call holds or wants it.
void enterOpener()
{
    for (;;) {
        if (chosenWaiting.load(std::memory_order_acquire) == 0) {
            int32_t seen = state.load(std::memory_order_acquire);
            if (seen >= 0 &&
                state.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) {
                return;
            }
        }
        sched_yield();
    }
}

void leaveOpener() { state.fetch_sub(1, std::memory_order_acq_rel); }

class OpenerGuard {
public:
    OpenerGuard() { enterOpener(); }
    ~OpenerGuard() { leaveOpener(); }
    OpenerGuard(const OpenerGuard&) = delete;
    OpenerGuard& operator=(const OpenerGuard&) = delete;
};

// Moves `fd` (just made) to the lowest free number at or above the floor.
int placeAboveFloor(int fd, uint32_t floor)
{
    if (fd < 0 || floor == 0 || uint32_t(fd) >= floor) {
        return fd;
    }
    for (int attempt = 0;; attempt++) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, int(floor));
        if (moved >= 0) {
            close(fd);
            return moved;
        }
        if (errno != EMFILE || attempt == kFullRoomRetries) {
            int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        sched_yield();
    }
}

} // namespace

namespace privateDescriptors {

void setFloor(uint32_t floor)
{
    floorNumber.store(floor, std::memory_order_release);
}

uint32_t floor()
{
    return floorNumber.load(std::memory_order_acquire);
}

int openAt(int dirfd, const char* name, int flags)
{
    uint32_t above = floor();
    if (above == 0) {
        return openat(dirfd, name, flags);
    }
    OpenerGuard guard;
    return placeAboveFloor(openat(dirfd, name, flags), above);
}

int open(const char* path, int flags)
{
    return openAt(AT_FDCWD, path, flags);
}

bool enterReceiving()
{
    for (;;) {
        if (chosenWaiting.load(std::memory_order_acquire) != 0)
            return false;
        int32_t seen = state.load(std::memory_order_acquire);
        if (seen < 0)
            return false;
        if (state.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel))
            return true;
    }
}

void leaveReceiving() { leaveOpener(); }

int moveAboveFloor(int fd)
{
    return placeAboveFloor(fd, floor());
}

ChosenNumberGuard::ChosenNumberGuard()
{
    chosenWaiting.fetch_add(1, std::memory_order_acq_rel);
    for (;;) {
        int32_t idle = 0;
        if (state.compare_exchange_weak(idle, -1, std::memory_order_acq_rel)) {
            break;
        }
        sched_yield();
    }
    chosenWaiting.fetch_sub(1, std::memory_order_acq_rel);
}

ChosenNumberGuard::~ChosenNumberGuard()
{
    state.store(0, std::memory_order_release);
}

} // namespace privateDescriptors
