// Packing and unpacking the field blocks of /proc requests.
#include "fuse/proc-Slinux/ProcRequestMessages.h"

#include <string.h>

// A kind past the table gets 47 as well, so the table must keep one entry for each kind, in enum
// order. Chdir (10) gives 33, while utime (8) gives 34 and utimes (9) gives 35.
uint32_t procReplyKind(uint32_t requestKind)
{
    // Chdir's reply kind sits between access and utime, and 47 answers the listener guard.
    static const uint8_t replyKinds[PROC_REQ_KIND_COUNT] = {
        25, 26, 27, 28, 29, 30, 31, 32, 34, 35, 33, 36, 37,
        38, 39, 40, 41, 42, 43, 44, 45, 46, 48, 49, 50};
    return requestKind < PROC_REQ_KIND_COUNT ? replyKinds[requestKind] : kProcReplyToListener;
}

ProcRequest::~ProcRequest()
{
    // Only getBuffer sets buffer. A request read from a packet leaves it null and never frees the
    // block it reads.
    delete[] buffer;
}

// The block is borrowed. Strings and byte runs taken from it are pointers into it, so it must
// outlive the request. A null block is accepted here, and the first take then clears complete.
void ProcRequest::readFromPacket(const uint8_t* block, size_t length)
{
    cursor = const_cast<uint8_t*>(block);
    end = block ? block + length : nullptr;
    complete = true;
}

// The empty defaults suit a request without fields, which packs to a size of 0.
void ProcRequest::getSize() {}
void ProcRequest::writeToPacket() {}

// Packs in two passes: getSize adds up the length, then writeToPacket fills a buffer of just that
// size. The result is kept, so fields changed after the first call are not packed.
uint8_t* ProcRequest::getBuffer()
{
    if (buffer != nullptr)
        return buffer;
    size = 0;
    getSize();
    buffer = new uint8_t[size > 0 ? size_t(size) : 1];
    cursor = buffer;
    end = buffer + size;
    writeToPacket();
    return buffer;
}

// Failure is sticky: once one access does not fit, every later one fails too. A decoder can
// therefore take all its fields in a row and have complete tested once at the end.
bool ProcRequest::fits(size_t length)
{
    if (!complete || cursor == nullptr || size_t(end - cursor) < length) {
        complete = false;
        return false;
    }
    return true;
}

void ProcRequest::putBytes(const void* bytes, size_t length)
{
    // A zero length returns before the check, so null data with a count of 0 is no error. When
    // getSize counted too little, nothing is written past the buffer and complete turns false.
    if (length == 0 || !fits(length))
        return;
    memcpy(cursor, bytes, length);
    cursor += length;
}

void ProcRequest::putString(const char* text)
{
    putBytes(text ? text : "", strlen(text ? text : "") + 1);
}

void ProcRequest::putU8(uint8_t value) { putBytes(&value, 1); }
void ProcRequest::putI32(int32_t value) { putBytes(&value, 4); }
void ProcRequest::putU32(uint32_t value) { putBytes(&value, 4); }

void ProcRequest::putU64(uint64_t value)
{
    // The high half goes first, each half in host order. On a little-endian host
    // 0x0000000100000002 travels as the bytes 01 00 00 00 02 00 00 00, so a plain 8-byte copy
    // would not match it.
    putU32(uint32_t(value >> 32));
    putU32(uint32_t(value));
}

void ProcRequest::putTimes(const ProcTimes& times)
{
    putU64(uint64_t(times.first));
    putU64(uint64_t(times.second));
}

