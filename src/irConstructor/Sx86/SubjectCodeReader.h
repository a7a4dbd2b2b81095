// Where the decoder takes subject code bytes from.
#ifndef HELIART_IRCONSTRUCTOR_SX86_SUBJECTCODEREADER_H
#define HELIART_IRCONSTRUCTOR_SX86_SUBJECTCODEREADER_H

#include <cstdint>

class SubjectCodeReader {
public:
    virtual ~SubjectCodeReader() = default;
    // False when x86 could not fetch the byte (page not mapped, or not readable and
    // executable); the decoder then reads nothing there.
    virtual bool readCodeByte(uint32_t address, uint8_t* byte) = 0;
    // Up to count bytes from address on, stopping before the first byte x86 could not fetch:
    // the number read. The decoder reads an instruction's bytes ahead this way.
    virtual uint32_t readCodeBytes(uint32_t address, uint8_t* bytes, uint32_t count)
    {
        uint32_t n = 0;
        while (n < count && readCodeByte(address + n, &bytes[n]))
            ++n;
        return n;
    }
};

#endif
