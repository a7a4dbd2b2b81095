/*
 * Holds the 32 recordable flag operations and the reverse map from a 7-bit header to its encoding.
 * A static object fills the map and publishes its pointer before main, and writers of the
 * lazy-flags word then look encodings up through that pointer. Two converters translate between
 * size codes and operand sizes and raise a fatal error for anything outside 8, 16 and 32 bits.
 */
#include "irConstructor/Sx86/LazyFlagsEncodings.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

namespace {

constexpr FlagSettingOperationSize h(unsigned operation, unsigned sizeCode)
{
    return FlagSettingOperationSize::make(operation, sizeCode);
}

} // namespace

// The order is fixed: translated code and saved states carry these indices.
const FlagSettingOperationSize lazyHeaderEncodings[kLazyEncodingCount] = {
    h(0, 3),  h(0, 2),  h(1, 2),  h(2, 2),  h(2, 0),  h(0, 0),  h(9, 2),  h(4, 2),
    h(0, 1),  h(13, 2), h(3, 2),  h(19, 2), h(11, 2), h(5, 2),  h(2, 1),  h(18, 2),
    h(21, 2), h(23, 2), h(1, 3),  h(4, 0),  h(1, 1),  h(12, 2), h(6, 2),  h(13, 3),
    h(22, 2), h(3, 1),  h(21, 0), h(11, 0), h(10, 2), h(3, 3),  h(7, 0),  h(3, 0),
};

uint8_t lazyEncodingByHeader[kLazyHeaderCount];
const uint8_t* lazyEncodingByHeaderTable = nullptr;

// Headers without an encoding keep 0, which is also the index of the rectified entry: an 8-bit add
// has header 4, is not listed, and so looks up as rectified.
void buildLazyEncodingByHeader()
{
    for (unsigned i = 0; i < kLazyEncodingCount; ++i)
        lazyEncodingByHeader[lazyHeaderEncodings[i].header()] = uint8_t(i);
    lazyEncodingByHeaderTable = lazyEncodingByHeader;
}

namespace {

struct LazyEncodingByHeaderBuilder {
    LazyEncodingByHeaderBuilder() { buildLazyEncodingByHeader(); }
};
// Must stay a namespace-scope object: until its constructor runs the published pointer is null, so
// static constructors in other translation units cannot count on the lookup.
LazyEncodingByHeaderBuilder builder;

} // namespace

X86SizeType getSizeTypeFromHeader(const FlagSettingOperationSize& header)
{
    switch (header.sizeCode()) {
    case 0:
        return X86S_8;
    case 1:
        return X86S_16;
    case 2:
        return X86S_32;
    default:
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL, "%s - Invaid header for operation",
            "static X86SizeType X86LazyState::getSizeTypeFromHeader(const "
            "X86LazyState::FlagSettingOperationSize&)");
        return X86S_32;
    }
}

int getHeaderFromSizeType(const X86SizeType& size)
{
    switch (size) {
    case X86S_8:
        return 0;
    case X86S_16:
        return 1;
    case X86S_32:
        return 2;
    default:
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL, "%s - Invaid size type for operation",
            "static const int X86LazyState::getHeaderFromSizeType(const X86SizeType&)");
        return 2;
    }
}
