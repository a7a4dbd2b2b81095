// Lays an ELF model out and writes it: headers, program headers, section headers, contents and
// the section-name table last.
#include "fuse/Slinux-Sx86/ELFWriter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/common/PinnedHostPath.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr uint32_t kLoad = 1;       // PT_LOAD
constexpr uint32_t kNoBits = 8;     // SHT_NOBITS
constexpr uint32_t kStringTable = 3; // SHT_STRTAB
constexpr uint32_t kAllocated = 2;  // SHF_ALLOC
constexpr size_t kPiece = 4096;

const void* subjectPageAddress(uint64_t subjectAddress)
{
    // A subject page may live in another window than the first (memory mode 3).
    return reinterpret_cast<const void*>(
        uintptr_t(mappedHostAddress(SubjectAddress(subjectAddress))));
}

bool writeAt(int fd, const void* data, size_t size, uint64_t offset, int step)
{
    const ssize_t written = pwrite(fd, data, size, off_t(offset));
    if (written == ssize_t(size))
        return true;
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                     "pwrite(%d) failed %p vs %p (off: %p)\n", step,
                                     reinterpret_cast<void*>(size),
                                     reinterpret_cast<void*>(written),
                                     reinterpret_cast<void*>(uintptr_t(offset)));
    return false;
}

} // namespace

const void* (*ELFWriter::subjectHostAddress)(uint64_t) = subjectPageAddress;

void ELFWriter::put(uint8_t* at, uint64_t value, int bytes) const
{
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        at[i] = uint8_t(value >> shift);
    }
}

uint8_t* ELFWriter::putWord(uint8_t* at, uint64_t value) const
{
    const int bytes = is64Bit ? 8 : 4;
    put(at, value, bytes);
    return at + bytes;
}

void ELFWriter::derive(ELFSegment& segment) const
{
    if (segment.derived)
        return;
    bool anyAllocated = false, anyData = false;
    uint64_t lowest = 0, dataEnd = 0, memoryEnd = 0;
    for (const ELFSection& s : segment.sections)
        if ((s.flags & kAllocated) != 0 && (!anyAllocated || s.address < lowest)) {
            lowest = s.address;
            anyAllocated = true;
        }
    for (const ELFSection& s : segment.sections) {
        const uint64_t end = s.address + s.size;
        if (s.type != kNoBits && (!anyData || end > dataEnd)) {
            dataEnd = end;
            anyData = true;
        }
        if ((s.flags & kAllocated) != 0 && end > memoryEnd)
            memoryEnd = end;
    }
    segment.virtualAddress = segment.physicalAddress = lowest;
    segment.fileSize = anyData && dataEnd > lowest ? dataEnd - lowest : 0;
    segment.memorySize = anyAllocated ? memoryEnd - lowest : 0;
    segment.derived = true;
}

size_t ELFWriter::buildElfHeader(uint8_t* out) const
{
    memset(out, 0, headerSize());
    const uint8_t ident[8] = {0x7f, 'E', 'L', 'F', uint8_t(is64Bit ? 2 : 1),
                              uint8_t(bigEndian ? 2 : 1), 1, osAbi};
    memcpy(out, ident, sizeof ident);
    size_t sections = 2;
    for (const ELFSegment& segment : segments)
        sections += segment.sections.size();
    const uint64_t phoff = headerSize();
    const uint64_t shoff = phoff + segments.size() * programHeaderSize();
    uint8_t* p = out + 16;
    put(p, type, 2);
    put(p + 2, machine, 2);
    put(p + 4, version, 4);
    p = putWord(p + 8, entry);
    p = putWord(p, phoff);
    p = putWord(p, shoff);
    put(p, flags, 4);
    put(p + 4, headerSize(), 2);
    put(p + 6, programHeaderSize(), 2);
    put(p + 8, segments.size(), 2);
    put(p + 10, sectionHeaderSize(), 2);
    put(p + 12, sections, 2);
    put(p + 14, sections - 1, 2); // the name table's header is the last one
    return headerSize();
}

size_t ELFWriter::buildProgramHeader(uint8_t* out, const ELFSegment& segment) const
{
    memset(out, 0, programHeaderSize());
    put(out, segment.type, 4);
    if (is64Bit) {
        put(out + 4, segment.flags, 4);
        uint8_t* p = putWord(out + 8, segment.fileOffset);
        p = putWord(p, segment.virtualAddress);
        p = putWord(p, segment.physicalAddress);
        p = putWord(p, segment.fileSize);
        putWord(p, segment.memorySize); // p_align stays 0
    } else {
        uint8_t* p = putWord(out + 4, segment.fileOffset);
        p = putWord(p, segment.virtualAddress);
        p = putWord(p, segment.physicalAddress);
        p = putWord(p, segment.fileSize);
        p = putWord(p, segment.memorySize);
        put(p, segment.flags, 4); // p_align stays 0
    }
    return programHeaderSize();
}

