// setsockopt: the subject's value record becomes the host's, level by level; the host
// socketcall is made directly (setting an option does not block).
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SocketNetfilterOptions.h"
#include "fuse/syscalls-Slinux/SocketOptionValues.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/UnservedRequest.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

using namespace socketOptions;

namespace {

// Serves setsockopt for a subject whose values are little-endian with 32-bit pointers, while the
// host call takes the host's byte order and 64-bit pointers. The entry point checks the
// descriptor, the value's address, the level and the option, packs the arguments into one record
// and hands it to the setter of that level. The setter chooses a conversion by option number;
// values are copied into host memory, their fields reordered, and the host call made with that
// copy. Failures found here return a positive errno with *isError set. The record owns nothing,
// and its value is a subject address, not a host pointer.
struct Request {
    ThreadContext* context;
    bool* isError;
    uint32_t fd;
    int32_t level;
    uint32_t option;
    uint32_t value;
    uint32_t length;
};

int64_t failWith(bool* isError, int64_t errnoValue)
{
    *isError = true;
    return errnoValue;
}

int64_t setHost(const Request& r, uint32_t hostOption, const void* value, uint32_t length)
{
    // The socketcall block holds 64-bit words in argument order: descriptor, level, option, value,
    // length. setsockopt takes five, so the sixth stays 0. The value must be a host pointer that
    // stays valid until the call returns.
    uint64_t block[6] = {r.fd, uint64_t(int64_t(r.level)), hostOption,
                         reinterpret_cast<uint64_t>(value), length, 0};
    return SocketFileDescriptor::hostCall(r.isError, SocketFileDescriptor::kSetsockopt, block);
}

// An option whose value has no conversion here: refused as an option the kernel lacks.
int64_t unconverted(const Request& r)
{
    return failWith(r.isError, refuseUnserved(ENOPROTOOPT, "setsockopt level %d option %u",
                                              int(r.level), r.option));
}

// The subject's `count` bytes of the value, wholly readable, into `out`.
bool readValue(const Request& r, uint32_t count, uint8_t* out)
{
    // The whole range is checked before the copy, so a value that is only partly readable fails
    // without touching the output. The caller must make sure that the buffer holds the requested
    // count.
    if (!theFuse->validateSubjectRange(r.context, r.value, count, true, false))
        return false;
    copySubjectToTarget(r.value, out, count);
    return true;
}

// One integer: 4 bytes read whatever the length, the subject's length passed on.
int64_t setInteger(const Request& r, uint32_t hostOption)
{
    uint8_t bytes[4];
    if (!readValue(r, 4, bytes))
        return failWith(r.isError, EFAULT);
    // The bytes 01 02 00 00 give 0x201 on a host of either byte order; the local variable then
    // holds it as the host's own integer.
    int32_t value = int32_t(loadLittle32(bytes));
    return setHost(r, hostOption, &value, r.length);
}

// A value of 32-bit words, each converted.
int64_t setWords(const Request& r, uint32_t words, uint32_t hostLength)
{
    // Room for eight words, the largest count passed by a caller (the ICMPv6 filter). A longer
    // record needs both arrays enlarged.
    uint8_t bytes[32];
    uint32_t host[8];
    if (!readValue(r, words * 4, bytes))
        return failWith(r.isError, EFAULT);
    for (uint32_t i = 0; i < words; ++i)
        host[i] = loadLittle32(bytes + 4 * i);
    // The option number goes out unmapped, so this suits only options numbered alike on both
    // sides, such as 13.
    return setHost(r, r.option, host, hostLength);
}

// Bytes passed as they are (names, addresses).
int64_t setBytes(const Request& r, uint32_t hostOption)
{
    // malloc(0) may return null, so an empty value asks for one byte and null can only mean that
    // memory ran out.
    uint8_t* copy = static_cast<uint8_t*>(malloc(r.length ? r.length : 1));
    if (copy == nullptr)
        return failWith(r.isError, ENOMEM);
    int64_t result;
    if (!readValue(r, r.length, copy))
        result = failWith(r.isError, EFAULT);
    else
        result = setHost(r, hostOption, copy, r.length);
    // Both outcomes meet here, so the copy outlives the host call and is released on a failed read
    // too.
    free(copy);
    return result;
}

// A classic BPF program: sock_fprog and its instructions.
int64_t attachFilter(const Request& r)
{
    // The subject's sock_fprog is exactly 8 bytes: a 16-bit count, two bytes of padding and a
    // 32-bit pointer.
    if (r.length != 8)
        return failWith(r.isError, EINVAL);
    uint8_t program[8];
    if (!readValue(r, 8, program))
        return failWith(r.isError, EFAULT);
    uint16_t count = uint16_t(program[0] | program[1] << 8);
    uint32_t filter = loadLittle32(program + 4);
    // The count is at most 65535, so the size is at most 524280 bytes and cannot overflow. A count
    // of 4 gives 32 bytes to check.
    uint32_t bytes = uint32_t(count) * 8;
    if (!theFuse->validateSubjectRange(r.context, filter, bytes, true, false))
        return failWith(r.isError, EFAULT);
    // Same 8-byte layout as the subject's instruction. Only code and k need their bytes reordered;
    // the two jump offsets are single bytes.
    struct HostInstruction {
        uint16_t code;
        uint8_t jt;
        uint8_t jf;
        uint32_t k;
    };
    HostInstruction* host = static_cast<HostInstruction*>(calloc(count ? count : 1, 8));
    if (host == nullptr)
        return failWith(r.isError, ENOMEM);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t in[8];
        copySubjectToTarget(filter + 8 * i, in, 8);
        host[i] = {uint16_t(in[0] | in[1] << 8), in[2], in[3], loadLittle32(in + 4)};
    }
    // The host's sock_fprog has a 64-bit pointer aligned to 8, so the padding puts it at offset 8
    // and the record is 16 bytes rather than the subject's 8.
    struct {
        uint16_t length;
        uint16_t pad[3];
        HostInstruction* filter;
    } hostProgram = {count, {0, 0, 0}, host};
    int64_t result = setHost(r, 26, &hostProgram, 16);
    free(host);
    return result;
}

