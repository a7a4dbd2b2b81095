// Small x86 ELF executables for loader edge cases.
#include "SyntheticElf.h"
#include "LoaderTestSupport.h"

#include <unistd.h>

namespace {
// Builds a 32-bit little-endian x86 ELF image from the object's fields and segment list, and
// writes it to a temporary file. build lays down a byte pattern, then puts the header and the
// program header table over it. fileSize must cover both, as the writes aren't bounds-checked.
// write returns the path and leaves deletion to the caller.
void put(std::vector<uint8_t>& b, size_t at, uint32_t value, int width)
{
    for (int i = 0; i < width; i++)
        b[at + i] = (value >> (8 * i)) & 0xff;
}
}  // namespace

std::vector<uint8_t> SyntheticElf::build() const
{
    std::vector<uint8_t> b(fileSize);
    for (uint32_t i = 0; i < fileSize; i++)
        b[i] = fileByte(i);
    // Clears the pattern from the header, so fields not set below, such as the section header
    // offset, read as 0.
    for (uint32_t i = 0; i < 52; i++)
        b[i] = 0;
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    for (size_t i = 0; i < sizeof ident; i++)
        b[i] = ident[i];
    put(b, 0x10, type, 2);
    put(b, 0x12, 3, 2);  // EM_386
    put(b, 0x14, 1, 4);
    put(b, 0x18, entry, 4);
    put(b, 0x1c, phoff, 4);
    put(b, 0x28, 52, 2);
    put(b, 0x2a, 32, 2);
    put(b, 0x2c, static_cast<uint32_t>(segments.size()), 2);
    for (size_t i = 0; i < segments.size(); i++) {
        // With phoff 52, the second segment's entry starts at 84.
        size_t at = phoff + i * 32;
        const SyntheticSegment& s = segments[i];
        for (int j = 0; j < 32; j++)
            b[at + j] = 0;
        put(b, at, s.type, 4);
        put(b, at + 4, s.offset, 4);
        put(b, at + 8, s.vaddr, 4);
        put(b, at + 12, s.vaddr, 4);
        put(b, at + 16, s.filesz, 4);
        put(b, at + 20, s.memsz, 4);
        put(b, at + 24, s.flags, 4);
        put(b, at + 28, 0x1000, 4);
    }
    return b;
}

std::string SyntheticElf::write(const char* tag) const
{
    std::string path = std::string("/tmp/heliart-synthetic-") + tag + "-" +
                       std::to_string(getpid());
    writeWholeFile(path, build());
    return path;
}