size_t ELFWriter::buildSectionHeader(uint8_t* out, const ELFSection& section) const
{
    memset(out, 0, sectionHeaderSize());
    put(out, section.nameOffset, 4);
    put(out + 4, section.type, 4);
    uint8_t* p = putWord(out + 8, section.flags);
    p = putWord(p, section.address);
    p = putWord(p, section.fileOffset);
    p = putWord(p, section.size);
    // sh_link, sh_info and sh_addralign stay 0.
    putWord(p + 8 + (is64Bit ? 8 : 4), section.entrySize);
    return sectionHeaderSize();
}

bool ELFWriter::writeContents(int fd, const ELFSection& section) const
{
    if (!section.subjectMemory) {
        const void* from = section.data != nullptr
                               ? section.data
                               : reinterpret_cast<const void*>(uintptr_t(section.address));
        return writeAt(fd, from, section.size, section.fileOffset, 2);
    }
    static const uint8_t zeros[kPiece] = {};
    for (uint64_t done = 0; done < section.size;) {
        const size_t piece = size_t(section.size - done < kPiece ? section.size - done : kPiece);
        const void* from = subjectHostAddress(section.address + done);
        // The kernel copies from the subject page itself: a page it cannot read (a file mapping
        // past its file's end) answers EFAULT instead of faulting, and is left as a hole of zeros.
        ssize_t written = pwrite(fd, from, piece, off_t(section.fileOffset + done));
        if (written < 0 && errno == EFAULT)
            written = pwrite(fd, zeros, piece, off_t(section.fileOffset + done));
        if (written != ssize_t(piece)) {
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "write(%d) failed %p vs %p\n", 3,
                                             reinterpret_cast<void*>(piece),
                                             reinterpret_cast<void*>(written));
            return false;
        }
        done += piece;
    }
    return true;
}

int ELFWriter::writeOut(const char* path, mode_t mode)
{
    // A core is written as the kernel writes one: never through a link planted at its name,
    // never into a file that was there before. The name is removed and made in its directory
    // held by a descriptor: a directory of the path that became a link since the name was
    // made must not lead the host out of the world.
    PinnedHostPath pin(path, PinnedHostPath::KEEP_LAST);
    if (pin.error() != 0)
        return NOT_CREATED;
    if (unlink(pin.path()) != 0 && errno != ENOENT)
        return NOT_CREATED;
    const int fd =
        open(pin.path(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return NOT_CREATED;
    size_t sectionTotal = 0;
    for (const ELFSegment& segment : segments)
        sectionTotal += segment.sections.size();
    const uint64_t firstData = headerSize() + segments.size() * programHeaderSize() +
                               (sectionTotal + 2) * sectionHeaderSize();
    std::vector<uint8_t> headers(size_t(firstData), 0);
    uint8_t* p = headers.data() + buildElfHeader(headers.data());

    const uint64_t page = uint64_t(pageSize);
    uint64_t running = firstData;
    int written = 0;
    for (ELFSegment& segment : segments) {
        derive(segment);
        uint64_t offset = running;
        uint64_t gap = 0;
        // A loaded segment lies at a file offset congruent to its address, as a reader maps it;
        // a realigned one is followed by a page of its own before the next segment.
        if (segment.type == kLoad && page != 0 && offset % page != segment.virtualAddress % page) {
            offset = (running & ~(page - 1)) + page + segment.virtualAddress % page;
            gap = page;
        }
        segment.fileOffset = offset;
        p += buildProgramHeader(p, segment);
        running = offset + gap + segment.fileSize;
        ++written;
    }
    if (written != segmentCount) {
        close(fd);
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "ELFWriter::writeOut: Inconsistent segment count, %d vs %d\n",
                                         written, segmentCount);
        return WRITE_FAILED;
    }
    p += sectionHeaderSize(); // the null header
    for (ELFSegment& segment : segments)
        for (ELFSection& section : segment.sections) {
            section.fileOffset = segment.fileOffset + (section.address - segment.virtualAddress);
            p += buildSectionHeader(p, section);
        }
    ELFSection table;
    table.nameOffset = namesNameOffset;
    table.type = kStringTable;
    table.fileOffset = running;
    table.size = uint64_t(namesSize);
    buildSectionHeader(p, table);

    bool good = writeAt(fd, headers.data(), headers.size(), 0, 1);
    for (const ELFSegment& segment : segments)
        for (const ELFSection& section : segment.sections)
            if (good && section.type != kNoBits && section.size != 0)
                good = writeContents(fd, section);
    if (good && namesSize > 0)
        good = writeAt(fd, names, size_t(namesSize), running, 4);
    close(fd);
    return good ? WRITTEN : WRITE_FAILED;
}
