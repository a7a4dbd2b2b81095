// The option numbers and the IP option walk shared by setsockopt and getsockopt.
#include "fuse/syscalls-Slinux/SocketOptionValues.h"
#include "fuse/common/UnservedRequest.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <errno.h>
#include <string.h>

namespace socketOptions {

uint32_t hostSocketOption(uint32_t option)
{
    // PowerPC keeps the older numbering of these six.
    static const uint8_t kDiffering[][2] = {{16, 20}, {17, 21}, {18, 16},
                                            {19, 17}, {20, 18}, {21, 19}};
    for (const auto& row : kDiffering)
        if (row[0] == option)
            return row[1];
    return option;
}

bool isPacketIntegerOption(uint32_t option)
{
    static const uint8_t kIntegers[] = {3, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 23};
    for (uint8_t n : kIntegers)
        if (n == option)
            return true;
    return false;
}

bool isIpIntegerOption(uint32_t option)
{
    static const uint8_t kIntegers[] = {1,  2,  3,  5,  6,  7,  8,  10, 11, 12, 13, 14, 15, 18,
                                        19, 20, 21, 22, 23, 24, 25, 26, 33, 34, 49, 50, 51};
    for (uint8_t n : kIntegers)
        if (n == option)
            return true;
    return false;
}

bool isIpv6IntegerOption(uint32_t option, bool forSetting)
{
    static const uint8_t kIntegers[] = {2,  3,  4,  5,  7,  8,  11, 16, 17, 18, 19, 22, 23,
                                        24, 25, 26, 29, 33, 56, 58, 60, 62, 66, 67, 70, 72,
                                        73, 74, 75, 76, 77, 78};
    for (uint8_t n : kIntegers)
        if (n == option)
            return true;
    return forSetting && (option == 49 || option == 51 || option == 53);
}

int carryIpOptions(const uint8_t* in, uint32_t length, uint8_t* out, const char* reporter)
{
    if (length > 40)
        length = 40;  // the most an IP header carries
    uint32_t at = 0;
    while (at < length) {
        uint32_t left = length - at;
        uint8_t kind = in[at] & 0x7F;
        if (kind == 0 || kind == 1) {
            out[at] = in[at];
            at += 1;
            continue;
        }
        if (kind != 7 && kind != 0x44) {
            return refuseUnserved(EINVAL, "%s: IP option kind 0x%x", reporter, unsigned(kind));
        }
        // Record route and timestamp: type, length, pointer, then data. A length below 2
        // would make the walk stand still: the kernel refuses such an option.
        if (left < 2 || in[at + 1] < 2)
            return EINVAL;
        uint32_t optionLength = in[at + 1];
        uint32_t carried = optionLength < left ? optionLength : left;
        bool data = kind == 7 || (left > 3 && in[at + 3] == 3);
        memcpy(out + at, in + at, data ? carried : (carried < 4 ? carried : 4));
        at += optionLength;
    }
    return 0;
}

} // namespace socketOptions
