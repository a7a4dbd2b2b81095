// Window geometry and the occupancy of windows by translator memory.
#include "subjectMachineStateManager/common/SubjectWindows.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
// This goes straight to mmap, so it must equal the kernel's own flag value.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

// Marks each window that the half-open range touches, even by a single page: 0x1FFFFF000 to
// 0x200001000 marks windows 1 and 2.
void markRange(bool occupied[SubjectWindows::kWindowCount], uint64_t start, uint64_t end) {
    if (end <= start || start >= SubjectWindows::kTopOfWindows) {
        return;
    }
    // The end is exclusive, so a range ending exactly at 0x200000000 must not mark window 2.
    uint64_t last = (end - 1) >> 32;
    // The second condition keeps the index inside the array when a mapping starts below the top of
    // the windows and ends above it.
    for (uint64_t window = start >> 32; window <= last && window < SubjectWindows::kWindowCount;
         ++window) {
        occupied[window] = true;
    }
}

// Reads lower-case digits, as the maps file prints them, and leaves the cursor on the first other
// character. "1f-" gives 31 with the cursor on the dash. False means that there was no digit.
bool parseHex(const char*& cursor, const char* end, uint64_t* value) {
    uint64_t result = 0;
    const char* start = cursor;
    while (cursor < end) {
        char c = *cursor;
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = unsigned(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = unsigned(c - 'a' + 10);
        } else {
            break;
        }
        result = (result << 4) | digit;
        ++cursor;
    }
    *value = result;
    return cursor != start;
}

}  // namespace

void SubjectWindows::findOccupiedWindows(bool occupied[kWindowCount]) {
    // Clearing comes before the open, so a failed open leaves all windows reported as free.
    memset(occupied, 0, kWindowCount * sizeof(bool));
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // Lines are read into a buffer that keeps a partial last line for the next read.
    char buffer[4096];
    size_t kept = 0;
    for (;;) {
        ssize_t got = read(fd, buffer + kept, sizeof buffer - kept);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        size_t filled = kept + size_t(got);
        const char* line = buffer;
        const char* end = buffer + filled;
        for (;;) {
            const char* newline = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
            if (newline == nullptr) {
                break;
            }
            const char* cursor = line;
            uint64_t start;
            uint64_t stop;
            // The cursor is compared with the newline before it is read, and a line without the
            // "start-stop" shape is skipped.
            if (parseHex(cursor, newline, &start) && cursor < newline && *cursor == '-') {
                ++cursor;
                if (parseHex(cursor, newline, &stop)) {
                    markRange(occupied, start, stop);
                }
            }
            line = newline + 1;
        }
        kept = size_t(end - line);
        // The partial line may overlap its new place at the front of the buffer, hence memmove.
        memmove(buffer, line, kept);
        // With a full buffer the next read would ask for zero bytes, and its result of 0 would end
        // the loop as if the file were finished.
        if (kept == sizeof buffer) {
            kept = 0;  // a line longer than the buffer: its address was in the first part
        }
    }
    close(fd);
}

void* SubjectWindows::mapAboveWindows(uint64_t hint, size_t length) {
    if (hint < kTopOfWindows) {
        hint = kTopOfWindows;
    }
    void* mapping = mmap(reinterpret_cast<void*>(hint), length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Without a fixed flag the kernel may choose another address, so the result is accepted only
    // above the windows.
    if (mapping != MAP_FAILED && reinterpret_cast<uint64_t>(mapping) >= kTopOfWindows) {
        return mapping;
    }
    if (mapping != MAP_FAILED) {
        munmap(mapping, length);
    }
    // The hint was not honoured: look for a free place upwards from it.
    const uint64_t step = (uint64_t(length) + 0xFFFFF) & ~uint64_t(0xFFFFF);
    uint64_t candidate = hint;
    for (int attempt = 0; attempt < 4096; ++attempt, candidate += step) {
        mapping = mmap(reinterpret_cast<void*>(candidate), length, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        // A failure for whatever reason just moves on to the next candidate.
        if (mapping == MAP_FAILED) {
            continue;
        }
        if (reinterpret_cast<uint64_t>(mapping) == candidate) {
            return mapping;
        }
        munmap(mapping, length);  // a kernel without MAP_FIXED_NOREPLACE took it as a hint
    }
    return MAP_FAILED;
}

ProcessWindowOccupancy::ProcessWindowOccupancy() { memset(occupied_, 0, sizeof occupied_); }

// Takes a snapshot; mappings made afterwards stay unseen until the next refresh.
void ProcessWindowOccupancy::refresh() { SubjectWindows::findOccupiedWindows(occupied_); }

bool ProcessWindowOccupancy::isOccupied(unsigned window) const {
    // The range check comes first, so a window number past the array reads as free.
    return window < SubjectWindows::kWindowCount && occupied_[window];
}
