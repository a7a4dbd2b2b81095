// The kernel release without the host's flavour suffix.
#include "fuse/common/ReleaseText.h"

namespace {

bool isReleaseCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool isSeparator(char c) { return c == '.' || c == '-'; }

} // namespace

size_t keptReleaseLength(const char* text, size_t length)
{
    size_t end = 0;
    // The length test comes first because the text needs no terminator. "6.8.0-45-generic" stops
    // at 'g' with end 9; the '-' before it then goes, leaving 8.
    while (end < length && isReleaseCharacter(text[end]))
        ++end;
    if (end == 0)
        return length;
    while (end > 1 && isSeparator(text[end - 1]))
        --end;
    return end;
}
