// The x86 processor, the release without the host's suffix and little-endian network tables.
#include "fuse/proc-Slinux/SystemFileTexts.h"

#include "fuse/common/ReleaseText.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kProcessorBlock[] =
    "processor\t: %d\nvendor_id\t: %s\ncpu family\t: 6\nmodel\t\t: 8\nmodel name\t: %s\n"
    "stepping\t: 6\ncpu MHz\t\t: %1.03f\ncache size\t: 256 KB\nfdiv_bug\t: no\nhlt_bug\t\t: no\n"
    "f00f_bug\t: no\ncoma_bug\t: no\nfpu\t\t: yes\nfpu_exception\t: yes\ncpuid level\t: 2\n"
    "wp\t\t: yes\nflags\t\t: fpu vme de pse tsc msr pae mce cx8 mtrr pge mca cmov pat pse36 mmx\n"
    "bogomips\t: %1.03f\n\n";

const char kShortName[] = "heliart";
// The columns of the four words of the local and of the remote IPv6 address.
const size_t kIpv6Words[] = {6, 14, 22, 30, 44, 52, 60, 68};

// Swaps the four byte pairs of the 8 hexadecimal digits at `field`.
void reverseWord(char* field)
{
    // Pair 0 trades places with pair 3 and pair 1 with pair 2, so "0100007F" becomes "7F000001".
    for (int pair = 0; pair < 2; ++pair) {
        char* a = field + pair * 2;
        char* b = field + 6 - pair * 2;
        char first = a[0], second = a[1];
        a[0] = b[0];
        a[1] = b[1];
        b[0] = first;
        b[1] = second;
    }
}

// Columns count from 0. A line too short to hold all 8 digits is left as it is, so the swap can't
// run into the next line.
void reverseAt(char* line, size_t lineLength, size_t column)
{
    if (column + 8 <= lineLength)
        reverseWord(line + column);
}

// The route table's fields by number (0 first), separated by runs of tabs and spaces.
void reverseRouteFields(char* line, size_t lineLength)
{
    size_t position = 0;
    // Field 0 is the interface; 1, 2 and 7 are destination, gateway and mask. Fields behind the
    // mask are not looked at.
    for (int field = 0; field <= 7 && position < lineLength; ++field) {
        while (position < lineLength && (line[position] == '\t' || line[position] == ' '))
            ++position;
        size_t start = position;
        while (position < lineLength && line[position] != '\t' && line[position] != ' ')
            ++position;
        if ((field == 1 || field == 2 || field == 7) && position - start == 8)
            reverseWord(line + start);
    }
}

} // namespace

size_t formatCpuinfo(char* out, size_t size, int count, float clockMHz)
{
    const float bogomips = clockMHz + clockMHz;
    size_t used = 0;
    // Keeps the result a valid empty string when count is 0; size must be at least 1 for this
    // write.
    out[0] = '\0';
    for (int processor = 0; processor < count && used < size; ++processor) {
        int written = snprintf(out + used, size - used, kProcessorBlock, processor, kShortName,
                               kShortName, double(clockMHz), double(bogomips));
        if (written < 0)
            break;
        // snprintf returns the length it wanted, not what fitted. With 100 bytes left and a block
        // of 400, used grows by 99 and stands on the terminator; later rounds have one byte left
        // and add nothing.
        used += size_t(written) < size - used ? size_t(written) : size - used - 1;
    }
    return used;
}

float parseClockMHz(const char* text)
{
    const char* line = strstr(text, "clock");
    const char* from = text;
    if (line) {
        // Goes back to the start of the line, since a colon in front of the word counts too.
        while (line > text && line[-1] != '\n')
            --line;
        from = line;
    }
    const char* colon = strchr(from, ':');
    // With nothing behind the colon, colon + 2 would point past the terminator.
    if (!colon || colon[1] == '\0')
        return 0.0f;
    // strtof stops at the first character that can't belong to a number, so ": 1000.0MHz" gives
    // 1000.
    return strtof(colon + 2, nullptr);
}

size_t cutVersionRelease(char* text, size_t length)
{
    // The third space-separated token.
    char* release = static_cast<char*>(memchr(text, ' ', length));
    if (release)
        release = static_cast<char*>(memchr(release + 1, ' ', length - size_t(release + 1 - text)));
    // Fewer than two spaces means there is no third token, and the text stays whole.
    if (!release)
        return length;
    ++release;
    char* end = release;
    while (end < text + length && *end != ' ' && *end != '\n')
        ++end;
    char* cut = release + keptReleaseLength(release, size_t(end - release));
    if (cut == end)
        return length;
    // The tail moves left over the dropped suffix, and the two ranges may overlap. Dropping 8
    // characters from a text of 100 leaves 92, so the terminator lands at index 92, inside the old
    // text.
    memmove(cut, end, size_t(text + length - end));
    length -= size_t(end - cut);
    text[length] = '\0';
    return length;
}

void reverseNetworkFields(char* text, size_t length, NetworkTable table)
{
    char* line = static_cast<char*>(memchr(text, '\n', length));
    // Here line stands on the newline before the next line: this passes over the header, and a
    // newline that ends the text starts no further round.
    while (line && line + 1 < text + length) {
        ++line;
        char* lineEnd = static_cast<char*>(memchr(line, '\n', size_t(text + length - line)));
        // A last line without a newline reaches to the end of the text; its null lineEnd then ends
        // the loop.
        size_t lineLength = lineEnd ? size_t(lineEnd - line) : size_t(text + length - line);
        switch (table) {
        case NET_IPV4:
            reverseAt(line, lineLength, 6);
            reverseAt(line, lineLength, 20);
            break;
        case NET_IPV6:
            for (size_t column : kIpv6Words)
                reverseAt(line, lineLength, column);
            break;
        case NET_IGMP:
            if (line[0] == '\t') {
                reverseAt(line, lineLength, 4);
                reverseAt(line, lineLength, 21);
            }
            break;
        case NET_ROUTE:
            reverseRouteFields(line, lineLength);
            break;
        }
        line = lineEnd;
    }
}
