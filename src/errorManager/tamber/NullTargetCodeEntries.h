// The fatal entries that generated code reaches through a null target-code pointer.
#ifndef HELIART_ERRORMANAGER_TAMBER_NULLTARGETCODEENTRIES_H
#define HELIART_ERRORMANAGER_TAMBER_NULLTARGETCODEENTRIES_H

#include <stdint.h>

// Report "execNullTargetCodeError:Error" and
// "execNullTargetCodeBorderGuardEntryBlockError:Error"; never return.
extern "C" void execNullTargetCodeError();
extern "C" void execNullTargetCodeBorderGuardEntryBlockError();

// Target-code addresses (raw code, entered by a branch with r3 = block, r4 = ThreadContext,
// r12 = register block): the big-endian entries, and the little-endian ones for code running
// with the process in little-endian mode. The first pair goes into blocks and pools that are
// not translated yet, the second into border-guard entry blocks.
class NullTargetCodeEntries {
public:
    static const void* errorEntry();
    static const void* errorEntryLE();
    static const void* borderGuardErrorEntry();
    static const void* borderGuardErrorEntryLE();

    // The little-endian part that opens each little-endian entry.
    static constexpr unsigned kLittleEndianPartBytes = 72;
};

#endif
