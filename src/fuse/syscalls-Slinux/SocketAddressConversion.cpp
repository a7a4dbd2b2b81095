// The address conversions, record by record. The subject's host-order fields are
// little-endian; the host's are in this machine's order. Conversions work on whole host
// buffers; subject memory is read and written only by the outer functions, and never past the
// length the subject gave.
#include "fuse/syscalls-Slinux/SocketAddresses.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/BoundSocketNames.h"
#include "fuse/syscalls-Slinux/SocketUnixNames.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/common/UnservedRequest.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr uint32_t kUnixMaximum = 110;   // family and the 108 path bytes
constexpr uint32_t kUnixPathSize = 108;
constexpr uint32_t kInet6Copied = 24;    // port, flow information, address, 2 bytes of scope
constexpr uint32_t kInet6WithScope = 28;

// One field from the subject's little-endian order to the host's, or back.
void fieldToHost(const uint8_t* from, uint8_t* to, uint32_t offset, uint32_t size)
{
    uint64_t value = 0;
    for (uint32_t i = size; i-- > 0;)
        value = (value << 8) | from[offset + i];
    if (size == 2) {
        uint16_t v = uint16_t(value);
        memcpy(to + offset, &v, 2);
    } else {
        uint32_t v = uint32_t(value);
        memcpy(to + offset, &v, 4);
    }
}

void fieldToSubject(const uint8_t* from, uint8_t* to, uint32_t offset, uint32_t size)
{
    uint32_t value = 0;
    if (size == 2) {
        uint16_t v;
        memcpy(&v, from + offset, 2);
        value = v;
    } else {
        memcpy(&value, from + offset, 4);
    }
    for (uint32_t i = 0; i < size; ++i)
        to[offset + i] = uint8_t(value >> (8 * i));
}

uint16_t subjectFamily(const uint8_t* subject) { return uint16_t(subject[0] | subject[1] << 8); }

uint16_t hostFamily(const uint8_t* host)
{
    uint16_t family;
    memcpy(&family, host, 2);
    return family;
}

// The type code whose conversion serves an address family (0 for none).
int32_t typeOfFamily(uint16_t family)
{
    switch (family) {
    case 1: return 24;
    case 2: return 29;
    case 10: return 36;
    case 16: return 42;
    case 17: return 26;
    default: return 0;
    }
}

bool isNetlinkCode(int32_t type) { return (type >= 42 && type <= 44) || (type >= 53 && type <= 55); }
bool isInet6Code(int32_t type) { return (type >= 36 && type <= 38) || type == 41; }
bool isPacketCode(int32_t type) { return type >= 26 && type <= 28; }

// Swaps the listed {offset, size} fields of a record already copied as stored.
struct Field {
    uint32_t offset;
    uint32_t size;
};
const Field kNetlinkFields[] = {{0, 2}, {4, 4}, {8, 4}};
const Field kPacketFields[] = {{0, 2}, {4, 4}, {8, 2}};

template <size_t N>
void swapToHost(const uint8_t* subject, uint8_t* host, const Field (&fields)[N])
{
    for (const Field& f : fields)
        fieldToHost(subject, host, f.offset, f.size);
}

template <size_t N>
void swapToSubject(const uint8_t* host, uint8_t* subject, const Field (&fields)[N])
{
    for (const Field& f : fields)
        fieldToSubject(host, subject, f.offset, f.size);
}

// The name of a local socket: an abstract name keeps its leading 0 byte and is mapped here; a
// path is copied as the program gave it (terminated), for PinnedSocketName to map and pin.
int unixPathToHost(const uint8_t* subject, uint32_t length, uint8_t* host, uint32_t* hostLength)
{
    bool abstract = subject[2] == 0;
    uint32_t start = abstract ? 3 : 2;
    uint32_t room = kUnixPathSize - (abstract ? 1 : 0);
    char name[kUnixPathSize + 1] = {};
    uint32_t nameLength = length - start;
    if (length < start)
        nameLength = 0;
    for (uint32_t i = 0; i < nameLength && i < room; ++i) {
        name[i] = char(subject[start + i]);
        if (name[i] == '\0')
            break;
    }
    char* out = reinterpret_cast<char*>(host + start);
    if (!abstract) {
        const size_t used = strlen(name);
        memcpy(out, name, used + 1);
        *hostLength = uint32_t(start + used + 1);
        return 0;
    }
    bool isError = false;
    int written = getSafeAbstractName(&isError, name, out, nameLength, room);
    if (isError)
        return written;
    *hostLength = uint32_t(written) + start;
    return 0;
}

