// A bounded window of target memory being filled with instruction words.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEBUFFER_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEBUFFER_H

#include <stdint.h>

typedef uint64_t TargetAddress;

// Generated code is big-endian whatever order it later runs in.
inline uint32_t loadBigEndianWord(TargetAddress at)
{
    uint32_t w = *reinterpret_cast<const uint32_t*>(at);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

inline void storeBigEndianWord(TargetAddress at, uint32_t w)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    *reinterpret_cast<uint32_t*>(at) = w;
}

class TargetCodeBuffer {
public:
    TargetCodeBuffer() : cursor_(nullptr), start_(0), end_(0), ok_(0), overflow_(1) {}
    virtual ~TargetCodeBuffer() {}
    virtual void onOverflow() { overflow_ = 1; }
    virtual void init(TargetAddress start, TargetAddress end)
    {
        cursor_ = reinterpret_cast<uint32_t*>(start);
        start_ = start;
        end_ = end;
        overflow_ = 0;
        ok_ = 1;
    }

    // Writes one word at the cursor; a write outside the window clears ok for good.
    void emit(uint32_t word)
    {
        patch(cursor(), word);
        if (ok_)
            ++cursor_;
    }

    // Rewrites a word already inside the window without moving the cursor.
    void patch(TargetAddress at, uint32_t word)
    {
        if (!ok_ || at < start_ || at + 4 > end_) {
            ok_ = 0;
            return;
        }
        storeBigEndianWord(at, word);
    }

    // Moves the cursor; the end itself is not a valid cursor.
    void setCursor(TargetAddress at)
    {
        if (!ok_ || at < start_ || at >= end_) {
            ok_ = 0;
            return;
        }
        cursor_ = reinterpret_cast<uint32_t*>(at);
    }

    // Puts the cursor back where it stood; no bounds check, for restoring a cursor it had.
    void restoreCursor(TargetAddress at) { cursor_ = reinterpret_cast<uint32_t*>(at); }

    TargetAddress cursor() const { return reinterpret_cast<TargetAddress>(cursor_); }
    TargetAddress start() const { return start_; }
    TargetAddress end() const { return end_; }
    bool ok() const { return ok_ != 0; }
    bool overflowed() const { return overflow_ != 0; }

private:
    uint32_t* cursor_;
    TargetAddress start_;
    TargetAddress end_;
    uint8_t ok_;
    uint8_t overflow_;
};

// For fixed-size stubs written outside the current block.
class StubCodeBuffer : public TargetCodeBuffer {
public:
    StubCodeBuffer() {}
    StubCodeBuffer(TargetAddress start, TargetAddress end) { init(start, end); }
};

#endif
