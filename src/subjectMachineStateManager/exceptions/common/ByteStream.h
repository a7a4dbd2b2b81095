// A growable run of bytes, written big-endian, in which fault data is composed before it is
// copied behind a block's code.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_BYTESTREAM_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_BYTESTREAM_H

#include <stddef.h>
#include <stdint.h>

class ByteStream {
public:
    ByteStream() {}
    ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    void put8(uint8_t value);
    void put16(uint16_t value) { putBigEndian(value, 2); }
    void put32(uint32_t value) { putBigEndian(value, 4); }
    void put64(uint64_t value) { putBigEndian(value, 8); }
    void putBigEndian(uint64_t value, unsigned bytes);
    // Empties the stream and keeps its storage.
    void clear() { size_ = 0; }

    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }

private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

#endif
