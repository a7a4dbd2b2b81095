// An ELF file held as segments of sections and laid out when written: the model a core file of
// the subject is built in. Multi-byte fields are written in the file's byte order.
#ifndef HELIART_FUSE_SLINUX_SX86_ELFWRITER_H
#define HELIART_FUSE_SLINUX_SX86_ELFWRITER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

struct ELFSection {
    uint32_t nameOffset = 0;
    uint32_t type = 0;
    uint32_t flags = 0; // bit 1: SHF_ALLOC
    uint64_t address = 0;
    uint64_t fileOffset = 0; // set when written
    uint64_t size = 0;
    uint32_t entrySize = 0;
    // The contents lie in subject memory at `address`; otherwise at `data`, or, without data,
    // at `address` taken as a host address.
    bool subjectMemory = false;
    const void* data = nullptr;
};

struct ELFSegment {
    std::vector<ELFSection> sections;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint64_t virtualAddress = 0;
    uint64_t physicalAddress = 0;
    uint64_t fileSize = 0;
    uint64_t memorySize = 0;
    uint64_t fileOffset = 0;
    bool derived = false; // the four values above the offset are computed
};

class ELFWriter {
public:
    enum WriteResult { WRITTEN = 0, NOT_CREATED = 3, WRITE_FAILED = 4 };

    uint16_t type = 0;
    uint16_t machine = 0;
    uint8_t osAbi = 0;
    uint32_t version = 1;
    uint32_t flags = 0;
    uint64_t entry = 0;
    bool is64Bit = false;
    int32_t pageSize = 4096;
    int32_t pageMask = 4095;
    bool bigEndian = false;
    // The section-name table: its text, length and its own name's offset in it.
    const char* names = nullptr;
    int32_t namesSize = 0;
    uint32_t namesNameOffset = 0;
    std::vector<ELFSegment> segments;
    int32_t segmentCount = 0; // as declared by the builder
    int32_t sectionCount = 0; // with the null header and the name table's

    // Writes the file with the mode: 0, 3 when it cannot be created, 4 when a write fails. An
    // existing file (or a symbolic link) at the path is removed first and never written through.
    int writeOut(const char* path, mode_t mode);

    // Where subject memory lies for the host (tests put in their own view).
    static const void* (*subjectHostAddress)(uint64_t subjectAddress);

private:
    void derive(ELFSegment& segment) const;
    size_t headerSize() const { return is64Bit ? 64 : 52; }
    size_t programHeaderSize() const { return is64Bit ? 56 : 32; }
    size_t sectionHeaderSize() const { return is64Bit ? 64 : 40; }
    void put(uint8_t* at, uint64_t value, int bytes) const;
    // An address-sized field: 4 bytes in a 32-bit file, 8 in a 64-bit one.
    uint8_t* putWord(uint8_t* at, uint64_t value) const;
    size_t buildElfHeader(uint8_t* out) const;
    size_t buildProgramHeader(uint8_t* out, const ELFSegment& segment) const;
    size_t buildSectionHeader(uint8_t* out, const ELFSection& section) const;
    bool writeContents(int fd, const ELFSection& section) const;
};

#endif
