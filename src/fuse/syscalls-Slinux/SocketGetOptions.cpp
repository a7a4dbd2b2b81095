// getsockopt: the host's value is read into a buffer of the translator's own and written to
// the subject in its layout, never past the subject's length or the host's returned one.
#include "fuse/syscalls-Slinux/SocketAddresses.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SocketNetfilterOptions.h"
#include "fuse/syscalls-Slinux/SocketOptionValues.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/UnservedRequest.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

using namespace socketOptions;

namespace {

int64_t failWith(bool* isError, int64_t errnoValue)
{
    *isError = true;
    return errnoValue;
}

// The host's 32-bit words (count bytes of them) as the subject's.
void words(uint8_t* out, const uint8_t* host, uint32_t count);

// One integer, or a byte when the subject asked for less than an integer (as the kernel
// gives the IP options).
uint32_t integerValue(const uint8_t* host, uint32_t hostLength, uint8_t* out)
{
    if (hostLength >= 4)
        words(out, host, 4);
    else if (hostLength > 0)
        out[0] = host[0];
    return hostLength;
}

bool isTimeout(int32_t level, uint32_t option)
{
    return level == kSolSocket && (option == 20 || option == 21);
}

// The host's 32-bit words (count bytes of them) as the subject's.
void words(uint8_t* out, const uint8_t* host, uint32_t count)
{
    for (uint32_t i = 0; i + 4 <= count; i += 4) {
        uint32_t value;
        memcpy(&value, host + i, 4);
        storeLittle32(out + i, value);
    }
}

// The subject's image of the host's value (hostLength bytes); how many bytes of it count.
uint32_t socketValue(ThreadContext*, int32_t type, uint32_t option, const uint8_t* host,
                     uint32_t hostLength, uint8_t* out)
{
    if ((option >= 1 && option <= 13) || (option >= 16 && option <= 19) || option == 29 ||
        option == 30) {
        words(out, host, hostLength < 12 ? hostLength : 12);  // integers, linger, ucred
        return hostLength;
    }
    switch (option) {
    case 20:
    case 21:
        for (uint32_t i = 0; i < 2 && 8 * i + 8 <= hostLength; ++i) {
            int64_t field;
            memcpy(&field, host + 8 * i, 8);
            storeLittle32(out + 4 * i, uint32_t(field));
        }
        return 8;
    case 28: {  // SO_PEERNAME
        CommonSockaddr address = {};
        memcpy(address.bytes, host, hostLength < kSockaddrCapacity ? hostLength : kSockaddrCapacity);
        uint8_t image[kSockaddrCapacity] = {};
        uint32_t whole = sockaddrs::toSubjectByType(address.bytes, hostLength, type, image);
        memcpy(out, image, whole);
        return whole;
    }
    case 25:    // SO_BINDTODEVICE: a name
    case 31: {  // SO_PEERSEC: a name
        uint32_t used = 0;
        while (used < hostLength && (used == 0 || host[used - 1] != 0)) {
            out[used] = host[used];
            ++used;
        }
        return used;
    }
    default:  // the other options below 32 are integers (SO_REUSEPORT, ...)
        words(out, host, hostLength < 4 ? hostLength : 4);
        return hostLength;
    }
}

uint32_t ipValue(uint32_t option, const uint8_t* host, uint32_t hostLength, uint8_t* out)
{
    switch (option) {
    case 4:
        carryIpOptions(host, hostLength, out, "SocketFileDescriptor::putIPOptionData");
        return hostLength;
    case 32:
        memcpy(out, host, hostLength < 4 ? hostLength : 4);
        return hostLength;
    default:  // the integer options: hostOption lets no other through
        return integerValue(host, hostLength, out);
    }
}

uint32_t tcpValue(uint32_t option, const uint8_t* host, uint32_t hostLength, uint8_t* out)
{
    if ((option >= 1 && option <= 10) || option == 12) {
        if (hostLength >= 4)
            words(out, host, 4);
        else
            memcpy(out, host, hostLength);
        return hostLength;
    }
    if (option == 11) {  // TCP_INFO: bytes, the window-scale nibbles, then words
        memcpy(out, host, hostLength < 8 ? hostLength : 8);
        if (hostLength > 6)
            out[6] = uint8_t(host[6] << 4 | host[6] >> 4);
        if (hostLength > 8)
            words(out + 8, host + 8, hostLength - 8);
        return hostLength;
    }
    if (option == 13) {
        memcpy(out, host, hostLength);
        return hostLength;
    }
    return integerValue(host, hostLength, out);  // hostOption lets only integers through
}

uint32_t otherValue(int32_t level, uint32_t option, const uint8_t* host, uint32_t hostLength,
                    uint8_t* out)
{
    // hostOption lets through integers, PACKET_STATISTICS and the ring's words only.
    (void)level;
    (void)option;
    words(out, host, hostLength < 8 ? hostLength : 8);
    return hostLength;
}

int unconverted(int32_t level, uint32_t option)
{
    return refuseUnserved(ENOPROTOOPT, "getsockopt level %d option %u", int(level), option);
}

// The host's option number, or an errno: what has no conversion is refused as an option the
// kernel lacks (integers pass through).
int hostOption(int32_t level, uint32_t option, int32_t type, uint32_t length, bool wanted,
               uint32_t* host)
{
    *host = option;
    switch (level) {
    case kSolTcp:
        return !wanted || option <= 13 || length <= 4 ? 0 : unconverted(level, option);
    case kSolUdp:
        return 0;
    case kSolPacket:
        return !wanted || isPacketIntegerOption(option) || option == 6 || option == 13
                   ? 0
                   : unconverted(level, option);
    case kSolIpv6:
        return !wanted || isIpv6IntegerOption(option, true) ? 0 : unconverted(level, option);
    case kSolIp:
        if (type == 37 || type == 38)
            return ENOPROTOOPT;
        if (!wanted || option == 4 || option == 32 || option == 64 || option == 65 ||
            isIpIntegerOption(option))
            return 0;
        return unconverted(level, option);
    case kSolSocket:
        if (option > 31)
            return ENOPROTOOPT;
        *host = hostSocketOption(option);
        return 0;
    default:
        // Another protocol's level: an integer is passed through.
        return !wanted || length == 4 ? 0 : unconverted(level, option);
    }
}

} // namespace

