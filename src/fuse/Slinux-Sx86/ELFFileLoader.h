// Maps one x86 ELF file (the subject program or its dynamic loader) into the subject address
// space and reports what the initial stack and registers need.
#ifndef HELIART_FUSE_SLINUX_SX86_ELFFILELOADER_H
#define HELIART_FUSE_SLINUX_SX86_ELFFILELOADER_H

#include "fuse/Slinux-Sx86/ELFPeeker.h"
#include "fuse/Slinux-Sx86/ElfSegment.h"
#include "fuse/Slinux-Sx86/SegmentPlacement.h"

#include <stdint.h>

class ThreadContext;

class ELFFileLoader {
public:
    // Where a placed image goes when it has no preference: top-down below this address.
    static constexpr uint64_t kPlacementCeiling = 0xbf000000u;

    // Set-up: page mask from getpagesize(), everything else empty. The interpreter root is
    // copied (null for none).
    explicit ELFFileLoader(uint32_t preferredBase, const char* interpreterRoot = nullptr);
    ~ELFFileLoader();
    ELFFileLoader(const ELFFileLoader&) = delete;
    ELFFileLoader& operator=(const ELFFileLoader&) = delete;

    // False when the image cannot be built; startFault then names the signal that ends the
    // process as the x86 kernel ends it when it finds the fault after the caller's image is
    // gone (0 for a file that could not be read at all).
    bool loadFromPath(const char* path);
    // The descriptor is left open for its owner.
    bool loadFromDescriptor(int fd);

    uint32_t getProgramHeaderAddress() const { return programHeaderAddress; }
    int32_t getProgramHeaderCount() const { return static_cast<int32_t>(programHeaderCount); }
    uint32_t getLoadBase() const { return loadBase; }
    ElfSegment* getSegmentList() const { return segments; }

    // The host page size - 1; the user may set a larger page than the host's.
    uint64_t pageMask;
    uint32_t entry;
    uint32_t imageEnd;
    uint32_t loadBase;
    uint32_t programHeaderAddress;
    uint32_t programHeaderCount;
    uint32_t programHeaderEntrySize;
    uint32_t machine;
    uint32_t fileType;
    uint32_t programHeaderOffset;
    uint32_t preferredBase;
    uint8_t byteSwap;
    uint32_t architecture;
    uint8_t is32;
    ElfSegment* segments;
    int32_t descriptor;
    char* interpreterPath;
    char* interpreterRoot;
    ELFPeeker peeker;
    // The file is loaded as a program's interpreter, with the kernel's rules for one.
    bool interpreterRules;
    int startFault;
    // The stack the x86 kernel gives the program: executable when PT_GNU_STACK asks for it,
    // and when there is none (an i386 program without it reads as executable).
    bool executableStack = true;
    // Whether the file has a PT_GNU_STACK header: an i386 program without one runs with
    // READ_IMPLIES_EXEC.
    bool hasStackHeader = false;

private:
    friend struct EFL;

    bool acceptPeekedFile();
    // The kernel's verdict on building the image of the named file or descriptor.
    bool imageBuilds(const char* path, int fd);
    bool loadFile(const char* path, int fd);
    bool readSegments(const uint8_t* file, uint64_t fileSize);
    uint32_t loadSegments(const char* path);
    void checkSegmentOrder();
    void addPhdrSegment();
    int64_t mapSegments(ThreadContext* thread);
    // The lowest address and the end of all segments' memory (a list that is not empty).
    void segmentExtent(uint64_t* low, uint64_t* high) const;
    void mapAllSegments(const char* path);
    void noteProgramHeaderAddress(const ElfSegment& segment, uint64_t start, uint64_t memoryEnd,
                                  uint64_t mappedSize);
    void announceCode(ThreadContext* thread, uint64_t pageStart, uint64_t memoryEnd,
                      const ElfSegment& segment);
    void clearBssTail(uint64_t fileEnd, const SegmentPlacement& placement);

    // The segment mappers, chosen by the host-page offsets of the address and file offset.
    void mapSimpleSegment(ThreadContext* thread, const SegmentPlacement& p, const char* path);
    void mapUnalignedSegmentSameOffsets(ThreadContext* thread, const SegmentPlacement& p,
                                        const char* path);
    void mapOffsetUnalignedSegment(ThreadContext* thread, const SegmentPlacement& p,
                                   const char* path);
    void mapUnalignedSegment(ThreadContext* thread, const SegmentPlacement& p, const char* path);
    // File-backed mapping at the page start plus its anonymous extension (simple and
    // same-offsets mappers differ only in their messages).
    void mapFileBackedSegment(ThreadContext* thread, const SegmentPlacement& p, const char* path,
                              bool simple);
    void recordFileArea(uint32_t start, uint64_t length, const SegmentPlacement& p,
                        uint64_t fileOffset, const char* path);
    // Gives [start, start + length) the protection through the region list under both locks.
    int changeProtection(ThreadContext* thread, uint64_t start, uint64_t length, bool readable,
                         bool writable, bool executable);
    void reportUnsupportedFlags(const ElfSegment& segment);
    void appendSegment(const ElfSegment& segment);
};

// The mapper for a segment whose address and file offset are off the host page by different
// amounts: the contents are copied into anonymous memory.
struct EFL {
    static void mapUnaligedSegmentDifferentOffsets(ELFFileLoader& loader, ThreadContext* thread,
                                                   const SegmentPlacement& p, const char* path);
};

// The calling thread's context: the thread manager's when there is one.
ThreadContext* loaderThreadContext();

#endif
