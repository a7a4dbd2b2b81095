// Reads what the system needs of an ELF file before or besides loading it: validity, class, byte
// order, machine, interpreter, first load address, the procedure-linkage area and, on request,
// the symbol table sorted by address.
#ifndef HELIART_FUSE_SLINUX_SX86_ELFPEEKER_H
#define HELIART_FUSE_SLINUX_SX86_ELFPEEKER_H

#include <stddef.h>
#include <stdint.h>

class ElfFileView;

struct ElfSection {
    uint32_t type;
    uint64_t flags;
    uint64_t address;
    uint64_t offset;
    uint64_t size;
};

struct ElfSymbol {
    char* name;
    uint64_t value;
    uint8_t bind;
    uint8_t type;  // 2 is STT_FUNC
    ElfSymbol* next;
};

class ELFPeeker {
public:
    static constexpr uint32_t kSectionBuckets = 73;

    // Architecture codes of getArchitecture.
    enum Architecture : uint32_t {
        ARCH_NONE = 1,
        ARCH_MIPS = 1,  // MIPS with flags other than those below
        ARCH_MIPS_0 = 2,
        ARCH_MIPS_20 = 3,
        ARCH_SPARC = 5,
        ARCH_SPARC32PLUS = 6,
        ARCH_SPARCV9 = 7,
        ARCH_X86 = 8,
        ARCH_X86_64 = 9,
        ARCH_PPC = 10,
        ARCH_PPC64 = 11,
        ARCH_IA64 = 12,
        ARCH_ARM = 13,
    };

    ELFPeeker();
    ~ELFPeeker();
    ELFPeeker(const ELFPeeker&) = delete;
    ELFPeeker& operator=(const ELFPeeker&) = delete;

    // Reads the file named by path when fd is -1, else the open descriptor (left open; the path
    // then only names the file in messages).
    void readFile(const char* path, bool readSymbols, int fd);
    uint32_t getArchitecture() const;
    // Of the symbols of `type` whose value is below address, the one with the greatest value
    // (the first in list order among equals); null when none.
    ElfSymbol* findNearestSymbolBelow(uint64_t address, uint32_t type);

    bool isValid() const { return valid; }
    bool isByteSwapped() const { return byteSwap != 0; }
    uint32_t getClassBits() const { return classBits; }
    const char* getInterpreter() const { return interpreter; }
    int getOpenError() const { return openError; }
    uint64_t getFirstLoadAddress() const { return firstLoadAddress; }
    bool hasFirstLoad() const { return firstLoadSeen; }
    uint32_t getMachine() const { return header.machine; }
    uint32_t getType() const { return header.type; }
    uint64_t getPltStart() const { return pltStart; }
    uint64_t getPltSize() const { return pltSize; }
    ElfSymbol* getSymbols() const { return symbols; }
    uint32_t getSectionCount() const { return sectionCount; }

private:
    // Header fields in host byte order; the same for both classes once widened.
    struct HeaderFields {
        uint32_t type;
        uint32_t machine;
        uint64_t phoff;
        uint64_t shoff;
        uint32_t flags;
        uint32_t phnum;
        uint32_t shnum;
        uint32_t shstrndx;
    };
    struct SectionEntry {
        ElfSection section;
        char* name;
        SectionEntry* next;
    };

    bool readIdentification(const ElfFileView& file);
    void readHeader(const ElfFileView& file);
    void readProgramHeaders(const ElfFileView& file);
    void readDynamicSection(const ElfFileView& file, uint64_t offset, uint64_t size);
    void readSections(const ElfFileView& file, bool readSymbols);
    void readSymbolTable(const ElfFileView& file, uint64_t offset, uint64_t size,
                         uint64_t stringOffset, uint64_t stringSize);
    void addSection(const ElfSection& section, const char* name, size_t nameLength);
    void sortSymbols();

    uint8_t byteSwap;
    char* interpreter;
    int openError;
    bool valid;
    uint32_t classBits;
    uint64_t firstLoadAddress;
    bool firstLoadSeen;
    HeaderFields header;
    uint64_t pltStart;
    uint64_t pltSize;
    SectionEntry* sectionBuckets[kSectionBuckets];
    uint32_t sectionCount;
    ElfSymbol* symbols;
    ElfSymbol* symbolCursor;
};

#endif
