// The whole text of a small file (a /proc or /etc file) in memory, NUL-terminated, with a cursor
// for finding, replacing, removing and appending lines before the text is handed on.
//
// A plain record, usually on the caller's stack, without a destructor: whoever holds it deletes
// `data` with delete[] or hands the pointer on. After every operation, with `data` set, the byte
// at `length` is 0, `length` + 1 <= `capacity` and `cursor` <= `length`.
#ifndef HELIART_FUSE_COMMON_TEXTFILEBUFFER_H
#define HELIART_FUSE_COMMON_TEXTFILEBUFFER_H

#include <stddef.h>
#include <stdint.h>

struct TextFileBuffer {
    int32_t fd = -1;        // what readWholeFile reads; the caller's
    char* data = nullptr;
    uint64_t cursor = 0;
    uint64_t capacity = 0;
    uint64_t length = 0;

    // Reads fd to its end in steps of 4095 bytes into storage that grows by 4096 per step, the
    // cursor at 0. A failed read stores errno through `error`, leaves the buffer empty (data
    // null) and answers false.
    bool readWholeFile(uint32_t* error);
    // From the cursor: false when `text` does not occur (nothing changes); otherwise the cursor
    // moves to the start of the line holding the occurrence's last character.
    bool findLine(const char* text);
    // Removes the cursor's line through its '\n' (or through the end of the text).
    void deleteLine();
    // Replaces the cursor's line through its '\n' by `text`; the cursor ends after `text`.
    // Growing the storage can fail: the text is then left as it was.
    void replaceLine(const char* text);
    // Adds bytes at the end; the cursor stays.
    void append(const char* bytes, size_t count);
    // Up to `count` decimal numbers from the cursor, each followed by exactly one separator;
    // answers how many were stored.
    int readIntegers(int count, int64_t* out);
    // Moves the text from `from` through its terminator down to `to`.
    void removeSpan(char* to, char* from);

private:
    // Room for `adding` more bytes and the terminator, growing by whole host pages (more pages
    // than `adding` bytes need); false when the storage cannot grow.
    bool makeRoom(uint64_t adding);
    uint64_t lineEnd() const;
    void clear();
};

#endif
