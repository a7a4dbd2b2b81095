// Kept texts of open generated /proc files.
#include "fuse/proc-Slinux/ProcTextSnapshot.h"

#include "fuse/proc-Slinux/ProcEmulation.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

// maps of a large program runs to a few MiB; past this the text is cut.
constexpr size_t kLargestText = size_t(16) << 20;
constexpr size_t kFirstTry = 16384;

// The end address of a record "start-end ...": false when the line has no such start.
bool recordEnd(const char* line, const char* limit, uint64_t* end)
{
    const char* p = line;
    while (p < limit && *p != '-')
        ++p;
    if (p == line || p >= limit)
        return false;
    uint64_t value = 0;
    const char* digits = ++p;
    for (; p < limit; ++p) {
        const char c = *p;
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            break;
        value = value * 16 + uint64_t(digit);
    }
    if (p == digits)
        return false;
    *end = value;
    return true;
}

} // namespace

namespace procTextSnapshot {

bool keepsText(int index)
{
    switch (index) {
    case PROC_KMSG: case PROC_SELF_CWD: case PROC_SELF_EXE: case PROC_SELF_FD:
    case PROC_SELF_ROOT:
        return false;
    default:
        return index >= 0;
    }
}

bool recordWise(int index) { return index == PROC_SELF_MAPS; }

bool make(ProcTextSource* source, CachedFileContent* out, int* error)
{
    // One read into room enough: a text read in pieces could be torn between two makings.
    for (size_t size = kFirstTry;; size *= 2) {
        uint8_t* bytes = static_cast<uint8_t*>(malloc(size));
        if (bytes == nullptr) {
            *error = ENOMEM;
            return false;
        }
        const int64_t got = source->readFromStart(bytes, size, error);
        if (got < 0) {
            free(bytes);
            return false;
        }
        if (uint64_t(got) < size || size >= kLargestText) {
            *out = CachedFileContent{bytes, uint64_t(got)};
            return true;
        }
        free(bytes);
    }
}

bool appendRecords(const char* fresh, uint64_t freshLength, uint64_t* resume,
                   CachedFileContent* text, uint64_t want)
{
    const char* limit = fresh + freshLength;
    const char* from = nullptr;
    const char* to = nullptr;
    uint64_t last = *resume;
    for (const char* line = fresh; line < limit;) {
        const char* newline = static_cast<const char*>(memchr(line, '\n', size_t(limit - line)));
        const char* next = newline ? newline + 1 : limit;
        uint64_t end = 0;
        // A line without an address range goes with the records around it.
        const bool known = recordEnd(line, next, &end);
        if (from == nullptr && known && end > *resume)
            from = line;
        if (from != nullptr) {
            if (known)
                last = end;
            to = next;
            if (text->size + uint64_t(to - from) >= want)
                break;
        }
        line = next;
    }
    if (from == nullptr) {
        *resume = kRecordsDone;
        return true;
    }
    const uint64_t adding = uint64_t(to - from);
    uint8_t* grown = static_cast<uint8_t*>(realloc(text->bytes, size_t(text->size + adding + 1)));
    if (grown == nullptr)
        return false;
    memcpy(grown + text->size, from, size_t(adding));
    text->bytes = grown;
    text->size += adding;
    *resume = last;
    return true;
}

} // namespace procTextSnapshot
