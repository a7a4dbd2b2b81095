// The lazy-flags header of the word, decoded through the shared encodings table.
#include "irConstructor/Sx86/LazyFlagsEncodings.h"
#include "irConstructor/Sx86/X86LazyState.h"

void X86LazyState::decodeFlagHeader()
{
    // The decoded fields are a cache, so a change to the word's encoding bits shows up only once
    // headerDecoded is false again.
    if (headerDecoded)
        return;
    FlagSettingOperationSize header = lazyHeaderEncodings[(word >> kWordEncodingShift) & 31];
    bool sized = header.sizeCode() != FlagSettingOperationSize::kNoSize;
    // Size-less headers get size 0 here because getSizeTypeFromHeader treats them as a fatal
    // error.
    setDecodedHeader(header, header.kind(), sized ? unsigned(getSizeTypeFromHeader(header)) : 0);
}

void X86LazyState::setDecodedHeader(FlagSettingOperationSize header, unsigned kind, unsigned size)
{
    flagHeader = header;
    flagKind = uint8_t(kind);
    flagSize = uint8_t(size);
    headerDecoded = true;
}