int64_t SocketFileDescriptor::doGetsockopt(ThreadContext* context, bool* isError, uint32_t fd,
                                           uint32_t levelWord, uint32_t option, uint32_t value,
                                           uint32_t lengthWord, uint32_t)
{
    int32_t type = lookUp(context, fd);
    if (type < 0)
        return failWith(isError, EBADF);
    if (!theFuse->validateSubjectRange(context, lengthWord, 4, true, true))
        return failWith(isError, EFAULT);
    if (levelWord > 266)
        return failWith(isError, EOPNOTSUPP);
    if (int32_t(option) < 0)
        return failWith(isError, ENOPROTOOPT);
    int32_t level = int32_t(levelWord);
    int64_t signedLength = loadSubjectS32(lengthWord);
    if (signedLength < 0)
        return failWith(isError, EINVAL);
    uint32_t length = uint32_t(signedLength);
    bool wanted = value != 0 && length != 0;
    if (wanted && !theFuse->validateSubjectRange(context, value, length, true, true))
        return failWith(isError, EFAULT);
    uint32_t host = option;
    if (int error = hostOption(level, option, type, length, wanted, &host))
        return failWith(isError, error);
    if (level == kSolIp && wanted && (option == 64 || option == 65))
        return doNetfilterGetsockopt(context, isError, fd, 0, option, value, lengthWord);
    // A timeout is a host timeval of two 64-bit fields.
    bool timeout = isTimeout(level, option) && length > 7;
    uint32_t hostLength = timeout ? 16 : length;
    uint8_t* buffer = nullptr;
    if (wanted) {
        buffer = static_cast<uint8_t*>(calloc(hostLength + 16, 1));
        if (buffer == nullptr)
            return failWith(isError, ENOMEM);
    }
    uint64_t block[6] = {fd, uint64_t(int64_t(level)), host, reinterpret_cast<uint64_t>(buffer),
                         reinterpret_cast<uint64_t>(&hostLength), 0};
    int64_t result = hostCall(isError, kGetsockopt, block);
    if (!*isError) {
        uint32_t reported = timeout ? (length < 8 ? length : 8) : hostLength;
        uint32_t available = timeout ? 16 : (hostLength < length ? hostLength : length);
        if (wanted && available > 0) {
            uint8_t* image = static_cast<uint8_t*>(calloc(available + 128, 1));
            uint32_t produced = 0;
            if (image != nullptr) {
                if (level == kSolSocket)
                    produced = socketValue(context, type, option, buffer, available, image);
                else if (level == kSolIp)
                    produced = ipValue(option, buffer, available, image);
                else if (level == kSolTcp)
                    produced = tcpValue(option, buffer, available, image);
                else
                    produced = otherValue(level, option, buffer, available, image);
                uint32_t written = produced < length ? produced : length;
                copyTargetToSubject(image, value, written);
                if (option == 28 && level == kSolSocket)
                    reported = produced;
                free(image);
            }
        }
        storeSubjectU32(lengthWord, reported);
    }
    free(buffer);
    return result;
}
