/*
 * Loads what a descriptor holds into one heap block and edits it there line by line. A caller
 * normally reads first, then searches, which places the cursor on a line, and then deletes,
 * replaces or parses from that cursor; appending ignores it. Growth moves the text to a new block
 * and deletes the old one, so a pointer taken from data earlier does not survive it. The searching
 * and number parsing rely on the terminating NUL, which the edits move or rewrite.
 */
#include "fuse/common/TextFileBuffer.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

namespace {

// One byte less than the storage step, so the terminator fits after the last read. A file of
// exactly 4095 bytes takes a second pass, which reads 0 and ends the loop.
constexpr uint64_t kReadStep = 4095;
constexpr uint64_t kStorageStep = 4096;

// The storage grows by the smallest multiple of the host page that is greater than the bytes
// being added.
uint64_t growthFor(uint64_t adding)
{
    const uint64_t page = uint64_t(getpagesize());
    // Strictly more than asked, which leaves space for the terminator: with 4096-byte pages,
    // adding 4096 gives 8192 and adding 0 gives 4096.
    return (adding / page + 1) * page;
}

} // namespace

void TextFileBuffer::clear()
{
    delete[] data;
    data = nullptr;
    cursor = 0;
    capacity = 0;
    length = 0;
}

bool TextFileBuffer::readWholeFile(uint32_t* error)
{
    clear();
    for (;;) {
        char* grown = new (std::nothrow) char[capacity + kStorageStep];
        if (grown == nullptr) {
            *error = ENOMEM;
            clear();
            return false;
        }
        if (data != nullptr)
            memcpy(grown, data, capacity);
        delete[] data;
        data = grown;
        capacity += kStorageStep;
        const ssize_t got = ::read(fd, data + length, kReadStep);
        if (got < 0) {
            *error = uint32_t(errno);
            clear();
            return false;
        }
        length += uint64_t(got);
        if (uint64_t(got) < kReadStep) {
            data[length] = '\0';
            cursor = 0;
            return true;
        }
    }
}

bool TextFileBuffer::findLine(const char* text)
{
    if (data == nullptr)
        return false;
    const char* found = strstr(data + cursor, text);
    if (found == nullptr)
        return false;
    const size_t textLength = strlen(text);
    // Scanning back from the last character lets a text begin with '\n' to match at a line start:
    // in "a\nbc\n", "\nb" gives last 2 and cursor 2.
    uint64_t last = uint64_t(found - data) + (textLength > 0 ? textLength - 1 : 0);
    // The start of the line holding the occurrence's last character.
    for (;;) {
        if (data[last] == '\n') {
            cursor = last + 1;
            return true;
        }
        if (last == 0)
            break;
        --last;
    }
    cursor = 0;
    return true;
}

uint64_t TextFileBuffer::lineEnd() const
{
    const char* newline = static_cast<const char*>(memchr(data + cursor, '\n', length - cursor));
    return newline != nullptr ? uint64_t(newline - data) + 1 : length;
}

void TextFileBuffer::deleteLine()
{
    if (data == nullptr)
        return;
    removeSpan(data + cursor, data + lineEnd());
}

bool TextFileBuffer::makeRoom(uint64_t adding)
{
    if (data != nullptr && length + adding + 1 <= capacity)
        return true;
    const uint64_t newCapacity = capacity + growthFor(adding);
    char* grown = new (std::nothrow) char[newCapacity];
    if (grown == nullptr)
        return false;
    if (data != nullptr)
        memcpy(grown, data, length + 1);
    else
        grown[0] = '\0';
    delete[] data;
    data = grown;
    capacity = newCapacity;
    return true;
}

void TextFileBuffer::replaceLine(const char* text)
{
    const uint64_t textLength = strlen(text);
    // Kept as an offset, not a pointer, because makeRoom may replace the block before the move
    // below.
    const uint64_t end = data != nullptr ? lineEnd() : 0;
    const uint64_t oldLength = end - cursor;
    if (textLength > oldLength && !makeRoom(textLength - oldLength))
        return;
    // The rest of the text (with its terminator) moves to follow the new line.
    memmove(data + cursor + textLength, data + end, length - end + 1);
    // Copied only after the move, since a longer text would overwrite the start of the tail.
    memcpy(data + cursor, text, textLength);
    length = length - oldLength + textLength;
    cursor += textLength;
}

void TextFileBuffer::append(const char* bytes, size_t count)
{
    if (!makeRoom(count))
        return;
    memcpy(data + length, bytes, count);
    length += count;
    data[length] = '\0';
}

int TextFileBuffer::readIntegers(int count, int64_t* out)
{
    if (count < 1 || data == nullptr || cursor >= length)
        return 0;
    int stored = 0;
    while (stored < count && cursor < length) {
        // With "12 -5\n" this stores 12 and leaves the cursor at 3, then stores -5 and leaves it
        // at 6.
        out[stored++] = int64_t(strtoll(data + cursor, nullptr, 10));
        while (cursor < length && ((data[cursor] >= '0' && data[cursor] <= '9') ||
                                   data[cursor] == '-'))
            ++cursor;
        if (cursor < length)
            ++cursor;  // the one separator
    }
    return stored;
}

void TextFileBuffer::removeSpan(char* to, char* from)
{
    const uint64_t distance = uint64_t(from - to);
    // Uses the old length, so it must precede the subtraction; the extra byte is the terminator.
    memmove(to, from, size_t(data + length - from) + 1);
    length -= distance;
    if (cursor > length)
        cursor = length;
}
