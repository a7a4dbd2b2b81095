// The interface of a store of generated code: hands out a buffer over its free space, takes the
// finished code back and makes it visible to instruction fetch.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_ABSTRACTTARGETCODESTORE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_ABSTRACTTARGETCODESTORE_H

#include <stdint.h>

// The back end's code buffer.
class TargetCodeBuffer;

// The buffer is the back end's TargetCodeBuffer in its store form: init() opens it on a window
// (opened := 1, closed := 0) and onOverflow() closes it (closed := 1).
class AbstractTargetCodeStore {
public:
    virtual ~AbstractTargetCodeStore() {}
    virtual uint64_t usedSpace() = 0;
    virtual bool checkSpace() = 0;
    virtual bool containsTargetAddress(uint64_t address) = 0;
    virtual void releaseCodeAt(uint64_t address) = 0;
    virtual void flush() = 0;
    // Moves on to a fresh region; false when the current one holds no code yet.
    virtual bool closeCurrentRegion() = 0;
    virtual void registerRegions() = 0;
    virtual uint64_t nextCodeAddress() = 0;
    virtual uint64_t remainingSpace() = 0;
    // Accepts `size` bytes written at the next code address; returns their address.
    virtual uint64_t commitTargetCode(uint64_t size) = 0;
    virtual TargetCodeBuffer* createTargetCodeBuffer() = 0;

    // Opens the store's one buffer on [next code address, + remaining space). Only one buffer
    // may be open: a second request ends the process.
    TargetCodeBuffer* obtainTargetCodeBuffer();
    // Commits what was written through the buffer and closes it.
    uint64_t commitTargetCode();

    // After an overflow: closes the buffer and frees it for the next obtain.
    void abandonTargetCodeBuffer();

    TargetCodeBuffer* buffer() const { return buffer_; }

protected:
    AbstractTargetCodeStore() : buffer_(nullptr), bufferInUse_(0) {}

    TargetCodeBuffer* buffer_;
    uint8_t bufferInUse_;
};

#endif