int64_t setSocketOption(const Request& r, int32_t)
{
    uint32_t option = r.option;
    // The tests below use the subject's number and only the host call gets the mapped one: 18 is
    // recognised as an integer option here and sent as 16.
    uint32_t host = hostSocketOption(option);
    if ((option >= 1 && option <= 12) || option == 16 || option == 18 || option == 29) {
        if (r.length < 4)
            return failWith(r.isError, EINVAL);
        return setInteger(r, host);
    }
    switch (option) {
    case 13:  // SO_LINGER
        if (r.length < 8)
            return failWith(r.isError, EINVAL);
        return setWords(r, 2, r.length);
    case 14:  // SO_BSDCOMPAT: nothing to do
        return 0;
    case 20:  // SO_RCVTIMEO and SO_SNDTIMEO: the host's timeval has 64-bit fields
    case 21: {
        if (r.length < 8)
            return failWith(r.isError, EINVAL);
        uint8_t bytes[8];
        if (!readValue(r, 8, bytes))
            return failWith(r.isError, EFAULT);
        // Each field is widened through int32_t so that its sign survives: FF FF FF FF becomes -1,
        // not 4294967295.
        int64_t timeval[2] = {int32_t(loadLittle32(bytes)), int32_t(loadLittle32(bytes + 4))};
        // Two fields growing from 4 to 8 bytes add 8 to the length, so the subject's 8 becomes the
        // host's 16.
        return setHost(r, host, timeval, r.length + 8);
    }
    case 25:  // SO_BINDTODEVICE
        return setBytes(r, host);
    case 26:
        return attachFilter(r);
    case 27: {  // SO_DETACH_FILTER
        // The subject's value is not read; the host gets an integer of our own.
        int32_t zero = 0;
        return setHost(r, host, &zero, 4);
    }
    default:
        return failWith(r.isError, ENOPROTOOPT);
    }
}

