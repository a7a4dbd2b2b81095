// Lays out the initial subject stack in subject memory.
#include "fuse/Slinux/ElfStackBuilder.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/AuxvEntry.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

// Computes where each part of the initial stack goes, then writes it through the subject memory
// accessors. plan does the arithmetic for both measure and buildStack, so the size asked for and
// the image written agree. buildStack checks the plan against lowestAddress before its first
// store, then writes platform text, random bytes, strings and pointer vectors, and leaves their
// addresses in the members and in these two globals. lowestAddress must therefore be set before
// the build.
uint32_t subjectArgumentAreaStart = 0;
uint32_t subjectArgumentAreaEnd = 0;

namespace {

constexpr uint32_t kAlign = 16;

const char* platformText(const AuxvEntry* auxv)
{
    for (const AuxvEntry* e = auxv; e != nullptr; e = e->next)
        if (e->type == ElfStackBuilder::kAtPlatform && e->value != 0)
            return reinterpret_cast<const char*>(e->value);
    return nullptr;
}

bool hasRandomEntry(const AuxvEntry* auxv)
{
    for (const AuxvEntry* e = auxv; e != nullptr; e = e->next)
        if (e->type == ElfStackBuilder::kAtRandom)
            return true;
    return false;
}

uint64_t stringBytes(int count, char** strings)
{
    uint64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += strlen(strings[i]) + 1;
    return total;
}

// The C library seeds its stack protector and pointer guard from these bytes.
void fillRandom(uint8_t* bytes, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = getrandom(bytes + got, size - got, 0);
        // An error or an interrupted call ends this loop too; the bytes already obtained are kept
        // and the device read below fills the rest.
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got == size)
        return;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (got < size) {
            ssize_t n = read(fd, bytes + got, size - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        close(fd);
    }
    if (got < size)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "ElfStackBuilder: no random bytes for AT_RANDOM\n");
}

// Where everything goes, from stackTop down.
struct StackPlan {
    uint32_t platform;
    // Comes out as 0 when the list has no kAtRandom entry.
    uint32_t random;
    uint32_t stringBase;
    uint32_t esp;
    uint64_t bottom; // may lie below 0 in a plan that does not fit: kept 64-bit, offset by 4 GB
};

StackPlan plan(uint64_t stackTop, int argc, char** argv, int envc, char** envp,
               const AuxvEntry* auxv)
{
    // Offset by 4 GB so that an image larger than the space below stackTop stays measurable.
    const uint64_t offset = 1ull << 32;
    uint64_t top = stackTop + offset;
    const char* platform = platformText(auxv);
    uint64_t platformLength = platform != nullptr ? strlen(platform) + 1 : 0;
    // Rounding down to 16 here also aligns the random block, which is 16 bytes long and sits
    // directly below.
    uint64_t platformAt = (top - platformLength) & ~uint64_t(kAlign - 1);
    uint64_t p = platformAt;
    uint64_t randomAt = 0;
    if (hasRandomEntry(auxv)) {
        p -= ElfStackBuilder::kRandomBytes;
        randomAt = p;
    }
    p -= stringBytes(argc, argv) + stringBytes(envc, envp);
    uint64_t stringBase = p & ~uint64_t(kAlign - 1);
    uint64_t entries = 0;
    for (const AuxvEntry* e = auxv; e != nullptr; e = e->next)
        ++entries;
    // Room for 8 bytes per auxv pair, argc with the argv pointers and their null (argc + 2 words),
    // and the envp pointers with their null (envc + 1 words). Rounding down leaves any padding
    // between the vectors and the strings, so ESP itself is a multiple of 16.
    uint64_t espAt = (stringBase - 8 * entries - 4 * (uint64_t(argc) + 2) - 4 * (uint64_t(envc) + 1)) &
                     ~uint64_t(kAlign - 1);
    StackPlan result;
    result.platform = uint32_t(platformAt - offset);
    result.random = uint32_t(randomAt - offset);
    result.stringBase = uint32_t(stringBase - offset);
    result.esp = uint32_t(espAt - offset);
    result.bottom = espAt;
    return result;
}

} // namespace

uint64_t ElfStackBuilder::measure(int argc, char** argv, int envc, char** envp,
                                  const AuxvEntry* auxv)
{
    // Any top that is a multiple of 16 gives the same size. With argv {"a"}, no environment and
    // one auxv pair without platform or random data, the strings start at 0xbffdfff0, the 24 bytes
    // of vectors round down to 0xbffdffd0, and the result is 48.
    const uint64_t top = 0xbffe0000;
    StackPlan p = plan(top, argc, argv, envc, envp, auxv);
    return top + (1ull << 32) - p.bottom;
}

uint32_t ElfStackBuilder::build(uint32_t stackTop, int argc, char** argv, int envc, char** envp,
                                AuxvEntry* auxv, bool subjectStackIs32Bit)
{
    if (!subjectStackIs32Bit) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "ElfStackBuilder: 32-bit subject with 64-bit stack!");
        return 0;
    }
    return buildStack(stackTop, argc, argv, envc, envp, auxv);
}

