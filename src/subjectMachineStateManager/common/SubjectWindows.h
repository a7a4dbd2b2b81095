// The 4 GB subject windows of the translator's address space, and which of them the
// translator's own memory already occupies.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTWINDOWS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTWINDOWS_H

#include <stddef.h>
#include <stdint.h>

class SubjectWindows {
public:
    // Window n (the window of access identifier n) spans [n << 32, (n + 1) << 32).
    static constexpr unsigned kWindowCount = 127;
    static constexpr uint64_t kWindowSize = uint64_t(1) << 32;
    static constexpr uint64_t kTopOfWindows = kWindowCount * kWindowSize;

    // Fills occupied[0..kWindowCount) from the process's current mappings.
    static void findOccupiedWindows(bool occupied[kWindowCount]);

    // Maps `length` readable and writable anonymous bytes at or above `hint`, never inside a
    // subject window; MAP_FAILED when no place is found.
    static void* mapAboveWindows(uint64_t hint, size_t length);
};

// Which windows are taken by translator memory; a seam so that tests can choose.
class WindowOccupancy {
public:
    virtual ~WindowOccupancy() {}
    // Refreshes the view; called once before a search.
    virtual void refresh() = 0;
    virtual bool isOccupied(unsigned window) const = 0;
};

// The view from /proc/self/maps.
class ProcessWindowOccupancy : public WindowOccupancy {
public:
    ProcessWindowOccupancy();
    void refresh() override;
    bool isOccupied(unsigned window) const override;

private:
    bool occupied_[SubjectWindows::kWindowCount];
};

#endif