int64_t setIpOption(const Request& r, int32_t)
{
    static const uint8_t kIntegers[] = {1,  2,  3,  5,  6,  7,  8,  10, 11, 12, 13, 15, 18,
                                        19, 20, 21, 22, 23, 24, 25, 26, 33, 34, 49, 50, 51};
    for (uint8_t n : kIntegers) {
        if (n != r.option)
            continue;
        // The length selects the width: four or more bytes are an integer, one to three supply a
        // single byte, and none passes a null value. A one-byte TTL of 64 thus goes out as that
        // byte, which needs no reordering.
        if (r.length >= 4)
            return setInteger(r, r.option);
        if (r.length == 0)
            return setHost(r, r.option, nullptr, 0);
        uint8_t byte;
        if (!readValue(r, 1, &byte))
            return failWith(r.isError, EFAULT);
        return setHost(r, r.option, &byte, r.length);
    }
    switch (r.option) {
    case 4: {  // IP_OPTIONS
        // Must come before the read, since both buffers hold 40 bytes.
        if (r.length > 40)
            return failWith(r.isError, EINVAL);
        uint8_t in[40] = {};
        uint8_t out[40] = {};
        if (!readValue(r, r.length, in))
            return failWith(r.isError, EFAULT);
        // Bytes the walk does not carry reach the host as zeros, because the output starts
        // cleared. A timestamp option of length 12 whose fourth byte is 0 keeps its first 4 bytes
        // and sends 8 zeros.
        if (int error = carryIpOptions(in, r.length, out, "SocketFileDescriptor::getIPOptionData"))
            return failWith(r.isError, error);
        return setHost(r, r.option, out, r.length);
    }
    case 32:  // IP_MULTICAST_IF: ip_mreqn, or just an address
    case 35:  // IP_ADD_MEMBERSHIP and IP_DROP_MEMBERSHIP: ip_mreq or ip_mreqn
    case 36: {
        if (r.option != 32 && r.length < 8)
            return failWith(r.isError, EINVAL);
        // Only whole known layouts are read: a length of 10 takes the 8 bytes of ip_mreq, and 12
        // or more takes ip_mreqn.
        uint32_t taken = r.length >= 12 ? 12 : r.length >= 8 ? 8 : r.length >= 4 ? 4 : 0;
        uint8_t record[12] = {};
        if (!readValue(r, taken, record))
            return failWith(r.isError, EFAULT);
        // The interface index is the one field in subject byte order. With a shorter record these
        // bytes are still zero, so the index is 0.
        int32_t index = int32_t(loadLittle32(record + 8));
        memcpy(record + 8, &index, 4);  // the addresses stay in network order
        return setHost(r, r.option, record, r.length);
    }
    case 64:
    case 65:
        return doNetfilterSetsockopt(r.context, r.isError, r.fd, 0, r.option, r.value,
                                     r.length);
    default:
        return unconverted(r);
    }
}

int64_t setTcpOption(const Request& r, int32_t)
{
    if ((r.option >= 1 && r.option <= 10) || r.option == 12)
        return setInteger(r, r.option);
    if (r.option == 13)  // TCP_CONGESTION: a name
        return setBytes(r, r.option);
    return failWith(r.isError, ENOPROTOOPT);
}

int64_t setIpv6Option(const Request& r, int32_t)
{
    if (isIpv6IntegerOption(r.option, true))
        return setInteger(r, r.option);
    if (r.option == 20 || r.option == 21) {  // ipv6_mreq: address as stored, interface
        // The 16 address bytes stay as stored; only the index at offset 16 is converted.
        uint8_t record[20];
        if (!readValue(r, 20, record))
            return failWith(r.isError, EFAULT);
        uint32_t index = loadLittle32(record + 16);
        memcpy(record + 16, &index, 4);
        return setHost(r, r.option, record, r.length);
    }
    return unconverted(r);
}

