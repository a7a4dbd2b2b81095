// A growable run of bytes; it grows only during translation, never in a signal handler.
#include "subjectMachineStateManager/exceptions/common/ByteStream.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <stdlib.h>

// Collects bytes in one heap block that the stream owns and frees here. The multi-byte writers all
// go through put8, the one place that grows the block, so a pointer from data() may go stale at
// the next write.
ByteStream::~ByteStream()
{
    free(bytes_);
}

void ByteStream::put8(uint8_t value)
{
    if (size_ == capacity_) {
        size_t capacity = capacity_ == 0 ? 1024 : capacity_ * 2;
        uint8_t* grown = static_cast<uint8_t*>(realloc(bytes_, capacity));
        if (grown == nullptr)
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "ByteStream::put8:Failed to allocate memory");
        bytes_ = grown;
        capacity_ = capacity;
    }
    bytes_[size_++] = value;
}

void ByteStream::putBigEndian(uint64_t value, unsigned bytes)
{
    // The highest of the requested bytes goes first: value 0x1234 with bytes 2 appends 0x12, then
    // 0x34.
    for (unsigned k = bytes; k-- > 0;)
        put8(uint8_t(value >> (8 * k)));
}
