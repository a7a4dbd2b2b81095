// Reads the facts of an ELF file through one private read-only mapping. Offsets and counts come
// from the file, so every read is checked against the mapped size: headers outside the file make
// it not valid, entries outside it are skipped.
#include "fuse/Slinux-Sx86/ELFPeeker.h"
#include "fuse/Slinux-Sx86/ElfFileView.h"
#include "fuse/common/PinnedHostPath.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "utility/pools/PoolErrors.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps an ELF file read-only, copies out the facts its callers ask for, and unmaps it again, so
// nothing kept points into the file. The identification bytes settle class and byte order first,
// because every later field read depends on both. The header then gives the places of the two
// tables: the program headers yield the interpreter, the first load address and the PLT start, and
// the section walk looks up the size that belongs to that start. Symbols are gathered in file
// order and sorted once at the end, which the address lookup relies on.
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtDynamic = 2;
constexpr uint32_t kPtInterp = 3;
constexpr uint64_t kDtPltgot = 3;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kMachineIa64 = 50;

// The memory comes zeroed, and readSymbolTable depends on that: it never sets the next pointer of
// a new symbol, so the zero is what ends the list. Callers use the result without a check of their
// own.
void* allocateOrDie(size_t size)
{
    void* memory = calloc(1, size);
    if (memory == nullptr)
        reportPoolExhausted();
    return memory;
}