int64_t setPacketOption(const Request& r, int32_t)
{
    if (isPacketIntegerOption(r.option))
        return setInteger(r, r.option);
    if (r.option == 5 || r.option == 13) {  // PACKET_RX_RING, PACKET_TX_RING: words
        // Lengths of 28 and up use the seven-word ring request, shorter ones the four-word
        // request.
        const uint32_t words = r.length >= 28 ? 7 : 4;
        if (r.length < 16)
            return failWith(r.isError, EINVAL);
        return setWords(r, words, r.length);
    }
    if (r.option != 1 && r.option != 2)
        return unconverted(r);
    if (r.length < 16)
        return failWith(r.isError, EINVAL);
    uint8_t record[16];
    if (!readValue(r, 16, record))
        return failWith(r.isError, EFAULT);
    // The record is a 32-bit index, a 16-bit type, a 16-bit address length and 8 address bytes.
    // The three numbers are rewritten in place in host order and the address is left alone.
    uint32_t index = loadLittle32(record);
    uint16_t type = uint16_t(record[4] | record[5] << 8);
    uint16_t addressLength = uint16_t(record[6] | record[7] << 8);
    memcpy(record, &index, 4);
    memcpy(record + 4, &type, 2);
    memcpy(record + 6, &addressLength, 2);
    return setHost(r, r.option, record, r.length);
}

int64_t setOtherLevel(const Request& r, int32_t type)
{
    switch (r.level) {
    case kSolUdp:  // UDP_CORK and UDP_ENCAP
        if (r.option == 1 || r.option == 100)
            return setInteger(r, r.option);
        return failWith(r.isError, ENOPROTOOPT);
    case kSolIcmpv6:
        // The filter is a bitmap of eight 32-bit words, so it is converted word by word, not
        // copied as bytes.
        if (r.option == 1)
            return setWords(r, 8, r.length);
        return unconverted(r);
    case kSolRaw: {
        // IPV6_CHECKSUM on raw IPv6 sockets, ICMP_FILTER elsewhere.
        bool rawIpv6 = type >= 37 && type <= 40;
        // The socket type matters here alone: option numbers 7 and 1 are each accepted only on
        // their own kind of raw socket.
        if (r.option == (rawIpv6 ? 7u : 1u))
            return setInteger(r, r.option);
        return failWith(r.isError, ENOPROTOOPT);
    }
    default:
        // Another protocol's level: an integer is passed through, anything else refused.
        if (r.length == 4)
            return setInteger(r, r.option);
        return unconverted(r);
    }
}

} // namespace

int64_t SocketFileDescriptor::doSetsockopt(ThreadContext* context, bool* isError, uint32_t fd,
                                           uint32_t level, uint32_t option, uint32_t value,
                                           uint32_t length, uint32_t)
{
    // A negative result means no usable socket, so EBADF is reported ahead of a bad address or an
    // unknown level.
    int32_t type = lookUp(context, fd);
    if (type < 0)
        return failWith(isError, EBADF);
    // Applies to options that ignore their value as well. Only the address is checked here; each
    // conversion checks the range it reads.
    if (!theFuse->validateSubjectAddress(context, value, true, false))
        return failWith(isError, EFAULT);
    // The level is compared unsigned, so -1 arrives as 0xFFFFFFFF and is refused too. Levels that
    // pass fit int32_t unchanged.
    if (level >= 267 || int32_t(option) < 0)
        return failWith(isError, ENOPROTOOPT);
    Request r = {context, isError, fd, int32_t(level), option, value, length};
    switch (r.level) {
    case kSolIp:
        return setIpOption(r, type);
    case kSolSocket:
        return setSocketOption(r, type);
    case kSolTcp:
        return setTcpOption(r, type);
    case kSolIpv6:
        return setIpv6Option(r, type);
    case kSolPacket:
        return setPacketOption(r, type);
    default:
        return setOtherLevel(r, type);
    }
}
