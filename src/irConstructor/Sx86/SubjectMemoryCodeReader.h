// Reads subject code for the decoder through the subject page tables, refusing pages that are
// not mapped, not readable or not executable (x86 would fault there).
#ifndef HELIART_IRCONSTRUCTOR_SX86_SUBJECTMEMORYCODEREADER_H
#define HELIART_IRCONSTRUCTOR_SX86_SUBJECTMEMORYCODEREADER_H

#include "irConstructor/Sx86/SubjectCodeReader.h"

class SubjectMemoryCodeReader : public SubjectCodeReader {
public:
    bool readCodeByte(uint32_t address, uint8_t* byte) override;
    // One page check and one host address a page, not one a byte.
    uint32_t readCodeBytes(uint32_t address, uint8_t* bytes, uint32_t count) override;
};

#endif
