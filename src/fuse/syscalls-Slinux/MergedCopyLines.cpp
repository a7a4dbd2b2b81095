// What a merged file's world copy keeps of a written text.
#include "fuse/syscalls-Slinux/MergedCopyLines.h"

#include <string.h>

#include <map>

namespace {

typedef std::map<std::string, size_t> LineCounts;

// Calls `take` with each line (newline included where there is one) and its body (without).
template <typename Take>
void eachLine(const char* text, size_t size, Take take)
{
    for (size_t at = 0; at < size;) {
        const char* start = text + at;
        const char* newline = static_cast<const char*>(memchr(start, '\n', size - at));
        const size_t body = newline != nullptr ? size_t(newline - start) : size - at;
        const size_t whole = newline != nullptr ? body + 1 : body;
        take(start, whole, std::string(start, body));
        at += whole;
    }
}

LineCounts countLines(const char* text, size_t size)
{
    LineCounts counts;
    eachLine(text, size, [&](const char*, size_t, const std::string& body) { ++counts[body]; });
    return counts;
}

// True (and one use counted) when `counts` still holds `body`.
bool takeOne(LineCounts* counts, const std::string& body)
{
    LineCounts::iterator found = counts->find(body);
    if (found == counts->end() || found->second == 0)
        return false;
    --found->second;
    return true;
}

} // namespace

std::string programLinesOf(const char* written, size_t writtenSize, const char* copy,
                           size_t copySize, const char* host, size_t hostSize)
{
    LineCounts copyLines = countLines(copy, copySize);
    LineCounts hostLines = countLines(host, hostSize);
    std::string kept;
    eachLine(written, writtenSize, [&](const char* start, size_t whole, const std::string& body) {
        if (takeOne(&copyLines, body) || !takeOne(&hostLines, body))
            kept.append(start, whole);
    });
    return kept;
}
