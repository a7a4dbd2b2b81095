// Subject memory as the interpreter reaches it: little-endian accesses at the host address of
// a subject address, each recorded so that the fault hook can promote the pages of a faulting
// access. Only the checks the tag asks for (alignment, FS and GS limits) are made here; an
// access the subject may not make faults on the host.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/InterpreterFaultSites.h"

#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

namespace {

// Mode 3 keeps pages in ranges above the first 4 GB; every other mode maps subject addresses
// one to one.
uint64_t hostAddressOf(uint32_t address)
{
    if (memoryConsistencyMode == 3)
        return mappedHostAddress(address);
    return address;
}

#define DATA_SITE HELIART_INTERPRETER_DATA_SITE
#define CODE_SITE HELIART_INTERPRETER_CODE_SITE

template <bool Code>
inline uint8_t load8(uint64_t host)
{
    uint32_t v;
    if (Code)
        __asm__ volatile(CODE_SITE "lbz %0,0(%1)" : "=r"(v) : "b"(host) : "memory");
    else
        __asm__ volatile(DATA_SITE "lbz %0,0(%1)" : "=r"(v) : "b"(host) : "memory");
    return uint8_t(v);
}

template <bool Code>
inline uint16_t load16(uint64_t host)
{
    uint32_t v;
    if (Code)
        __asm__ volatile(CODE_SITE "lhbrx %0,0,%1" : "=r"(v) : "r"(host) : "memory");
    else
        __asm__ volatile(DATA_SITE "lhbrx %0,0,%1" : "=r"(v) : "r"(host) : "memory");
    return uint16_t(v);
}

template <bool Code>
inline uint32_t load32(uint64_t host)
{
    uint32_t v;
    if (Code)
        __asm__ volatile(CODE_SITE "lwbrx %0,0,%1" : "=r"(v) : "r"(host) : "memory");
    else
        __asm__ volatile(DATA_SITE "lwbrx %0,0,%1" : "=r"(v) : "r"(host) : "memory");
    return v;
}

// Two byte-reversed halves, the one at the lower address low. The lower one is read first: a
// fault on the higher one alone must name the higher address, one on both the lower, as x86's.
template <bool Code>
inline uint64_t load64(uint64_t host)
{
    const uint64_t low = load32<Code>(host);
    return (uint64_t(load32<Code>(host + 4)) << 32) | low;
}

inline void store8(uint64_t host, uint8_t v)
{
    __asm__ volatile(DATA_SITE "stb %0,0(%1)" ::"r"(uint32_t(v)), "b"(host) : "memory");
}

inline void store16(uint64_t host, uint16_t v)
{
    __asm__ volatile(DATA_SITE "sthbrx %0,0,%1" ::"r"(uint32_t(v)), "r"(host) : "memory");
}

inline void store32(uint64_t host, uint32_t v)
{
    __asm__ volatile(DATA_SITE "stwbrx %0,0,%1" ::"r"(v), "r"(host) : "memory");
}

inline void store64(uint64_t host, uint64_t v)
{
    store32(host, uint32_t(v));
    store32(host + 4, uint32_t(v >> 32));
}

} // namespace

// An access that fails the checks the tag asks for raises its fault here and does not return.
#define CHECK(size, write)                                                                     \
    if (accessChecked())                                                                       \
    checkAccess(address, (size), (write))

#define RECORD(size)                                                                           \
    uint64_t host = hostAddressOf(address);                                                    \
    lastAccessAddress = address;                                                               \
    lastAccessSize = (size)

__attribute__((noinline)) uint8_t X86Interpreter::readSubjectU8(uint32_t address)
{
    RECORD(1);
    CHECK(1, false);
    orderAfterSubjectLoad();
    return load8<false>(host);
}

__attribute__((noinline)) uint16_t X86Interpreter::readSubjectU16(uint32_t address)
{
    RECORD(2);
    CHECK(2, false);
    orderAfterSubjectLoad();
    return load16<false>(host);
}

__attribute__((noinline)) uint32_t X86Interpreter::readSubjectU32(uint32_t address)
{
    RECORD(4);
    CHECK(4, false);
    orderAfterSubjectLoad();
    return load32<false>(host);
}

__attribute__((noinline)) uint64_t X86Interpreter::readSubjectU64(uint32_t address)
{
    RECORD(8);
    CHECK(8, false);
    orderAfterSubjectLoad();
    return load64<false>(host);
}

__attribute__((noinline)) int16_t X86Interpreter::readSubjectS16(uint32_t address)
{
    RECORD(2);
    CHECK(2, false);
    orderAfterSubjectLoad();
    return int16_t(load16<false>(host));
}

__attribute__((noinline)) int32_t X86Interpreter::readSubjectS32(uint32_t address)
{
    RECORD(4);
    CHECK(4, false);
    orderAfterSubjectLoad();
    return int32_t(load32<false>(host));
}

