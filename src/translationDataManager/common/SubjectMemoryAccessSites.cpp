// The accessors' loads and stores, each one instruction with its address recorded (with its
// kind) in a section of its own, so that the signal path knows them when they fault. They are
// routines of their own, never inlined: one address per instruction.
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"

namespace {

// One record of the section, matching the two 8-byte .quad values HELIART_SITE emits for each
// access. Field order and size must stay in step with that macro, since registerSubjectAccessSites
// walks the section as an array of this struct.
struct SubjectAccessSite {
    uint64_t address;
    uint64_t kind;
};

} // namespace

// The linker supplies these two symbols for a section whose name is a valid C identifier, so they
// must be renamed together with the section in HELIART_SITE. The stop symbol lies one past the
// last record.
extern "C" const SubjectAccessSite __start_heliart_subject_access_sites[];
extern "C" const SubjectAccessSite __stop_heliart_subject_access_sites[];

// Labels the access that follows (local label 0) and records it with its kind.
#define HELIART_SITE(kind)                                                                     \
    ".pushsection heliart_subject_access_sites,\"aw\"\n\t"                                     \
    ".balign 8\n\t"                                                                            \
    ".quad 0f\n\t"                                                                             \
    ".quad " #kind "\n\t"                                                                      \
    ".popsection\n"
// The kind is pasted into the assembly text, so it must be a number the assembler can read. The 0f
// in the record binds to the next 0: label, so the macro has to stand directly before the access
// it describes.
#define HELIART_MAPPED HELIART_SITE(0)
#define HELIART_FENCED HELIART_SITE(9)
#define HELIART_ACCESSOR __attribute__((noinline, noclone))

// Fenced: the address goes into r0 and the access takes it from there (RA 0, RB r0).
#define HELIART_FENCED_LOAD(type, name, insn)                                                  \
    HELIART_ACCESSOR type name(uint64_t host)                                                  \
    {                                                                                          \
        uint64_t value;                                                                        \
        __asm__ volatile("mr 0,%1\n" HELIART_FENCED "0:\t" insn " %0,0,0\n\tisync"             \
                         : "=r"(value)                                                         \
                         : "r"(host)                                                           \
                         : "r0", "memory");                                                    \
        return static_cast<type>(value);                                                       \
    }
// r0 is on the clobber list, so the compiler keeps the value out of it and the address copy cannot
// destroy what is to be stored. The lwsync keeps earlier loads and stores ahead of this store; it
// stands before the label, so the recorded address is still the store's own.
#define HELIART_FENCED_STORE(type, name, insn)                                                 \
    HELIART_ACCESSOR void name(uint64_t host, type value)                                      \
    {                                                                                          \
        __asm__ volatile("mr 0,%1\n\tlwsync\n" HELIART_FENCED "0:\t" insn " %0,0,0"            \
                         :                                                                     \
                         : "r"(uint64_t(value)), "r"(host)                                     \
                         : "r0", "memory");                                                    \
    }
// The address stays in whatever register the compiler picks. Even r0 would do, because only the RA
// position reads 0 as the constant zero; RB takes the register's contents.
#define HELIART_MAPPED_LOAD(type, name, insn)                                                  \
    HELIART_ACCESSOR type name(uint64_t host)                                                  \
    {                                                                                          \
        uint64_t value;                                                                        \
        __asm__ volatile(HELIART_MAPPED "0:\t" insn " %0,0,%1"                                 \
                         : "=r"(value)                                                         \
                         : "r"(host)                                                           \
                         : "memory");                                                          \
        return static_cast<type>(value);                                                       \
    }
// There is no barrier instruction here; the memory clobber restrains only the compiler.
#define HELIART_MAPPED_STORE(type, name, insn)                                                 \
    HELIART_ACCESSOR void name(uint64_t host, type value)                                      \
    {                                                                                          \
        __asm__ volatile(HELIART_MAPPED "0:\t" insn " %0,0,%1"                                 \
                         :                                                                     \
                         : "r"(uint64_t(value)), "r"(host)                                     \
                         : "memory");                                                          \
    }

// The byte-reversing instructions (lhbrx, lwbrx, sthbrx, stwbrx) give little-endian values on a
// big-endian host: bytes 34 12 load as 0x1234. The plain forms keep host order, so the same bytes
// load as 0x3412 and any swap is left to the caller.
HELIART_FENCED_LOAD(uint8_t, loadSubjectLE8, "lbzx")
HELIART_FENCED_LOAD(uint16_t, loadSubjectLE16, "lhbrx")
HELIART_FENCED_LOAD(uint32_t, loadSubjectLE32, "lwbrx")
HELIART_FENCED_LOAD(uint64_t, loadFenced64, "ldx")
HELIART_FENCED_LOAD(uint16_t, loadFenced16, "lhzx")
HELIART_FENCED_LOAD(uint32_t, loadFenced32, "lwzx")
HELIART_FENCED_STORE(uint8_t, storeSubjectLE8, "stbx")
HELIART_FENCED_STORE(uint16_t, storeSubjectLE16, "sthbrx")
HELIART_FENCED_STORE(uint32_t, storeSubjectLE32, "stwbrx")
HELIART_FENCED_STORE(uint64_t, storeFenced64, "stdx")
HELIART_FENCED_STORE(uint16_t, storeFenced16, "sthx")
HELIART_FENCED_STORE(uint32_t, storeFenced32, "stwx")

