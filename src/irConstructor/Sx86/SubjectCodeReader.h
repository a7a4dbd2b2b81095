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
};

#endif
