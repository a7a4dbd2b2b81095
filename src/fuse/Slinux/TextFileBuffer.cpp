// STAND-IN: only the whole-file read of the text buffer, until the buffer's owner brings the
// line edits with it.
#include "fuse/Slinux/TextFileBuffer.h"

#include <errno.h>
#include <new>
#include <string.h>
#include <unistd.h>

namespace {

// Reads a descriptor to its end into one growing heap block; each piece is a byte smaller than the
// growth, which leaves room for the closing NUL.
constexpr uint64_t kGrowth = 4096;
constexpr uint64_t kPiece = 4095;

}  // namespace

bool TextFileBuffer::readWholeFile(uint32_t* error)
{
    // Drops an earlier read, so data must be null or come from new[].
    delete[] data;
    data = nullptr;
    cursor = capacity = length = 0;
    for (;;) {
        char* grown = new (std::nothrow) char[capacity + kGrowth];
        ssize_t got = -1;
        if (grown != nullptr) {
            if (data != nullptr)
                memcpy(grown, data, capacity);
            delete[] data;
            data = grown;
            capacity += kGrowth;
            got = read(fd, data + length, kPiece);
        } else {
            errno = ENOMEM;
        }
        if (got < 0) {
            *error = uint32_t(errno);
            delete[] data;
            data = nullptr;
            cursor = capacity = length = 0;
            return false;
        }
        length += uint64_t(got);
        // A short piece marks the end. A 5000-byte file gives 4095, then 905, and the NUL lands at
        // data[5000]; one of exactly 4095 bytes needs a second read that returns 0.
        if (uint64_t(got) < kPiece) {
            data[length] = 0;
            cursor = 0;
            return true;
        }
    }
}
