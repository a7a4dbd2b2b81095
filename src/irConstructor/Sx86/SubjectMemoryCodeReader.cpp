// Code fetch through the page-range and protection tables of the subject space.
#include "irConstructor/Sx86/SubjectMemoryCodeReader.h"

#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "translationDataManager/common/SubjectCodeFetch.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include <cstring>

extern "C" {
extern const uint64_t __start_heliart_decoder_fetch_sites[] __attribute__((weak));
extern const uint64_t __stop_heliart_decoder_fetch_sites[] __attribute__((weak));
}

namespace {

bool registerDecoderFetchSites()
{
    bool ok = true;
    for (const uint64_t* p = __start_heliart_decoder_fetch_sites;
         p != __stop_heliart_decoder_fetch_sites; ++p)
        ok = KnownFaultSiteTable::add(*p, KnownFaultSiteTable::kDecoderFetch) && ok;
    return ok;
}

// The byte at a host address; false when the load faulted (a page of a file mapping past the
// file's end raises SIGBUS, which x86 gives the program when it runs there, not the decoder).
bool loadCodeByte(uint64_t host, uint8_t* byte)
{
    register uint64_t value asm("r9") = 0;
    register uint64_t failed asm("r10") = 0;
    __asm__ volatile(".pushsection heliart_decoder_fetch_sites,\"aw\"\n\t.balign 8\n\t"
                     ".quad 1f\n\t.popsection\n1:\tlbz %0,0(%2)"
                     : "+r"(value), "+r"(failed)
                     : "b"(host)
                     : "memory");
    *byte = uint8_t(value);
    return failed == 0;
}

// The eight bytes at a host address in memory order; false when the load faulted.
bool loadCodeDoubleword(uint64_t host, uint8_t* bytes)
{
    register uint64_t value asm("r9") = 0;
    register uint64_t failed asm("r10") = 0;
    __asm__ volatile(".pushsection heliart_decoder_fetch_sites,\"aw\"\n\t.balign 8\n\t"
                     ".quad 1f\n\t.popsection\n1:\tld %0,0(%2)"
                     : "+r"(value), "+r"(failed)
                     : "b"(host)
                     : "memory");
    // Stored as loaded: the host is big-endian, so the bytes keep their order.
    const uint64_t loaded = value;
    std::memcpy(bytes, &loaded, sizeof loaded);
    return failed == 0;
}

inline void registerSitesOnce()
{
    static const bool sitesRegistered = registerDecoderFetchSites();
    (void)sitesRegistered;
}

} // namespace

bool SubjectMemoryCodeReader::readCodeByte(uint32_t address, uint8_t* byte)
{
    registerSitesOnce();
    if (codeFetchAt(address) != CodeFetch::kAllowed)
        return false;
    // A page that moved to another window meanwhile (shared-pages consistency) is read again
    // where it went; one that stayed put cannot be read.
    uint64_t host = mappedHostAddress(address);
    for (;;) {
        if (loadCodeByte(host, byte))
            return true;
        const uint64_t moved = mappedHostAddress(address);
        if (moved == host)
            return false;
        host = moved;
    }
}

uint32_t SubjectMemoryCodeReader::readCodeBytes(uint32_t address, uint8_t* bytes, uint32_t count)
{
    registerSitesOnce();
    constexpr uint32_t kPageBytes = 1u << MultiRangePosixMemoryMapper::kSubjectPageShift;
    uint32_t n = 0;
    while (n < count) {
        const uint32_t at = address + n;
        if (codeFetchAt(at) != CodeFetch::kAllowed)
            return n;
        const uint32_t inPage = kPageBytes - (at & (kPageBytes - 1));
        const uint32_t end = count - n < inPage ? count : n + inPage;
        const uint64_t host = mappedHostAddress(at) - n;
        if (end - n == 8 && loadCodeDoubleword(host + n, &bytes[n])) {
            n = end;
            continue;
        }
        for (; n < end; ++n) {
            // A failed load may be a page that moved: the byte path reads it where it went.
            if (!loadCodeByte(host + n, &bytes[n]) && !readCodeByte(address + n, &bytes[n]))
                return n;
        }
    }
    return n;
}