int inet6ToHost(const uint8_t* subject, uint32_t length, uint8_t* host)
{
    uint16_t family = subjectFamily(subject);
    if (family != 10 && family != 0)
        return EAFNOSUPPORT;
    uint32_t copied = length - 2 < kInet6Copied ? length - 2 : kInet6Copied;
    memcpy(host + 2, subject + 2, copied);
    // The scope identifier is an interface index, an integer in host order.
    if (length >= kInet6WithScope)
        fieldToHost(subject, host, 24, 4);
    return 0;
}

} // namespace

namespace sockaddrs {

int toHost(const uint8_t* subject, uint32_t length, int32_t type, bool strictFamily,
           uint8_t* host, uint32_t* hostLength)
{
    memset(host, 0, kSockaddrCapacity);
    *hostLength = length;
    if (type == -1)
        return EBADF;
    uint16_t family = subjectFamily(subject);
    if (type == 24 || type == 25) {
        if (length < 2 || length > kUnixMaximum)
            return EINVAL;
        fieldToHost(subject, host, 0, 2);
        if (length == 2)
            return 0;
        if (family == 0) {
            memcpy(host + 2, subject + 2, length - 2 < 14 ? length - 2 : 14);
            return 0;
        }
        if (family != 1)
            return EINVAL;
        return unixPathToHost(subject, length, host, hostLength);
    }
    if (isPacketCode(type)) {
        if (length < 20)
            return EINVAL;
        fieldToHost(subject, host, 0, 2);
        if (family != 17)
            return 0;
        memcpy(host + 2, subject + 2, 18);
        swapToHost(subject, host, kPacketFields);
        return 0;
    }
    if (type >= 29 && type <= 35) {
        if (length < 16)
            return EINVAL;
        fieldToHost(subject, host, 0, 2);
        if (family == 2 || !strictFamily) {
            memcpy(host + 2, subject + 2, 6);
            return 0;
        }
        if (family != 0)
            return EAFNOSUPPORT;
        memcpy(host + 2, subject + 2, 14);
        return 0;
    }
    if (isInet6Code(type)) {
        fieldToHost(subject, host, 0, 2);
        // An IPv4 address on an IPv6 socket: the host kernel answers as Linux does (a mapped
        // connection, EINVAL or EAFNOSUPPORT, by call and protocol).
        if (family == 2 && length >= 2) {
            memcpy(host + 2, subject + 2, length - 2 < 14 ? length - 2 : 14);
            return 0;
        }
        if (length < 24)
            return EINVAL;
        return inet6ToHost(subject, length, host);
    }
    if (isNetlinkCode(type)) {
        if (length != 12)
            return EINVAL;
        memcpy(host, subject, 12);
        swapToHost(subject, host, kNetlinkFields);
        return 0;
    }
    if (type == 45 || type == 46) {
        if (length != 16)
            return EINVAL;
        if (type == 45 && family != 5)
            return EAFNOSUPPORT;
        memcpy(host, subject, 16);
        fieldToHost(subject, host, 0, 2);
        if (type == 46)
            fieldToHost(subject, host, 4, 4);  // sipx_network, kept as a host integer
        return 0;
    }
    if (type == 48 || type == 49) {
        if (length < (type == 48 ? 4u : 10u) || family != 31)
            return EINVAL;
        memcpy(host, subject, type == 48 ? 4 : 10);
        fieldToHost(subject, host, 0, 2);
        fieldToHost(subject, host, 2, 2);  // hci_dev or l2_psm
        *hostLength = length > kSockaddrCapacity ? kSockaddrCapacity : length;
        return 0;
    }
    if (type == 47 || type == 50 || type == 51)
        return refuseUnserved(EAFNOSUPPORT, "addresses of socket type %d", int(type));
    if (type != 0)
        return ENOTSOCK;
    // A plain host descriptor (a socket without a type code of its own, or no socket, which
    // the host then refuses): converted by the address's family.
    if (const int32_t byFamily = typeOfFamily(family))
        return toHost(subject, length, byFamily, strictFamily, host, hostLength);
    if (length < 2 || length > kSockaddrCapacity)
        return EINVAL;
    memcpy(host, subject, length);
    fieldToHost(subject, host, 0, 2);
    return 0;
}

uint32_t putProgramName(const char* name, uint8_t* subject)
{
    const size_t length = strlen(name);
    memset(subject + 2, 0, kSockaddrCapacity - 2);
    memcpy(subject + 2, name, length);
    // Linux counts the name's terminator, also behind a name of 108 bytes.
    return uint32_t(2 + length + 1);
}

uint32_t toSubjectByFamily(const uint8_t* host, uint32_t length, uint8_t* subject)
{
    memcpy(subject, host, length);
    if (length < 2)
        return length;
    fieldToSubject(host, subject, 0, 2);
    switch (hostFamily(host)) {
    case 1: {
        const char* path = reinterpret_cast<const char*>(host + 2);
        if (length <= 2)
            return length;
        if (path[0] == '\0') {
            // An abstract name the mapping made reads as the subject's own bytes again.
            const size_t nameLength =
                length - 3 < kUnixPathSize - 1 ? length - 3 : kUnixPathSize - 1;
            const size_t mapped = length > 3 ? subjectAbstractName(path + 1, nameLength) : 0;
            if (mapped == 0)
                return length;
            memset(subject + 3, 0, kUnixPathSize - 1);
            memcpy(subject + 3, path + 1 + mapped, nameLength - mapped);
            return length - uint32_t(mapped);
        }
        char text[kUnixPathSize + 1] = {};
        memcpy(text, path, length - 2 < kUnixPathSize ? length - 2 : kUnixPathSize);
        char named[kUnixPathSize + 1];
        if (boundSocketNames::programNameOf(text, named, sizeof named))
            return putProgramName(named, subject);
        // A path inside the subject world loses the root (the kernel's length counts it).
        RootReadGuard guard;
        size_t root = BaseFuse::getSubjectWorldRootLength(BaseFuse::CURRENT_ROOT);
        if (root == 0 || root > strlen(text) ||
            !BaseFuse::isPathInSubjectWorld(text, BaseFuse::CURRENT_ROOT))
            return length;
        memset(subject + 2, 0, kUnixPathSize);
        memcpy(subject + 2, text + root, strlen(text) - root);
        return length - uint32_t(root);
    }
    case 2:
        return length;
    case 10:
        if (length >= kInet6WithScope)
            fieldToSubject(host, subject, 24, 4);
        return length;
    case 16:
        if (length >= 12)
            swapToSubject(host, subject, kNetlinkFields);
        return length;
    case 17:
        if (length >= 12)
            swapToSubject(host, subject, kPacketFields);
        return length;
    case 772:
    case 776:
        return 2;
    default:  // another family's address: its bytes as they are, the family converted
        return length;
    }
}

uint32_t toSubjectByType(const uint8_t* host, uint32_t length, int32_t, uint8_t* subject)
{
    // Every socket's address is converted by its own family: an IPv4 peer of an IPv6 socket, or
    // any address of a plain host socket, as much as one its type expects.
    return toSubjectByFamily(host, length, subject);
}

} // namespace sockaddrs

