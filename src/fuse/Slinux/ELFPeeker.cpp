// Reads the facts of an ELF file that are needed before loading it. Every offset taken from
// the file is checked against the mapped size.
#include "fuse/Slinux/ELFPeeker.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps a file read-only, takes its class, machine, flags and PT_INTERP path, and turns the machine
// into a small architecture code. readFile fills the members and getArchitecture works from them
// alone, so readFile has to run first. FieldReader assembles numbers in either byte order; its
// read does no range check, which is why readFile calls inside before reading a header or table
// entry. The interpreter text is a heap copy, because the mapping is gone when readFile returns.
class FieldReader {
public:
    FieldReader(const uint8_t* base, uint64_t size, bool swap) : base_(base), size_(size), swap_(swap) {}
    bool inside(uint64_t offset, uint64_t length) const
    {
        // Written as a subtraction because offset + length could wrap. With size 100, offset 90
        // and length 20, the test is 20 <= 10 and fails.
        return offset <= size_ && length <= size_ - offset;
    }
    uint64_t read(uint64_t offset, unsigned width) const
    {
        uint64_t value = 0;
        for (unsigned i = 0; i < width; i++) {
            // The most significant byte is taken first. With swap set, the bytes 3e 00 are read as
            // 00, then 3e, giving 62.
            unsigned byte = swap_ ? width - 1 - i : i;
            value = (value << 8) | base_[offset + byte];
        }
        return value;
    }

private:
    const uint8_t* base_;
    uint64_t size_;
    bool swap_;
};

} // namespace

ELFPeeker::ELFPeeker()
    : byteSwap(false), interpreter(nullptr), openError(0), valid(true), classBits(0), machine(0),
      flags(0)
{
}

ELFPeeker::~ELFPeeker()
{
    free(interpreter);
}

void ELFPeeker::readFile(const char* path, bool, int fd)
{
    int own = -1;
    if (fd == -1) {
        own = open(path, O_RDONLY | O_CLOEXEC);
        if (own < 0) {
            // Only a failed open stores an errno; the later failures clear valid and leave
            // openError at 0.
            openError = errno;
            valid = false;
            return;
        }
        fd = own;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        valid = false;
        if (own >= 0) {
            close(own);
        }
        return;
    }
    uint64_t size = (uint64_t)st.st_size;
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // A mapping stays usable after its descriptor is closed, so a descriptor opened here can go
    // now.
    if (own >= 0) {
        close(own);
    }
    if (map == MAP_FAILED) {
        valid = false;
        return;
    }
    const uint8_t* bytes = (const uint8_t*)map;
    if (size < EI_NIDENT || memcmp(bytes, ELFMAG, SELFMAG) != 0 ||
        (bytes[EI_CLASS] != ELFCLASS32 && bytes[EI_CLASS] != ELFCLASS64)) {
        valid = false;
        munmap(map, size);
        return;
    }
    bool is64 = bytes[EI_CLASS] == ELFCLASS64;
    classBits = is64 ? 64 : 32;
    // This host is big-endian: little-endian fields are byte-swapped.
    byteSwap = bytes[EI_DATA] == ELFDATA2LSB;
    FieldReader r(bytes, size, byteSwap);
    uint64_t headerSize = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (!r.inside(0, headerSize)) {
        valid = false;
        munmap(map, size);
        return;
    }
    machine = (uint32_t)r.read(18, 2);
    uint64_t phoff = is64 ? r.read(32, 8) : r.read(28, 4);
    flags = (uint32_t)(is64 ? r.read(48, 4) : r.read(36, 4));
    uint64_t phnum = is64 ? r.read(56, 2) : r.read(44, 2);
    uint64_t entrySize = is64 ? 56 : 32;
    // No program header table. The machine is already stored, but getArchitecture answers 1
    // because valid is false.
    if (phoff == 0) {
        valid = false;
        munmap(map, size);
        return;
    }
    for (uint64_t i = 0; i < phnum; i++) {
        uint64_t entry = phoff + i * entrySize;
        // A table that runs past the end of the file stops the scan, yet the file stays valid and
        // keeps an interpreter found earlier.
        if (!r.inside(entry, entrySize)) {
            break;
        }
        if (r.read(entry, 4) != PT_INTERP) {
            continue;
        }
        uint64_t offset = is64 ? r.read(entry + 8, 8) : r.read(entry + 4, 4);
        uint64_t length = is64 ? r.read(entry + 32, 8) : r.read(entry + 16, 4);
        if (!r.inside(offset, length) || length > 4096) {
            continue;
        }
        // With several usable PT_INTERP entries the last one wins, so the earlier copy is freed
        // first.
        free(interpreter);
        interpreter = (char*)malloc(length + 1);
        if (interpreter) {
            memcpy(interpreter, bytes + offset, length);
            interpreter[length] = '\0';
        }
    }
    munmap(map, size);
}

uint32_t ELFPeeker::getArchitecture() const
{
    if (!valid || machine > 62) {
        return 1;
    }
    switch (machine) {
    case 2: return 5;
    case 3: return 8;
    case 8: {
        // Two bits of the ELF flags split this machine: 0 gives 2, 0x20 gives 3, and 0x10 or 0x30
        // gives 1.
        uint32_t mips = flags & 0x30;
        return mips == 0 ? 2 : mips == 0x20 ? 3 : 1;
    }
    case 18: return 6;
    case 20: return 10;
    case 21: return 11;
    case 40: return 13;
    case 43: return 7;
    case 50: return 12;
    case 62: return 9;
    default: return 1;
    }
}