HELIART_MAPPED_LOAD(uint8_t, loadMappedAt8, "lbzx")
HELIART_MAPPED_LOAD(uint16_t, loadMappedAtLE16, "lhbrx")
HELIART_MAPPED_LOAD(uint32_t, loadMappedAtLE32, "lwbrx")
HELIART_MAPPED_STORE(uint8_t, storeMappedAt8, "stbx")
HELIART_MAPPED_STORE(uint16_t, storeMappedAtLE16, "sthbrx")
HELIART_MAPPED_STORE(uint32_t, storeMappedAtLE32, "stwbrx")
HELIART_MAPPED_STORE(uint64_t, storeMappedAt64, "stdx")

// The aligned word stored back as it is, indivisibly: the reservation and the conditional store
// are both fault sites, so a page the subject may not write faults here with nothing changed.
HELIART_ACCESSOR void touchMappedWordAt(uint64_t host)
{
    uint32_t word;
    // Each 0f binds to the nearest 0: after it, so reusing the label yields two separate records.
    // When the reservation is lost stwcx. writes nothing and the loop reloads, so another thread's
    // store is not overwritten with a stale word. The early clobber keeps word out of the host
    // register, which is read again after the load.
    __asm__ volatile("1:\n" HELIART_MAPPED "0:\tlwarx %0,0,%1\n" HELIART_MAPPED "0:\tstwcx. %0,0,%1\n\t"
                     "bne- 1b"
                     : "=&r"(word)
                     : "r"(host)
                     : "cr0", "memory");
}

HELIART_ACCESSOR void touchFencedWordAt(uint64_t host)
{
    uint32_t word;
    // r0 is set once, ahead of label 1, and holds the address through all retries.
    __asm__ volatile("mr 0,%1\n1:\n" HELIART_FENCED "0:\tlwarx %0,0,0\n" HELIART_FENCED "0:\tstwcx. %0,0,0\n\t"
                     "bne- 1b"
                     : "=&r"(word)
                     : "r"(host)
                     : "r0", "cr0", "memory");
}

// Compares and stores in memory byte order and swaps only the result back. The previous value goes
// to *oldValue whether or not the exchange took place. ldarx and stdcx. need a host address that
// is a multiple of 8.
bool compareExchangeMappedLE64(SubjectAddress address, uint64_t expected, uint64_t newValue,
                               uint64_t* oldValue)
{
    const uint64_t host = mappedHostAddress(address);
    // An expected value of 1 is compared as 0x0100000000000000, which is how a big-endian register
    // holds its little-endian bytes.
    const uint64_t expectedStored = __builtin_bswap64(expected);
    const uint64_t newStored = __builtin_bswap64(newValue);
    uint64_t loaded;
    // Holds the loaded word first and is replaced by newStored only on a match. Both outputs are
    // early-clobbered because a retry reads the inputs again after they were written.
    uint64_t toStore;
    // The unequal case stores the loaded word back unchanged, so the destination is always
    // written, as on x86. Both the reservation and the conditional store are fault sites.
    __asm__ volatile(
        "sync\n"
        "1:\n" HELIART_MAPPED "0:\tldarx %0,0,%2\n\t"
        "cmpd %0,%3\n\t"
        "mr %1,%0\n\t"
        "bne 2f\n\t"
        "mr %1,%4\n"
        "2:\n" HELIART_MAPPED "0:\tstdcx. %1,0,%2\n\t"
        "bne- 1b\n\t"
        "sync"
        : "=&r"(loaded), "=&r"(toStore)
        : "r"(host), "r"(expectedStored), "r"(newStored)
        : "cr0", "memory");
    *oldValue = __builtin_bswap64(loaded);
    return *oldValue == expected;
}

bool registerSubjectAccessSites()
{
    bool ok = true;
    // The call stands left of &&, so later sites are still registered after one has been refused,
    // and the result is true only if every add succeeded.
    for (const SubjectAccessSite* site = __start_heliart_subject_access_sites;
         site != __stop_heliart_subject_access_sites; ++site)
        ok = KnownFaultSiteTable::add(site->address, uint32_t(site->kind)) && ok;
    return ok;
}
