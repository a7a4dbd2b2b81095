/*
 * Resolves x86 selectors to segment descriptors and answers permission questions about the result.
 * A lookup keeps 16 selector bits, picks the global or local table by bit 2, and yields either a
 * fixed flat descriptor or one decoded from a 16-byte image. The checks for data accesses, segment
 * loads, limits and rights work on that decoded copy, and the images themselves are only read.
 * Table addresses come from the thread's register block; lookup and load checking also exist in
 * forms that take those addresses directly.
 */
#include "irConstructor/Sx86/X86DescriptorImages.h"

#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

constexpr uint32_t kGlobalEntries = 32;
constexpr uint32_t kLocalEntries = 8192;
constexpr uint32_t kImageBytes = 16;
constexpr uint32_t kLocalTableBit = 4;
constexpr uint32_t kFlatCodeIndex = 4;
constexpr uint32_t kFlatDataIndex = 5;
// Named with privilege level 3, these entries are selectors 0x33, 0x3B and 0x43 (index * 8 + 3).
constexpr uint32_t kFirstTlsIndex = 6;
constexpr uint32_t kLastTlsIndex = 8;

// Base 0, limit 0xFFFFF pages, 32-bit, DPL 3, present, accessed: read/execute code and
// read/write data.
constexpr X86Descriptor kFlatCode = {0x0000FFFFu, 0x00CFFB00u};
constexpr X86Descriptor kFlatData = {0x0000FFFFu, 0x00CFF300u};

// Descriptor bits.
constexpr uint32_t kAccessed = 1u << 8;
constexpr uint32_t kTypeShift = 8;
constexpr uint32_t kUserSegment = 1u << 12; // S
constexpr uint32_t kPrivilege3 = 3u << 13;
constexpr uint32_t kPresent = 1u << 15;
constexpr uint32_t kAvailable = 1u << 20;
constexpr uint32_t kDefaultSize = 1u << 22;
constexpr uint32_t kGranularity = 1u << 23;
// Keeps bits 8-15 (type, S, DPL, present) and 20-23 (the flag bits), dropping the base bytes and
// limit bits 16-19. Flat data, 0x00CFF300, gives 0x00C0F300.
constexpr uint32_t kRightsMask = 0x00F0FF00u;

uint32_t littleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes 0-3 of the image, the entry number in user_desc, are skipped: the caller has already
// picked the image by index.
X86Descriptor descriptorOfImage(const uint8_t* image)
{
    return descriptorFromUserDesc(littleEndian32(image + 4), littleEndian32(image + 8),
                                  littleEndian32(image + 12));
}

} // namespace

uint32_t X86Descriptor::limit() const
{
    const uint32_t raw = (low & 0xFFFF) | (high & 0xF0000);
    // A page limit covers its last page to the end, hence the low 12 bits set: raw 0 gives 0xFFF
    // and 0xFFFFF gives 0xFFFFFFFF. Raw has 20 bits, so the shift loses nothing.
    return (high & kGranularity) ? (raw << 12) | 0xFFF : raw;
}

uint32_t X86Descriptor::base() const
{
    // The base is stored in three pieces: bits 0-15 in the top of low, 16-23 in the bottom byte of
    // high, 24-31 in its top byte.
    return (low >> 16) | (high & 0xFF) << 16 | (high & 0xFF000000u);
}

bool userDescClearsEntry(uint32_t base, uint32_t limit, uint32_t flags, bool zeroClears)
{
    if (base != 0 || limit != 0)
        return false;
    const uint32_t known = flags & kUserDescKnownFlags;
    // Flags of exactly 0x28 clear an entry in either mode; flags of 0 do so only with zeroClears.
    // Bits above 6 are masked off first, so they cannot change the answer.
    return known == (kUserDescReadExecOnly | kUserDescNotPresent) || (zeroClears && known == 0);
}

bool userDescAllowedInTls(uint32_t base, uint32_t limit, uint32_t flags)
{
    if (userDescClearsEntry(base, limit, flags, true))
        return true;
    // Contents 0 is ordinary data and 1 expand-down data; 2 and 3 become code, because their upper
    // bit lands on the descriptor's code bit.
    return (flags & kUserDescSeg32) != 0 && ((flags >> kUserDescContentsShift) & 3) <= 1 &&
           (flags & kUserDescNotPresent) == 0;
}