namespace {

void writeOut(SubjectAddress subject, uint32_t capacity, const uint8_t* image, uint32_t whole)
{
    uint32_t count = whole < capacity ? whole : capacity;
    if (count > kSockaddrCapacity)
        count = kSockaddrCapacity;
    copyTargetToSubject(image, subject, count);
}

uint32_t hostBytes(uint32_t length)
{
    return length > kSockaddrCapacity ? kSockaddrCapacity : length;
}

} // namespace

void putSockaddrFromType(SubjectAddress subject, uint32_t capacity, const CommonSockaddr* host,
                         int32_t type, uint32_t* length)
{
    uint8_t image[kSockaddrCapacity] = {};
    uint32_t whole = sockaddrs::toSubjectByType(host->bytes, hostBytes(*length), type, image);
    writeOut(subject, capacity, image, whole);
    *length = whole + (*length - hostBytes(*length));
}

void putSockaddrFromFamily(SubjectAddress subject, uint32_t capacity, const CommonSockaddr* host,
                           uint32_t* length)
{
    uint8_t image[kSockaddrCapacity] = {};
    uint32_t whole = sockaddrs::toSubjectByFamily(host->bytes, hostBytes(*length), image);
    writeOut(subject, capacity, image, whole);
    *length = whole + (*length - hostBytes(*length));
}

int SocketFileDescriptor::getSockaddrFromType(ThreadContext* context, bool* isError,
                                              CommonSockaddr* host, SubjectAddress subject,
                                              int32_t type, uint32_t maxSize, uint32_t* length,
                                              bool strictFamily, PinnedSocketName* pinned,
                                              PinnedSocketName::Use use)
{
    uint32_t readable = *length < maxSize ? *length : maxSize;
    if (readable > kSockaddrCapacity)
        readable = kSockaddrCapacity;
    if (!theFuse->validateSubjectRange(context, subject, readable, true, false)) {
        *isError = true;
        return EFAULT;
    }
    uint8_t record[kSockaddrCapacity] = {};
    copySubjectToTarget(subject, record, readable);
    int error = sockaddrs::toHost(record, *length, type, strictFamily, host->bytes, length);
    if (error == 0)
        error = pinned->pin(host, length, use);
    if (error != 0) {
        *isError = true;
        return error;
    }
    return 0;
}
