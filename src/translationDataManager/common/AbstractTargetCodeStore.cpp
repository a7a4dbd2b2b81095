// Obtaining and committing a store's buffer.
#include "translationDataManager/common/AbstractTargetCodeStore.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/TargetCodeBuffer.h"

// Lends out the store's single buffer over its free space and takes the finished code back. The
// buffer is marked in use when obtained, and committing or abandoning it clears the mark, so one
// of those two must come before the next request. Where the window lies and how long it is come
// from the derived store.
TargetCodeBuffer* AbstractTargetCodeStore::obtainTargetCodeBuffer()
{
    if (bufferInUse_) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "AbstractTargetCodeStore::obtainTargetCodeBuffer:Target code buffer already in use");
    }
    uint64_t start = nextCodeAddress();
    uint64_t length = remainingSpace();
    buffer_->init(start, start + length);
    bufferInUse_ = 1;
    return buffer_;
}

uint64_t AbstractTargetCodeStore::commitTargetCode()
{
    // A buffer that is not open has ok() false: never opened, or written past its end.
    if (!bufferInUse_ || !buffer_->ok()) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "AbstractTargetCodeStore::commitTargetCode:Attempt to "
                                         "commit target code with invalid target code buffer");
    }
    uint64_t size = buffer_->cursor() - buffer_->start();
    // The one-argument overload belongs to the derived store; a cursor 64 bytes past the start
    // commits 64.
    uint64_t address = commitTargetCode(size);
    buffer_->onOverflow();
    bufferInUse_ = 0;
    return address;
}

void AbstractTargetCodeStore::abandonTargetCodeBuffer()
{
    buffer_->onOverflow();
    bufferInUse_ = 0;
}