uint32_t ElfStackBuilder::buildStack(uint32_t stackTop, int argc, char** argvIn, int envc,
                                     char** envpIn, AuxvEntry* auxvList)
{
    StackPlan layout = plan(stackTop, argc, argvIn, envc, envpIn, auxvList);
    // Never write outside the mapped stack: the caller reports a start that does not fit.
    if (layout.bottom < (1ull << 32) + lowestAddress)
        return 0;

    const char* platform = platformText(auxvList);
    platformAddress = layout.platform;
    if (platform != nullptr) {
        uint32_t cursor = platformAddress;
        writeString(&cursor, platform);
    }
    if (hasRandomEntry(auxvList)) {
        randomAddress = layout.random;
        uint8_t bytes[kRandomBytes];
        fillRandom(bytes, sizeof bytes);
        for (uint32_t i = 0; i < kRandomBytes; ++i)
            storeSubjectU8(randomAddress + i, bytes[i]);
    }

    subjectArgumentAreaStart = layout.stringBase;
    uint32_t cursor = layout.stringBase;
    uint32_t esp = layout.esp;
    uint32_t pointers = esp;
    writeU32(&pointers, uint32_t(argc));
    // argc has just been written, so this is ESP + 4.
    argv = pointers;
    for (int i = 0; i < argc; ++i) {
        uint32_t at = cursor;
        writeString(&cursor, argvIn[i]);
        writeU32(&pointers, at);
    }
    // The cursor is one past the last NUL. For "ab" and "c" starting at S it stands at S + 5, so
    // the end is S + 4. This must be taken before the environment strings move the cursor on.
    subjectArgumentAreaEnd = cursor - 1;
    writeU32(&pointers, 0);
    envp = pointers;
    for (int i = 0; i < envc; ++i) {
        uint32_t at = cursor;
        writeString(&cursor, envpIn[i]);
        writeU32(&pointers, at);
    }
    writeU32(&pointers, 0);
    auxv = pointers;
    // Changes the caller's list: the platform's host pointer becomes a subject address, so measure
    // and plan must not be given this list afterwards. Only pairs in the list are written, so it
    // has to bring its own closing kAtNull pair.
    for (AuxvEntry* e = auxvList; e != nullptr; e = e->next) {
        if (e->type == kAtPlatform)
            e->value = platformAddress;
        else if (e->type == kAtRandom)
            e->value = randomAddress;
        writeAuxvPair32(&pointers, e->type, e->value);
    }
    return esp;
}

void ElfStackBuilder::writeString(uint32_t* cursor, const char* text)
{
    size_t length = strlen(text);
    // The bound includes the terminating NUL, matching the + 1 that stringBytes counts for each
    // string.
    for (size_t i = 0; i <= length; ++i)
        storeSubjectU8(*cursor + uint32_t(i), uint8_t(text[i]));
    *cursor += uint32_t(length + 1);
}

uint8_t ElfStackBuilder::readByte(uint32_t* cursor)
{
    uint8_t value = loadSubjectU8(*cursor);
    *cursor += 1;
    return value;
}

uint32_t ElfStackBuilder::readU32(uint32_t* cursor)
{
    uint32_t value = loadSubjectU32(*cursor);
    *cursor += 4;
    return value;
}

void ElfStackBuilder::writeU32(uint32_t* cursor, uint32_t value)
{
    storeSubjectU32(*cursor, value);
    *cursor += 4;
}

// The 32-bit accessors split at a page end themselves; low word first.
uint64_t ElfStackBuilder::readU64(uint32_t* cursor)
{
    // Two separate statements fix the order of the reads; inside one expression the compiler could
    // advance the cursor for either half first.
    uint64_t low = readU32(cursor);
    uint64_t high = readU32(cursor);
    return low | high << 32;
}

void ElfStackBuilder::writeU64(uint32_t* cursor, uint64_t value)
{
    writeU32(cursor, uint32_t(value));
    writeU32(cursor, uint32_t(value >> 32));
}

void ElfStackBuilder::writeAuxvPair32(uint32_t* cursor, uint32_t type, uint64_t value)
{
    writeU32(cursor, type);
    // Keeps the low 32 bits of the value, the width of an i386 auxv field.
    writeU32(cursor, uint32_t(value));
}

void ElfStackBuilder::writeAuxvPair64(uint32_t* cursor, uint32_t type, uint64_t value)
{
    writeU32(cursor, type);
    // The zero is the high half of a 64-bit type field, making the pair 16 bytes long.
    writeU32(cursor, 0);
    writeU64(cursor, value);
}

void ElfStackBuilder::dumpStack(uint32_t from, uint32_t to)
{
    printf("Subject stack dump %p - %p\n", reinterpret_cast<void*>(uint64_t(from)),
           reinterpret_cast<void*>(uint64_t(to)));
    for (uint32_t line = from; line < to; line += 16) {
        printf("%p:  ", reinterpret_cast<void*>(uint64_t(line)));
        char text[17];
        for (uint32_t word = 0; word < 4; ++word) {
            uint32_t at = line + 4 * word;
            // A word that would cross the end is replaced by 12 blanks, the width of a printed
            // word, so the text column stays in line.
            if (at + 4 <= to)
                printf("0x%08x  ", loadSubjectU32(at));
            else
                printf("            ");
        }
        uint32_t i = 0;
        for (; i < 16 && line + i < to; ++i) {
            uint8_t c = loadSubjectU8(line + i);
            text[i] = (c >= 0x20 && c < 0x7f) ? char(c) : '.';
        }
        text[i] = '\0';
        printf("\"%s\"\n", text);
    }
}

uint32_t ElfStackBuilder::findStringAreaEnd(uint32_t esp)
{
    uint32_t cursor = esp;
    uint32_t argc = readU32(&cursor);
    uint32_t largest = 0;
    for (uint32_t i = 0; i < argc; ++i) {
        uint32_t p = readU32(&cursor);
        largest = p > largest ? p : largest;
    }
    // Steps over the null that ends argv, so that the loop below starts at the first envp pointer.
    readU32(&cursor);
    for (uint32_t p = readU32(&cursor); p != 0; p = readU32(&cursor))
        largest = p > largest ? p : largest;
    if (largest == 0)
        return 0;
    // buildStack lays the strings out upwards, so the highest pointer belongs to the last string.
    // readByte also steps past the NUL: a last string "c" at address A gives A + 2.
    while (readByte(&largest) != 0) {
    }
    return largest;
}
