// Code fetch through the page-range and protection tables of the subject space.
#include "irConstructor/Sx86/SubjectMemoryCodeReader.h"

#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "translationDataManager/common/SubjectCodeFetch.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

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

} // namespace

bool SubjectMemoryCodeReader::readCodeByte(uint32_t address, uint8_t* byte)
{
    static const bool sitesRegistered = registerDecoderFetchSites();
    (void)sitesRegistered;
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
