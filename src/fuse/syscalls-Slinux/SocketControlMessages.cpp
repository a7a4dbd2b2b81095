// Control message conversion: descriptors, credentials, timestamps, packet information, TTLs
// and queued errors.
#include "fuse/syscalls-Slinux/SocketControlMessages.h"
#include "fuse/common/UnservedRequest.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace controlMessages {
namespace {

// Rewrites control message buffers between the subject's layout (12-byte headers, 4-byte
// alignment, little-endian) and the host's (16-byte headers, 8-byte alignment, native order). For
// sending, firstWalk checks the message lengths against the bytes that could be read, hostSize
// checks the kinds and computes the room needed, and toHost fills a buffer of that size without
// checks of its own, so it must come last. For receiving, toSubject does everything in one walk:
// it converts, cuts to the program's capacity, and either delivers or closes passed descriptors.
constexpr uint32_t kSubjectHeader = 12;
constexpr uint32_t kHostHeader = 16;

constexpr int32_t kSolSocket = 1;
constexpr int32_t kSolIp = 0;
constexpr int32_t kSolIpv6 = 41;
constexpr int32_t kRights = 1;
constexpr int32_t kCredentials = 2;
constexpr int32_t kTimestamp = 29;
constexpr int32_t kIpTos = 1;
constexpr int32_t kIpTtl = 2;
constexpr int32_t kIpRetopts = 7;
constexpr int32_t kIpPktinfo = 8;
constexpr int32_t kIpRecverr = 11;
constexpr int32_t kIpv6Hoplimit = 8;
constexpr int32_t kIpv6Pktinfo = 50;
constexpr int32_t kIpv6SendHoplimit = 52;
constexpr int32_t kIpv6Tclass = 67;

// The distance from one message to the next is the padded length: 17 bytes take 20 in the
// subject's buffer, and 20 bytes take 24 in the host's.
uint32_t align4(uint64_t n) { return uint32_t((n + 3) & ~uint64_t(3)); }
uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

uint32_t loadLittle(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void storeLittle(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint32_t loadNative32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void storeNative32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Each 32-bit word of `count` bytes, subject order to host order or back.
void wordsToHost(const uint8_t* from, uint8_t* to, uint32_t count)
{
    // Only whole words are converted. With a count of 6, bytes 4 and 5 of the destination are left
    // untouched.
    for (uint32_t i = 0; i + 4 <= count; i += 4)
        storeNative32(to + i, loadLittle(from + i));
}
void wordsToSubject(const uint8_t* from, uint8_t* to, uint32_t count)
{
    for (uint32_t i = 0; i + 4 <= count; i += 4)
        storeLittle(to + i, loadNative32(from + i));
}

// The messages a sender may give, each with its conversion below; the kernel refuses others
// (EINVAL), and so does the translator.
bool sendable(int32_t level, int32_t type)
{
    // The level has to be looked at first, since type numbers repeat between levels: 1 is kRights
    // at the socket level and kIpTos at the IP level.
    if (level == kSolSocket)
        return type == kRights || type == kCredentials || type == kTimestamp;
    if (level == kSolIpv6)
        return type == kIpv6Pktinfo || type == kIpv6SendHoplimit || type == kIpv6Tclass;
    return level == kSolIp &&
           (type == kIpRetopts || type == kIpPktinfo || type == kIpTos || type == kIpTtl);
}

// The host data length of a subject message's data.
uint32_t hostDataLength(int32_t level, int32_t type, uint32_t dataLength)
{
    // Only a timestamp changes size, as its fields double in width: 8 bytes become 16.
    return level == kSolSocket && type == kTimestamp ? dataLength * 2 : dataLength;
}

} // namespace

// length is what the program claims, readable how much of it is present at subject. A length that
// breaks the claim is EINVAL, one that merely passes the readable bytes is EFAULT: with length 32
// and readable 16, a first message of 40 gives EINVAL and one of 32 gives EFAULT.
int firstWalk(const uint8_t* subject, uint32_t length, uint32_t readable)
{
    uint32_t offset = 0;
    uint64_t furthest = 0;
    while (length - offset >= kSubjectHeader) {
        // Only the length word of a header is used in this walk, so 4 readable bytes are enough to
        // go on.
        if (uint64_t(offset) + 4 > readable)
            return EFAULT;
        const uint32_t messageLength = loadLittle(subject + offset);
        if (messageLength < kSubjectHeader || messageLength > length - offset)
            return EINVAL;
        if (offset + messageLength > furthest)
            furthest = offset + messageLength;
        const uint32_t step = align4(messageLength);
        // The last message may lack its padding: 17 bytes in a 17-byte buffer give a step of 20.
        // Stopping here keeps offset below length, so the unsigned subtraction in the loop
        // condition cannot wrap.
        if (step >= length - offset)
            break;
        offset += step;
    }
    // Still 0 only if the loop never ran, that is, if length is shorter than one header. hostSize
    // accepts such a buffer and reports size 0.
    if (furthest == 0)
        return EINVAL;
    return furthest > readable ? EFAULT : 0;
}

int hostSize(const uint8_t* subject, uint32_t length, uint32_t* size)
{
    uint64_t total = 0;
    uint32_t offset = 0;
    // As the kernel's walk: a remainder shorter than a header is ignored.
    while (length - offset >= kSubjectHeader) {
        uint32_t messageLength = loadLittle(subject + offset);
        if (messageLength < kSubjectHeader || messageLength > length - offset)
            return EINVAL;
        int32_t level = int32_t(loadLittle(subject + offset + 4));
        int32_t type = int32_t(loadLittle(subject + offset + 8));
        if (!sendable(level, type))
            return refuseUnserved(EINVAL, "control message level %d type %d", int(level),
                                  int(type));
        // The padding of the last message is counted too. One descriptor is 16 bytes for the
        // subject and 16 + 4 = 20, padded to 24, for the host; a timestamp goes from 20 bytes to
        // 32.
        total += align8(kHostHeader + hostDataLength(level, type, messageLength - kSubjectHeader));
        uint32_t step = align4(messageLength);
        if (step >= length - offset)
            break;
        offset += step;
    }
    *size = uint32_t(total);
    return 0;
}

void toHost(const uint8_t* subject, uint32_t length, uint8_t* host)
{
    uint32_t offset = 0;
    uint64_t out = 0;
    while (length - offset >= kSubjectHeader) {
        const uint8_t* from = subject + offset;
        uint32_t messageLength = loadLittle(from);
        int32_t level = int32_t(loadLittle(from + 4));
        int32_t type = int32_t(loadLittle(from + 8));
        // Cannot wrap, because hostSize has refused lengths below the header size.
        uint32_t data = messageLength - kSubjectHeader;
        uint8_t* to = host + out;
        uint64_t hostLength = kHostHeader + hostDataLength(level, type, data);
        // The header records the length without padding, while out advances by the padded one: 20
        // is stored and the next message starts at 24.
        memcpy(to, &hostLength, 8);
        storeNative32(to + 8, uint32_t(level));
        storeNative32(to + 12, uint32_t(type));
        const uint8_t* in = from + kSubjectHeader;
        uint8_t* into = to + kHostHeader;
        if (level == kSolSocket && type == kTimestamp) {
            // timeval: two 32-bit fields widened to the host's two 64-bit ones.
            for (uint32_t i = 0; i + 4 <= data; i += 4) {
                // The cast to a signed 32-bit value comes before the widening, so -1 stays -1
                // instead of becoming 4294967295. The second field, at i = 4, lands at byte 8.
                int64_t field = int32_t(loadLittle(in + i));
                memcpy(into + 2 * i, &field, 8);
            }
        } else if (level == kSolIp && type == kIpPktinfo) {
            memcpy(into, in, data);
            if (data >= 4)
                storeNative32(into, loadLittle(in));  // ipi_ifindex; the addresses as stored
        } else if (level == kSolIpv6 && type == kIpv6Pktinfo) {
            memcpy(into, in, data);  // the address as stored, then ipi6_ifindex
            if (data >= 20)
                storeNative32(into + 16, loadLittle(in + 16));
        } else if (level == kSolIp && type == kIpRetopts) {
            memcpy(into, in, data);  // IP option bytes
        } else if (data < 4) {
            memcpy(into, in, data);  // a byte-sized TOS or TTL
        } else {
            // Descriptors, credentials and the integer forms of TOS, TTL, hop limit and traffic
            // class consist of 32-bit words throughout.
            wordsToHost(in, into, data);
        }
        out += align8(hostLength);
        uint32_t step = align4(messageLength);
        if (step >= length - offset)
            break;
        offset += step;
    }
}

namespace {

// The subject's data of one host message (hostData bytes at `in`) into `out` (room for
// hostData bytes); its length.
uint32_t dataToSubject(int32_t level, int32_t type, const uint8_t* in, uint32_t hostData,
                       uint8_t* out)
{
    if (level == kSolSocket && (type == kRights || type == kCredentials)) {
        wordsToSubject(in, out, hostData);
        // wordsToSubject has left a trailing partial word unwritten, so it is not counted either.
        return hostData & ~3u;
    }
    if (level == kSolSocket && type == kTimestamp) {
        for (uint32_t i = 0; i + 8 <= hostData && i < 16; i += 8) {
            int64_t field;
            memcpy(&field, in + i, 8);
            // The low 32 bits of each field are kept. The field at host byte 8 goes to byte 4, so
            // 16 bytes become 8.
            storeLittle(out + i / 2, uint32_t(field));
        }
        return hostData >= 16 ? 8 : hostData / 2;
    }
    if ((level == kSolIp && type == kIpTtl) || (level == kSolIpv6 && type == kIpv6Hoplimit)) {
        wordsToSubject(in, out, hostData < 4 ? hostData : 4);
        return hostData;
    }
    if (level == kSolIp && type == kIpPktinfo) {
        memcpy(out, in, hostData);
        wordsToSubject(in, out, hostData < 4 ? hostData : 4);
        return hostData;
    }
    if (level == kSolIp && type == kIpRecverr) {
        // sock_extended_err: errno, three bytes and a pad, info, data; then the offender.
        memcpy(out, in, hostData);
        wordsToSubject(in, out, hostData < 4 ? hostData : 4);
        // Bytes 4 to 7 are single bytes and stay as copied; the two words behind them need
        // converting.
        if (hostData >= 16) {
            wordsToSubject(in + 8, out + 8, 8);
        }
        // Of the offender's address only the family is in host order; the rest stays as copied.
        if (hostData >= 18) {
            uint16_t family;
            memcpy(&family, in + 16, 2);
            out[16] = uint8_t(family);
            out[17] = uint8_t(family >> 8);
        }
        return hostData;
    }
    if (level == kSolIpv6 && type == kIpv6Pktinfo) {
        memcpy(out, in, hostData);
        if (hostData >= 20)
            storeLittle(out + 16, loadNative32(in + 16));
        return hostData;
    }
    if ((level == kSolIp && type == kIpTos) || (level == kSolIpv6 && type == kIpv6Tclass)) {
        if (hostData >= 4)
            wordsToSubject(in, out, 4);
        else
            memcpy(out, in, hostData);
        return hostData;
    }
    // A message without a conversion reaches the subject as the host's bytes.
    refuseUnserved(0, "received control message level %d type %d", int(level), int(type));
    memcpy(out, in, hostData);
    return hostData;
}

// Received descriptors are already open in this process, so those the program will not get must be
// closed or they would leak.
void closeDescriptors(const uint8_t* in, uint32_t count)
{
    for (uint32_t i = 0; i + 4 <= count; i += 4)
        ::close(int(int32_t(loadNative32(in + i))));
}

} // namespace

// truncated is read as well as written: if it is true on entry, every message is dropped. The
// caller has to set it first.
uint32_t toSubject(const uint8_t* host, uint64_t length, uint8_t* subject, uint32_t capacity,
                   bool* truncated, DeliverDescriptor deliver, void* context)
{
    uint64_t offset = 0;
    uint32_t used = 0;
    // The padded step may carry offset past the end: a 20-byte message in a 20-byte buffer moves
    // it to 24. Without the first test the subtraction would wrap.
    while (offset <= length && length - offset >= kHostHeader) {
        const uint8_t* from = host + offset;
        uint64_t messageLength;
        memcpy(&messageLength, from, 8);
        if (messageLength < kHostHeader || messageLength > length - offset)
            break;
        int32_t level = int32_t(loadNative32(from + 8));
        int32_t type = int32_t(loadNative32(from + 12));
        uint32_t hostData = uint32_t(messageLength - kHostHeader);
        bool rights = level == kSolSocket && type == kRights;
        uint32_t room = capacity - used;
        // Once one message has been cut, all later ones are dropped, even if a small one would
        // still fit.
        if (*truncated || room < kSubjectHeader) {
            // No room at all: what the message carried is dropped, descriptors closed.
            if (rights)
                closeDescriptors(from + kHostHeader, hostData);
            *truncated = true;
        } else {
            uint8_t data[1024];
            uint32_t dataLength = 0;
            uint32_t take = hostData < sizeof data ? hostData : uint32_t(sizeof data);
            dataLength = dataToSubject(level, type, from + kHostHeader, take, data);
            uint32_t fits = room - kSubjectHeader;
            if (rights) {
                // Rounded down so that no descriptor is split. With 20 bytes of room and three
                // descriptors, 8 bytes fit: two are delivered, the third is closed and the result
                // is marked truncated.
                uint32_t passed = (dataLength < fits ? dataLength : fits) & ~3u;
                // Counts from hostData rather than take, so descriptors beyond the local buffer
                // are closed as well.
                closeDescriptors(from + kHostHeader + passed, hostData - passed);
                for (uint32_t i = 0; i < passed; i += 4)
                    deliver(int(int32_t(loadLittle(data + i))), context);
                if (passed < dataLength)
                    *truncated = true;
                dataLength = passed;
                // As the kernel: no descriptor that fits, no message for them.
                if (passed == 0) {
                    // continue skips the advance at the end of the loop, so it is done here;
                    // otherwise the same message would be read again.
                    offset += align8(messageLength);
                    continue;
                }
            } else if (dataLength > fits) {
                dataLength = fits;
                *truncated = true;
            }
            uint8_t* to = subject + used;
            storeLittle(to, kSubjectHeader + dataLength);
            storeLittle(to + 4, uint32_t(level));
            storeLittle(to + 8, uint32_t(type));
            memcpy(to + kSubjectHeader, data, dataLength);
            uint32_t space = align4(kSubjectHeader + dataLength);
            // Padding is counted only as far as there is room, so used never exceeds capacity and
            // the room computed for the next message cannot wrap.
            used += space < room ? space : room;
        }
        offset += align8(messageLength);
    }
    return used;
}

} // namespace controlMessages