__attribute__((noinline)) void X86Interpreter::writeSubjectU8(uint32_t address, uint8_t value)
{
    RECORD(1);
    CHECK(1, true);
    orderBeforeSubjectStore();
    store8(host, value);
}

__attribute__((noinline)) void X86Interpreter::writeSubjectU16(uint32_t address, uint16_t value)
{
    RECORD(2);
    CHECK(2, true);
    orderBeforeSubjectStore();
    store16(host, value);
}

__attribute__((noinline)) void X86Interpreter::writeSubjectU32(uint32_t address, uint32_t value)
{
    RECORD(4);
    CHECK(4, true);
    orderBeforeSubjectStore();
    store32(host, value);
}

__attribute__((noinline)) void X86Interpreter::writeSubjectU64(uint32_t address, uint64_t value)
{
    RECORD(8);
    CHECK(8, true);
    orderBeforeSubjectStore();
    store64(host, value);
}

// The fast path's accesses: it runs in memory-consistency mode 0 (a subject address is its host
// address) with no checked segment or alignment, so an access is its record and the load or
// store alone. Few and out of line: each is a site of the known-fault-site table.
__attribute__((noinline)) uint8_t X86Interpreter::fastReadSubjectU8(uint32_t address)
{
    lastAccessAddress = address;
    lastAccessSize = 1;
    return load8<false>(address);
}

__attribute__((noinline)) uint16_t X86Interpreter::fastReadSubjectU16(uint32_t address)
{
    lastAccessAddress = address;
    lastAccessSize = 2;
    return load16<false>(address);
}

__attribute__((noinline)) uint32_t X86Interpreter::fastReadSubjectU32(uint32_t address)
{
    lastAccessAddress = address;
    lastAccessSize = 4;
    return load32<false>(address);
}

__attribute__((noinline)) void X86Interpreter::fastWriteSubjectU8(uint32_t address, uint8_t value)
{
    lastAccessAddress = address;
    lastAccessSize = 1;
    store8(address, value);
}

__attribute__((noinline)) void X86Interpreter::fastWriteSubjectU32(uint32_t address, uint32_t value)
{
    lastAccessAddress = address;
    lastAccessSize = 4;
    store32(address, value);
}

void X86Interpreter::readSubjectBytes10(uint32_t address, uint8_t out[10])
{
    CHECK(10, false);
    for (uint32_t i = 0; i < 10; ++i)
        out[i] = readSubjectU8(address + i);
}

void X86Interpreter::writeSubjectBytes10(uint32_t address, const uint8_t in[10])
{
    CHECK(10, true);
    for (uint32_t i = 0; i < 10; ++i)
        writeSubjectU8(address + i, in[i]);
}

__attribute__((noinline)) uint8_t X86Interpreter::readCodeU8(uint32_t address)
{
    RECORD(1);
    orderAfterSubjectLoad();
    return load8<true>(host);
}

__attribute__((noinline)) uint16_t X86Interpreter::readCodeU16(uint32_t address)
{
    RECORD(2);
    orderAfterSubjectLoad();
    return load16<true>(host);
}

__attribute__((noinline)) uint32_t X86Interpreter::readCodeU32(uint32_t address)
{
    RECORD(4);
    orderAfterSubjectLoad();
    return load32<true>(host);
}

__attribute__((noinline)) uint64_t X86Interpreter::readCodeU64(uint32_t address)
{
    RECORD(8);
    orderAfterSubjectLoad();
    return load64<true>(host);
}

#undef RECORD
#undef CHECK

// Mode 4 orders the interpreter's subject accesses as x86 does: lwsync keeps earlier accesses
// ahead of a store, isync keeps a load from running ahead of the ones before it.
void X86Interpreter::orderBeforeSubjectStore()
{
    if (memoryConsistencyMode == 4)
        __asm__ volatile("lwsync" ::: "memory");
}

void X86Interpreter::orderAfterSubjectLoad()
{
    if (memoryConsistencyMode == 4)
        __asm__ volatile("isync" ::: "memory");
}
#undef DATA_SITE
#undef CODE_SITE

extern "C" {
extern const uint64_t __start_heliart_interpreter_data_sites[] __attribute__((weak));
extern const uint64_t __stop_heliart_interpreter_data_sites[] __attribute__((weak));
extern const uint64_t __start_heliart_interpreter_code_sites[] __attribute__((weak));
extern const uint64_t __stop_heliart_interpreter_code_sites[] __attribute__((weak));
}

bool registerInterpreterFaultSites()
{
    bool ok = true;
    for (const uint64_t* p = __start_heliart_interpreter_data_sites;
         p != __stop_heliart_interpreter_data_sites; ++p)
        ok = KnownFaultSiteTable::add(*p, KnownFaultSiteTable::kInterpreterAccess) && ok;
    for (const uint64_t* p = __start_heliart_interpreter_code_sites;
         p != __stop_heliart_interpreter_code_sites; ++p)
        ok = KnownFaultSiteTable::add(*p, KnownFaultSiteTable::kInterpreterFetch) && ok;
    return ok;
}
