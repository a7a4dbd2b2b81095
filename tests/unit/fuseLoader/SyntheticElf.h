// Builds small 32-bit little-endian x86 ELF executables for loader edge cases: chosen segments
// with known contents and the program-header table where the case needs it.
#ifndef HELIART_TESTS_UNIT_FUSELOADER_SYNTHETICELF_H
#define HELIART_TESTS_UNIT_FUSELOADER_SYNTHETICELF_H

#include <stdint.h>
#include <string>
#include <vector>

struct SyntheticSegment {
    uint32_t type;    // 1 PT_LOAD
    uint32_t offset;
    uint32_t vaddr;
    uint32_t filesz;
    uint32_t memsz;
    uint32_t flags;
};

struct SyntheticElf {
    uint16_t type = 2;  // ET_EXEC
    uint32_t entry = 0;
    uint32_t phoff = 52;
    uint32_t fileSize = 0x3000;
    std::vector<SyntheticSegment> segments;

    // Every byte of the file is (offset * 7 + 1) & 0xff outside the headers, so that any byte
    // read back names its file offset.
    std::vector<uint8_t> build() const;
    static uint8_t fileByte(uint32_t offset) { return static_cast<uint8_t>(offset * 7 + 1); }
    std::string write(const char* tag) const;
};

#endif