// One byte more than length is allocated for the terminator, so the source need not have one. An
// interpreter segment of 19 bytes that already ends in NUL becomes a 20-byte copy with two.
char* copyText(const uint8_t* text, size_t length)
{
    char* copy = static_cast<char*>(allocateOrDie(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Length of the NUL-terminated name at `offset` within [tableOffset, tableOffset + tableSize);
// false when it has no terminator inside the table.
bool boundedName(const ElfFileView& file, uint64_t tableOffset, uint64_t tableSize,
                 uint64_t offset, size_t* length)
{
    // The offset test comes first so that tableSize - offset below cannot wrap; the search then
    // covers at least one byte and stays inside the table.
    if (offset >= tableSize || !file.contains(tableOffset, tableSize))
        return false;
    const char* start = reinterpret_cast<const char*>(file.at(tableOffset + offset));
    const void* end = memchr(start, '\0', tableSize - offset);
    if (end == nullptr)
        return false;
    *length = static_cast<const char*>(end) - start;
    return true;
}

// Orders by address, then by name, so symbols sharing an address get an order that does not depend
// on their place in the file.
bool symbolBefore(const ElfSymbol* a, const ElfSymbol* b)
{
    if (a->value != b->value)
        return a->value < b->value;
    return strcmp(a->name, b->name) < 0;
}

ElfSymbol* mergeSorted(ElfSymbol* a, ElfSymbol* b)
{
    // A stack node stands in front of the result so that the first append needs no special case;
    // only its next pointer is used.
    ElfSymbol head;
    ElfSymbol* tail = &head;
    while (a != nullptr && b != nullptr) {
        // b goes first only when strictly before a, so equal symbols keep their order.
        if (symbolBefore(b, a)) {
            tail->next = b;
            b = b->next;
        } else {
            tail->next = a;
            a = a->next;
        }
        tail = tail->next;
    }
    // At most one list still has nodes, and these are already sorted and linked, so the rest is
    // attached whole.
    tail->next = a != nullptr ? a : b;
    return head.next;
}

ElfSymbol* mergeSort(ElfSymbol* list)
{
    if (list == nullptr || list->next == nullptr)
        return list;
    // Split at the middle: slow stops at the last node of the first half.
    ElfSymbol* slow = list;
    // Starting one node ahead makes a list of two split into one and one. Were fast to start at
    // the head, slow would reach the second node, the second half would be empty and the recursion
    // would never end. Five nodes split into three and two.
    ElfSymbol* fast = list->next;
    while (fast != nullptr && fast->next != nullptr) {
        slow = slow->next;
        fast = fast->next->next;
    }
    ElfSymbol* second = slow->next;
    slow->next = nullptr;
    return mergeSorted(mergeSort(list), mergeSort(second));
}

} // namespace

// Validity starts out true and the reading steps only ever withdraw it.
ELFPeeker::ELFPeeker()
    : byteSwap(0), interpreter(nullptr), openError(0), valid(true), classBits(0),
      firstLoadAddress(0), firstLoadSeen(false), header(), pltStart(0), pltSize(0),
      sectionBuckets(), sectionCount(0), symbols(nullptr), symbolCursor(nullptr)
{
}

// Names and nodes all come from calloc through allocateOrDie, hence free. The cursor points into
// the symbol list and owns nothing.
ELFPeeker::~ELFPeeker()
{
    free(interpreter);
    for (uint32_t i = 0; i < kSectionBuckets; i++) {
        SectionEntry* entry = sectionBuckets[i];
        while (entry != nullptr) {
            SectionEntry* next = entry->next;
            free(entry->name);
            free(entry);
            entry = next;
        }
    }
    while (symbols != nullptr) {
        ElfSymbol* next = symbols->next;
        free(symbols->name);
        free(symbols);
        symbols = next;
    }
}

void ELFPeeker::readFile(const char* path, bool readSymbols, int fd)
{
    pltStart = 0;
    pltSize = 0;
    bool ownDescriptor = fd == -1;
    if (ownDescriptor) {
        PinnedHostPath pin(path, PinnedHostPath::FOLLOW_LAST);
        fd = pin.error() == 0 ? open(pin.path(), O_RDONLY) : -1;
        if (fd < 0) {
            // An error from pinning the path takes precedence, since open was not called in that
            // case and errno would say nothing about it. The later failures clear valid but leave
            // openError alone.
            openError = pin.error() != 0 ? pin.error() : errno;
            valid = false;
            return;
        }
    }
    char descriptorName[32];
    const char* name = path;
    if (name == nullptr) {
        snprintf(descriptorName, sizeof(descriptorName), "fd %d", fd);
        name = descriptorName;
    }

    struct stat st;
    // An empty file is refused here because mmap does not accept a length of zero; mapped then
    // stays MAP_FAILED and the file counts as not valid.
    bool statOk = fstat(fd, &st) == 0 && st.st_size > 0;
    void* mapped = MAP_FAILED;
    if (statOk)
        mapped = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping outlives the descriptor, so closing it this early covers the failure path below
    // as well.
    if (ownDescriptor)
        close(fd);
    if (mapped == MAP_FAILED) {
        valid = false;
        return;
    }

    const uint8_t* bytes = static_cast<const uint8_t*>(mapped);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // The byte order is not known yet, so this view serves only for single-byte reads; a second
    // view is made once byteSwap is set.
    ElfFileView identification(bytes, size, false);
    if (readIdentification(identification)) {
        ElfFileView file(bytes, size, byteSwap != 0);
        readHeader(file);
        if (valid) {
            // Program headers must come before sections: readSections can only match a section to
            // pltStart after the dynamic segment has supplied it.
            readProgramHeaders(file);
            readSections(file, readSymbols);
            sortSymbols();
            if (header.machine != kMachineIa64 && pltStart != 0 && pltSize == 0) {
                ErrorReporterTamber::reportError(
                    SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                    "ELFPeeker: Found PLT start (0x%x) for %s but unable to determine size",
                    static_cast<unsigned>(pltStart), name);
            }
        }
    }
    munmap(mapped, st.st_size);
}

bool ELFPeeker::readIdentification(const ElfFileView& file)
{
    static const uint8_t kMagic[4] = {0x7f, 'E', 'L', 'F'};
    if (!file.contains(0, 16) || memcmp(file.at(0), kMagic, 4) != 0) {
        valid = false;
        return false;
    }
    // The kernel's i386 loader reads an EM_386 or EM_486 file as 32-bit little-endian whatever
    // its class and data bytes say.
    if (file.contains(0x12, 2)) {
        // The machine number is put together by hand as little-endian, since the data byte has not
        // been consulted. Bytes 03 00 give 3 and match; a big-endian file holding 00 03 gives
        // 0x300 and falls through to the class and data bytes.
        uint32_t machine = file.at(0x12)[0] | (uint32_t(file.at(0x13)[0]) << 8);
        if (machine == 3 || machine == 6) {
            classBits = 32;
            byteSwap = 1;
            return true;
        }
    }
    uint8_t elfClass = file.at(0)[4];
    if (elfClass == 1) {
        classBits = 32;
    } else if (elfClass == 2) {
        classBits = 64;
    } else {
        valid = false;
        return false;
    }
    // The flag stands for little-endian data. Any data byte other than 1 is taken as big-endian
    // rather than refused.
    byteSwap = file.at(0)[5] == 1 ? 1 : 0;
    return true;
}

void ELFPeeker::readHeader(const ElfFileView& file)
{
    bool is32 = classBits == 32;
    // 52 and 64 bytes are the full header sizes of the two classes, so this one check covers each
    // field read below.
    if (!file.contains(0, is32 ? 52 : 64)) {
        valid = false;
        return;
    }
    header.type = file.field(0x10, 2);
    header.machine = file.field(0x12, 2);
    if (is32) {
        // Type and machine sit at the same offsets in both classes. From the entry address on, the
        // 64-bit header has wider fields, so the offsets part.
        header.phoff = file.field(0x1c, 4);
        header.shoff = file.field(0x20, 4);
        header.flags = file.field(0x24, 4);
        header.phnum = file.field(0x2c, 2);
        header.shnum = file.field(0x30, 2);
        header.shstrndx = file.field(0x32, 2);
    } else {
        header.phoff = file.field(0x20, 8);
        header.shoff = file.field(0x28, 8);
        header.flags = file.field(0x30, 4);
        header.phnum = file.field(0x38, 2);
        header.shnum = file.field(0x3c, 2);
        header.shstrndx = file.field(0x3e, 2);
    }
    // A file without program headers, such as a relocatable object, counts as not valid, and
    // readFile then skips its sections and symbols too.
    if (header.phoff == 0)
        valid = false;
}

void ELFPeeker::readProgramHeaders(const ElfFileView& file)
{
    bool is32 = classBits == 32;
    uint64_t entrySize = is32 ? 32 : 56;
    for (uint32_t i = 0; i < header.phnum; i++) {
        uint64_t entry = header.phoff + i * entrySize;
        if (!file.contains(entry, entrySize))
            break;  // the rest of the table lies outside the file
        uint32_t type = file.field(entry, 4);
        uint64_t offset = is32 ? file.field(entry + 4, 4) : file.field(entry + 8, 8);
        uint64_t vaddr = is32 ? file.field(entry + 8, 4) : file.field(entry + 16, 8);
        uint64_t filesz = is32 ? file.field(entry + 16, 4) : file.field(entry + 32, 8);
        if (type == kPtInterp) {
            if (file.contains(offset, filesz)) {
                // When there are several interpreter headers the last one inside the file wins, so
                // the earlier copy is released first.
                free(interpreter);
                interpreter = copyText(file.at(offset), filesz);
            }
        } else if (type == kPtLoad) {
            // The first load header in table order counts, not the lowest address. A separate flag
            // is needed because 0 is a possible load address.
            if (!firstLoadSeen) {
                firstLoadAddress = vaddr;
                firstLoadSeen = true;
            }
        } else if (type == kPtDynamic) {
            readDynamicSection(file, offset, filesz);
        }
    }
}

void ELFPeeker::readDynamicSection(const ElfFileView& file, uint64_t offset, uint64_t size)
{
    // An entry is a tag and a value of one word each. With 4-byte words and a size of 20, the
    // entries at 0 and 8 are read and the 4 bytes left over are ignored.
    unsigned width = classBits == 32 ? 4 : 8;
    // The walk ends at DT_NULL or at the end of the segment's file contents, whichever is first.
    for (uint64_t at = 0; at + 2 * width <= size; at += 2 * width) {
        if (!file.contains(offset + at, 2 * width))
            return;
        uint64_t tag = file.field(offset + at, width);
        if (tag == 0)
            return;
        if (tag == kDtPltgot)
            pltStart = file.field(offset + at + width, width);
    }
}

void ELFPeeker::readSections(const ElfFileView& file, bool readSymbols)
{
    bool is32 = classBits == 32;
    uint64_t entrySize = is32 ? 40 : 64;
    // The section table is taken whole or not at all, unlike the program headers, which are read
    // up to the first entry outside the file.
    if (header.shnum == 0 || !file.contains(header.shoff, header.shnum * entrySize))
        return;
    auto sectionAt = [&](uint32_t index) {
        uint64_t entry = header.shoff + index * entrySize;
        ElfSection s;
        s.type = file.field(entry + 4, 4);
        s.flags = is32 ? file.field(entry + 8, 4) : file.field(entry + 8, 8);
        s.address = is32 ? file.field(entry + 12, 4) : file.field(entry + 16, 8);
        s.offset = is32 ? file.field(entry + 16, 4) : file.field(entry + 24, 8);
        s.size = is32 ? file.field(entry + 20, 4) : file.field(entry + 32, 8);
        return s;
    };
    auto nameOffsetAt = [&](uint32_t index) {
        return static_cast<uint32_t>(file.field(header.shoff + index * entrySize, 4));
    };

    ElfSection names = {};
    // With an index outside the table the sections are still recorded, but under empty names, so
    // no .strtab is found and no symbols are read.
    bool haveNames = header.shstrndx < header.shnum;
    if (haveNames)
        names = sectionAt(header.shstrndx);
    bool haveStrtab = false;
    bool haveSymtab = false;
    ElfSection strtab = {};
    for (uint32_t i = 0; i < header.shnum; i++) {
        ElfSection s = sectionAt(i);
        if (readSymbols) {
            size_t length = 0;
            const char* text = "";
            if (haveNames &&
                boundedName(file, names.offset, names.size, nameOffsetAt(i), &length)) {
                text = reinterpret_cast<const char*>(file.at(names.offset + nameOffsetAt(i)));
            }
            addSection(s, text, length);
            // The length is compared first, so memcmp stays within the name and a longer name that
            // merely begins with .strtab does not match.
            if (length == 7 && memcmp(text, ".strtab", 7) == 0) {
                strtab = s;
                haveStrtab = true;
            }
            if (s.type == kShtSymtab)
                haveSymtab = true;
        }
        // This runs even when no symbols are wanted, as it is the only source of the PLT size.
        // Only a section starting exactly at pltStart matches.
        if (pltStart != 0 && pltStart == s.address)
            pltSize = s.size;
    }
    if (!readSymbols || !haveStrtab || !haveSymtab)
        return;
    // A second pass is needed because .strtab may come after the symbol table in the section
    // order.
    for (uint32_t i = 0; i < header.shnum; i++) {
        ElfSection s = sectionAt(i);
        if (s.type == kShtSymtab)
            readSymbolTable(file, s.offset, s.size, strtab.offset, strtab.size);
    }
}

void ELFPeeker::readSymbolTable(const ElfFileView& file, uint64_t offset, uint64_t size,
                                uint64_t stringOffset, uint64_t stringSize)
{
    bool is32 = classBits == 32;
    uint64_t entrySize = is32 ? 16 : 24;
    if (!file.contains(offset, size))
        return;
    // Starts at the end of the present list, so the symbols of a further table are appended
    // instead of replacing the earlier ones.
    ElfSymbol** tail = &symbols;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    for (uint64_t i = 0; i < size / entrySize; i++) {
        uint64_t entry = offset + i * entrySize;
        uint32_t nameOffset = file.field(entry, 4);
        uint64_t value = is32 ? file.field(entry + 4, 4) : file.field(entry + 8, 8);
        uint8_t info = file.field(entry + (is32 ? 12 : 4), 1);
        size_t length = 0;
        // Symbols with value 0, which include the table's null entry, and symbols without a usable
        // name are left out, as they cannot name an address.
        if (value == 0 || !boundedName(file, stringOffset, stringSize, nameOffset, &length) ||
            length == 0) {
            continue;
        }
        ElfSymbol* symbol = static_cast<ElfSymbol*>(allocateOrDie(sizeof(ElfSymbol)));
        symbol->name = copyText(file.at(stringOffset + nameOffset), length);
        symbol->value = value;
        // The high four bits are the binding and the low four the type: 0x12 gives bind 1 and type
        // 2, a global function.
        symbol->bind = info >> 4;
        symbol->type = info & 0xf;
        *tail = symbol;
        tail = &symbol->next;
    }
}

void ELFPeeker::addSection(const ElfSection& section, const char* name, size_t nameLength)
{
    SectionEntry* entry = static_cast<SectionEntry*>(allocateOrDie(sizeof(SectionEntry)));
    entry->section = section;
    entry->name = copyText(reinterpret_cast<const uint8_t*>(name), nameLength);
    // Buckets are filled in turn by running number, not by name: section 73 lands in bucket 0,
    // ahead of section 0.
    uint32_t bucket = sectionCount % kSectionBuckets;
    entry->next = sectionBuckets[bucket];
    sectionBuckets[bucket] = entry;
    sectionCount++;
}

void ELFPeeker::sortSymbols()
{
    symbols = mergeSort(symbols);
}

uint32_t ELFPeeker::getArchitecture() const
{
    if (!valid || header.machine > 62)
        return ARCH_NONE;
    switch (header.machine) {
    case 2:
        return ARCH_SPARC;
    case 3:
    case 6: // EM_486, which the kernel runs as i386
        return ARCH_X86;
    case 8: {
        uint32_t mips = header.flags & 0x30;
        if (mips == 0)
            return ARCH_MIPS_0;
        if (mips == 0x20)
            return ARCH_MIPS_20;
        return ARCH_MIPS;
    }
    case 18:
        return ARCH_SPARC32PLUS;
    case 20:
        return ARCH_PPC;
    case 21:
        return ARCH_PPC64;
    case 40:
        return ARCH_ARM;
    case 43:
        return ARCH_SPARCV9;
    case 50:
        return ARCH_IA64;
    case 62:
        return ARCH_X86_64;
    default:
        return ARCH_NONE;
    }
}

ElfSymbol* ELFPeeker::findNearestSymbolBelow(uint64_t address, uint32_t type)
{
    ElfSymbol* best = nullptr;
    for (symbolCursor = symbols; symbolCursor != nullptr; symbolCursor = symbolCursor->next) {
        // A symbol exactly at address is not below it and ends the walk too. With values 0x100,
        // 0x200 and 0x300, address 0x300 finds the symbol at 0x200.
        if (symbolCursor->value >= address)
            break;  // the list is sorted by value
        if (symbolCursor->type != type)
            continue;
        // The strict comparison keeps the first of several symbols with equal values. The result
        // still belongs to the peeker and dies with it.
        if (best == nullptr || symbolCursor->value > best->value)
            best = symbolCursor;
    }
    return best;
}
