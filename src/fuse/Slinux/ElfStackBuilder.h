// The initial subject stack as i386 Linux leaves it after execve: argc, argv, envp, the
// auxiliary vector, then the strings, the random bytes and the platform text below the root.
#ifndef HELIART_FUSE_SLINUX_ELFSTACKBUILDER_H
#define HELIART_FUSE_SLINUX_ELFSTACKBUILDER_H

#include <stddef.h>
#include <stdint.h>

struct AuxvEntry;

// The first byte of the first argument string and the NUL of the last one (/proc cmdline).
extern uint32_t subjectArgumentAreaStart;
extern uint32_t subjectArgumentAreaEnd;

class ElfStackBuilder {
public:
    static constexpr uint32_t kAtNull = 0;
    static constexpr uint32_t kAtPlatform = 15;
    static constexpr uint32_t kAtRandom = 25;
    static constexpr uint32_t kRandomBytes = 16;

    // Bytes the image takes below stackTop (alignment included), for the stack's mapping.
    static uint64_t measure(int argc, char** argv, int envc, char** envp, const AuxvEntry* auxv);

    // The initial ESP; 0 when the image would reach below `lowestAddress` (nothing is then
    // written). A 64-bit stack ends the process.
    uint32_t build(uint32_t stackTop, int argc, char** argv, int envc, char** envp,
                   AuxvEntry* auxv, bool subjectStackIs32Bit);
    uint32_t buildStack(uint32_t stackTop, int argc, char** argv, int envc, char** envp,
                        AuxvEntry* auxv);

    uint32_t lowestAddress = 0;
    // Results of the build.
    uint32_t argv = 0;
    uint32_t envp = 0;
    uint32_t auxv = 0;
    uint32_t platformAddress = 0;
    uint32_t randomAddress = 0;

    // Cursor operations: each advances the cursor past what it wrote or read.
    static void writeString(uint32_t* cursor, const char* text);
    static uint8_t readByte(uint32_t* cursor);
    static uint32_t readU32(uint32_t* cursor);
    static void writeU32(uint32_t* cursor, uint32_t value);
    static uint64_t readU64(uint32_t* cursor);
    static void writeU64(uint32_t* cursor, uint64_t value);
    static void writeAuxvPair32(uint32_t* cursor, uint32_t type, uint64_t value);
    static void writeAuxvPair64(uint32_t* cursor, uint32_t type, uint64_t value);

    // Diagnostics: prints the image between two addresses to standard output.
    static void dumpStack(uint32_t from, uint32_t to);
    // The end of the string area: past the string of the largest argv or envp pointer.
    static uint32_t findStringAreaEnd(uint32_t esp);
};

#endif