X86Descriptor descriptorFromUserDesc(uint32_t base, uint32_t limit, uint32_t flags)
{
    // Contents moves to type bits 2-3 and the accessed bit becomes type bit 0. For base 0, limit
    // 0xFFFFF and flags 0x51, type is 3 and the result is low 0x0000FFFF, high 0x00DFF300: flat
    // data plus the available bit.
    uint32_t type = ((flags >> kUserDescContentsShift) & 3) << 2 | kAccessed >> kTypeShift;
    if (!(flags & kUserDescReadExecOnly))
        type |= 2;
    uint32_t high = (base & 0xFF000000u) | ((base >> 16) & 0xFF) | (limit & 0xF0000) |
                    type << kTypeShift | kUserSegment | kPrivilege3;
    if (!(flags & kUserDescNotPresent))
        high |= kPresent;
    if (flags & kUserDescUseable)
        high |= kAvailable;
    if (flags & kUserDescSeg32)
        high |= kDefaultSize;
    if (flags & kUserDescLimitInPages)
        high |= kGranularity;
    return X86Descriptor{(base & 0xFFFF) << 16 | (limit & 0xFFFF), high};
}

bool descriptorOfTlsImage(const uint8_t* image, X86Descriptor* out)
{
    // On false, out is left unwritten, so callers must test the result before using it.
    if (userDescClearsEntry(littleEndian32(image + 4), littleEndian32(image + 8),
                            littleEndian32(image + 12), true))
        return false;
    *out = descriptorOfImage(image);
    return true;
}

bool descriptorOfLdtImage(const uint8_t* image, X86Descriptor* out)
{
    // Emptiness is decided by the mark alone, since an all-zero user_desc is valid here. The mark
    // is bit 31, which descriptorFromUserDesc does not read.
    if (!(littleEndian32(image + 12) & kLdtImageInstalled))
        return false;
    *out = descriptorOfImage(image);
    return true;
}

const uint8_t* descriptorTableOf(ThreadContext* thread, bool local)
{
    const uint64_t table = loadRegisterSlotPair(thread->registerBlock, local ? REG_LDTR : REG_GDTR);
    return reinterpret_cast<const uint8_t*>(uintptr_t(table));
}

uint32_t ldtEntryCount(ThreadContext* thread)
{
    const uint8_t* images = descriptorTableOf(thread, true);
    if (images == nullptr)
        return 0; // a thread without images has no descriptors
    // Scans down from the top, so the first marked image found is the highest: if only entry 5 is
    // marked, the count is 6. All 8192 images (131072 bytes) must be readable.
    for (uint32_t entries = kLocalEntries; entries > 0; --entries) {
        if (littleEndian32(images + (entries - 1) * kImageBytes + 12) &
            (kLdtImageInstalled | kLdtImageCleared))
            return entries;
    }
    return 0;
}

bool x86DescriptorInTables(const uint8_t* globalImages, const uint8_t* localImages, uint32_t selector,
                           X86Descriptor* out)
{
    selector &= 0xFFFF;
    // Drops the privilege bits and the table bit: 0x33 gives index 6. After the 16-bit mask the
    // index is at most 8191.
    const uint32_t index = selector >> 3;
    if (selector & kLocalTableBit) {
        if (index >= kLocalEntries)
            return false;
        // A thread without images has no descriptors.
        return localImages != nullptr && descriptorOfLdtImage(localImages + index * kImageBytes, out);
    }
    // The flat entries are answered before any image is touched, so they resolve even when
    // globalImages is null.
    if (index == kFlatCodeIndex) {
        *out = kFlatCode;
        return true;
    }
    if (index == kFlatDataIndex) {
        *out = kFlatData;
        return true;
    }
    if (index < kFirstTlsIndex || index > kLastTlsIndex || index >= kGlobalEntries)
        return false;
    // Images are placed by GDT index, not by TLS slot: entry 6 starts at byte 96.
    return globalImages != nullptr && descriptorOfTlsImage(globalImages + index * kImageBytes, out);
}

bool x86DescriptorOfSelector(ThreadContext* thread, uint32_t selector, X86Descriptor* out)
{
    return x86DescriptorInTables(descriptorTableOf(thread, false), descriptorTableOf(thread, true), selector, out);
}

namespace {

// Bit 0x400 means expand-down for data but conforming for code, so the code bit must be tested
// too.
bool expandsDown(const X86Descriptor& d) { return !d.isCode() && (d.high & 0x400) != 0; }

} // namespace