const char* ProcRequest::takeString()
{
    // Checks for at least one byte, which also keeps a null cursor away from memchr.
    if (!fits(1))
        return nullptr;
    const void* zero = memchr(cursor, 0, size_t(end - cursor));
    if (zero == nullptr) {
        complete = false;
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(cursor);
    cursor = static_cast<uint8_t*>(const_cast<void*>(zero)) + 1;
    return text;
}

const uint8_t* ProcRequest::takeBytes(uint64_t length)
{
    if (length > uint64_t(SIZE_MAX) || !fits(size_t(length)))
        return nullptr;
    const uint8_t* bytes = cursor;
    cursor += length;
    return bytes;
}

uint8_t ProcRequest::takeU8()
{
    const uint8_t* bytes = takeBytes(1);
    return bytes ? *bytes : 0;
}

uint32_t ProcRequest::takeU32()
{
    uint32_t value = 0;
    if (const uint8_t* bytes = takeBytes(4))
        memcpy(&value, bytes, 4);
    return value;
}

int32_t ProcRequest::takeI32()
{
    return int32_t(takeU32());
}

uint64_t ProcRequest::takeU64()
{
    // The high half needs its own statement, because the operands of | have no fixed order of
    // evaluation.
    uint64_t high = takeU32();
    return high << 32 | takeU32();
}

ProcTimes ProcRequest::takeTimes()
{
    ProcTimes times;
    times.first = int64_t(takeU64());
    times.second = int64_t(takeU64());
    return times;
}

namespace {
// Must agree with putString, which packs null as an empty string: one byte for the terminator.
size_t stringSize(const char* text)
{
    return strlen(text ? text : "") + 1;
}
} // namespace

void ProcPathQueryRequest::readFromPacket(const uint8_t* block, size_t length)
{
    ProcRequest::readFromPacket(block, length);
    path = takeString();
}
void ProcPathQueryRequest::getSize() { addSize(stringSize(path)); }
void ProcPathQueryRequest::writeToPacket() { putString(path); }

void ProcReadRequest::readFromPacket(const uint8_t* block, size_t length)
{
    ProcRequest::readFromPacket(block, length);
    path = takeString();
    count = takeU64();
    offset = takeU64();
}
// The 16 are the two 64-bit numbers. For "/proc/7/stat" the block is 13 + 16 = 29 bytes.
void ProcReadRequest::getSize() { addSize(stringSize(path) + 16); }
void ProcReadRequest::writeToPacket()
{
    putString(path);
    putU64(count);
    putU64(offset);
}

void ProcWriteRequest::readFromPacket(const uint8_t* block, size_t length)
{
    ProcRequest::readFromPacket(block, length);
    path = takeString();
    // The count has to be taken before the data, whose length it gives.
    count = takeU64();
    offset = takeU64();
    data = takeBytes(count);
}
void ProcWriteRequest::getSize() { addSize(stringSize(path) + 16 + size_t(count)); }
void ProcWriteRequest::writeToPacket()
{
    putString(path);
    putU64(count);
    putU64(offset);
    putBytes(data, size_t(count));
}

void ProcSized64Request::readFromPacket(const uint8_t* block, size_t length)
{
    ProcRequest::readFromPacket(block, length);
    path = takeString();
    outSize = takeU64();
}
void ProcSized64Request::getSize() { addSize(stringSize(path) + 8); }
void ProcSized64Request::writeToPacket()
{
    putString(path);
    putU64(outSize);
}

void ProcGetdentsRequest::readFromPacket(const uint8_t* block, size_t length)
{
    ProcRequest::readFromPacket(block, length);
    path = takeString();
    blockSize = takeU32();
}
void ProcGetdentsRequest::getSize() { addSize(stringSize(path) + 4); }
void ProcGetdentsRequest::writeToPacket()
{
    putString(path);
    putU32(blockSize);
}

void ProcAccessRequest::readFromPacket(const uint8_t* block, size_t length)
{
    ProcRequest::readFromPacket(block, length);
    path = takeString();
    mode = takeI32();
    flags = takeI32();
}
void ProcAccessRequest::getSize() { addSize(stringSize(path) + 8); }
void ProcAccessRequest::writeToPacket()
{
    putString(path);
    putI32(mode);
    putI32(flags);
}

void ProcTimesRequest::readFromPacket(const uint8_t* block, size_t length)
{
    ProcRequest::readFromPacket(block, length);
    path = takeString();
    noTimes = takeU8();
    // timesCount comes from the constructor and does not travel, so both ends must use the class
    // that belongs to the kind. After the path come 17 bytes for utime and 33 for utimes.
    for (int i = 0; i < timesCount; ++i)
        times[i] = takeTimes();
}
void ProcTimesRequest::getSize() { addSize(stringSize(path) + 1 + 16 * size_t(timesCount)); }
void ProcTimesRequest::writeToPacket()
{
    putString(path);
    putU8(noTimes);
    for (int i = 0; i < timesCount; ++i)
        putTimes(times[i]);
}

void ProcTwoPathRequest::readFromPacket(const uint8_t* block, size_t length)
{
    ProcRequest::readFromPacket(block, length);
    path = takeString();
    outSize = takeI32();
}
void ProcTwoPathRequest::getSize() { addSize(stringSize(path) + 4); }
void ProcTwoPathRequest::writeToPacket()
{
    putString(path);
    putI32(outSize);
}