bool segmentAccessAllowed(ThreadContext* thread, uint32_t selector, uint32_t offset, uint32_t size,
                          bool write)
{
    X86Descriptor d;
    // The mask ignores the privilege bits, making 0 to 3 all null; selector 4 is not null but
    // entry 0 of the LDT.
    if ((selector & 0xFFFC) == 0 || !x86DescriptorOfSelector(thread, selector, &d))
        return false;
    // Last byte touched, inclusive; size must be at least 1. Offset 0xFFFFFFFE with size 4 gives
    // last 1, which is below offset and so rejected.
    const uint32_t last = offset + (size - 1);
    if (last < offset)
        return false; // the range wraps past 4 GB
    if (expandsDown(d)) {
        // Valid offsets lie strictly above the limit: with limit 0xFFF they run from 0x1000 to
        // upper.
        const uint32_t upper = d.is32Bit() ? 0xFFFFFFFFu : 0xFFFFu;
        if (offset <= d.limit() || last > upper)
            return false;
    } else if (last > d.limit()) {
        return false;
    }
    // Type bit 1 means writable for data but readable for code, so the code bit has to be tested
    // along with it.
    if (write)
        return !d.isCode() && d.readableOrWritable();
    return !d.isCode() || d.readableOrWritable();
}

bool segmentAccessesChecked(ThreadContext* thread, uint32_t selector)
{
    X86Descriptor d;
    if ((selector & 0xFFFC) == 0 || !x86DescriptorOfSelector(thread, selector, &d))
        return true;
    // False is left for a 4 GB, expand-up, writable data segment such as flat data. Flat code has
    // the same limit but gives true, since writes through it fail.
    return d.limit() != 0xFFFFFFFFu || expandsDown(d) || d.isCode() || !d.readableOrWritable();
}

// Every descriptor user mode can name is a code or data segment of privilege level 3, so the
// privilege checks of these instructions always pass.
bool accessRightsOfSelector(ThreadContext* thread, uint32_t selector, uint32_t* rights)
{
    X86Descriptor d;
    if (!x86DescriptorOfSelector(thread, selector, &d))
        return false;
    *rights = d.high & kRightsMask;
    return true;
}

// The limit is in bytes even for a page-granular segment, and is left unwritten on failure.
bool segmentLimitOfSelector(ThreadContext* thread, uint32_t selector, uint32_t* limit)
{
    X86Descriptor d;
    if (!x86DescriptorOfSelector(thread, selector, &d))
        return false;
    *limit = d.limit();
    return true;
}

// Data is always readable; code only when its readable bit is set.
bool selectorVerifiesForRead(ThreadContext* thread, uint32_t selector)
{
    X86Descriptor d;
    if (!x86DescriptorOfSelector(thread, selector, &d))
        return false;
    return !d.isCode() || d.readableOrWritable();
}

bool selectorVerifiesForWrite(ThreadContext* thread, uint32_t selector)
{
    X86Descriptor d;
    if (!x86DescriptorOfSelector(thread, selector, &d))
        return false;
    return !d.isCode() && d.readableOrWritable();
}

X86SegmentLoadFault segmentLoadFault(ThreadContext* thread, uint32_t segmentRegister, uint32_t selector)
{
    return segmentLoadFaultInTables(descriptorTableOf(thread, false), descriptorTableOf(thread, true),
                                    segmentRegister, selector);
}

X86SegmentLoadFault segmentLoadFaultInTables(const uint8_t* globalImages, const uint8_t* localImages,
                                             uint32_t segmentRegister, uint32_t selector)
{
    const bool stack = segmentRegister == REG_SS, code = segmentRegister == REG_CS;
    if ((selector & 0xFFFC) == 0)
        return stack || code ? kSegmentLoadGeneralProtection : kSegmentLoadAllowed;
    X86Descriptor d;
    if (!x86DescriptorInTables(globalImages, localImages, selector, &d))
        return kSegmentLoadGeneralProtection;
    // SS also demands privilege bits of 3: 0x2B fits, 0x28 does not. Flat code, 0x23, fits a data
    // segment register because it is readable, but never SS.
    bool fits;
    if (stack)
        fits = (selector & 3) == 3 && !d.isCode() && d.readableOrWritable();
    else if (code)
        fits = d.isCode();
    else
        fits = !d.isCode() || d.readableOrWritable();
    if (!fits)
        return kSegmentLoadGeneralProtection;
    // Tested after the kind, so a segment that is both of the wrong kind and not present reports
    // general protection.
    if (!d.isPresent())
        return stack ? kSegmentLoadStackFault : kSegmentLoadNotPresent;
    return kSegmentLoadAllowed;
}
