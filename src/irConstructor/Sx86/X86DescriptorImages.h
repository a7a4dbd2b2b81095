// The segment descriptors a selector names, as x86 Linux sets up a 32-bit process's tables: the
// flat user code (0x23) and data (0x2b) entries and the three TLS entries of the GDT, and the
// process's LDT. The TLS and LDT entries are kept as images in the Linux user_desc layout (16
// bytes, little-endian fields); a descriptor is built from one as Linux's fill_ldt builds it (the
// accessed bit set). Every other GDT entry is the kernel's or empty: user mode sees none.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86DESCRIPTORIMAGES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86DESCRIPTORIMAGES_H

#include <stdint.h>

class ThreadContext;

// The two words of an x86 segment descriptor.
struct X86Descriptor {
    uint32_t low;
    uint32_t high;

    bool isCode() const { return (high & 0x800) != 0; }
    // Readable code or writable data (type bit 1).
    bool readableOrWritable() const { return (high & 0x200) != 0; }
    bool isConforming() const { return isCode() && (high & 0x400) != 0; }
    bool isPresent() const { return (high & 0x8000) != 0; }
    bool is32Bit() const { return (high & 0x400000) != 0; }
    // The byte limit, scaled when counted in pages.
    uint32_t limit() const;
    uint32_t base() const;
};

// user_desc flags word.
constexpr uint32_t kUserDescSeg32 = 1u << 0;
constexpr uint32_t kUserDescContentsShift = 1;
constexpr uint32_t kUserDescReadExecOnly = 1u << 3;
constexpr uint32_t kUserDescLimitInPages = 1u << 4;
constexpr uint32_t kUserDescNotPresent = 1u << 5;
constexpr uint32_t kUserDescUseable = 1u << 6;
// The user_desc bits Linux reads; the rest of the word is free.
constexpr uint32_t kUserDescKnownFlags = 0x7F;
// Set in an LDT image that holds a descriptor: an LDT entry never written, or cleared, is all
// zero bytes, and an all-zero user_desc is itself a valid descriptor.
constexpr uint32_t kLdtImageInstalled = 1u << 31;
// Set in an LDT image that a write cleared: the entry holds no descriptor, but the table has
// grown to hold it, as Linux's does.
constexpr uint32_t kLdtImageCleared = 1u << 30;

// Whether a user_desc clears its entry rather than describing a segment (Linux's LDT_empty, and
// its LDT_zero for set_thread_area).
bool userDescClearsEntry(uint32_t base, uint32_t limit, uint32_t flags, bool zeroClears);

// Whether Linux lets a user_desc into a TLS slot: one that clears it, or a present 32-bit data
// segment (no 16-bit segment, no code, nothing marked not present).
bool userDescAllowedInTls(uint32_t base, uint32_t limit, uint32_t flags);

// The descriptor fill_ldt makes of a user_desc.
X86Descriptor descriptorFromUserDesc(uint32_t base, uint32_t limit, uint32_t flags);

// The descriptor of a 16-byte image in subject byte order; false for an empty entry.
bool descriptorOfTlsImage(const uint8_t* image, X86Descriptor* out);
bool descriptorOfLdtImage(const uint8_t* image, X86Descriptor* out);

// The descriptor a selector names in the thread's tables; false for the null selector, an
// index beyond its table and an empty entry (x86 finds no usable descriptor there).
bool x86DescriptorOfSelector(ThreadContext* thread, uint32_t selector, X86Descriptor* out);
// The same from the host addresses of the GDT and LDT images (null for a table the thread lacks).
bool x86DescriptorInTables(const uint8_t* globalImages, const uint8_t* localImages, uint32_t selector,
                           X86Descriptor* out);
// The host address of the thread's GDT (or LDT) images; null when it has none.
const uint8_t* descriptorTableOf(ThreadContext* thread, bool local);

// Whether a data access of `size` bytes at `offset` through the segment of `selector` passes
// x86's checks: a descriptor there (not the null selector), the offset range within the limit
// (above it for an expand-down segment), a writable data segment for a write and no
// execute-only code segment for a read. x86 raises #GP for an access that fails.
bool segmentAccessAllowed(ThreadContext* thread, uint32_t selector, uint32_t offset, uint32_t size,
                          bool write);
// Whether any access through the segment of `selector` could fail those checks: the null
// selector, a segment short of 4 GB, expand-down, read-only or code.
bool segmentAccessesChecked(ThreadContext* thread, uint32_t selector);

// What LAR, LSL, VERR and VERW find (ZF) for a selector at privilege level 3, and the value LAR
// and LSL load (32-bit forms; the 16-bit forms take the low half).
bool accessRightsOfSelector(ThreadContext* thread, uint32_t selector, uint32_t* rights);
bool segmentLimitOfSelector(ThreadContext* thread, uint32_t selector, uint32_t* limit);
bool selectorVerifiesForRead(ThreadContext* thread, uint32_t selector);
bool selectorVerifiesForWrite(ThreadContext* thread, uint32_t selector);

// What loading a selector into a segment register raises at privilege level 3: the null
// selector only into CS or SS, a selector without a descriptor, or one of the wrong kind (SS
// takes writable data, CS code, the others data or readable code) #GP; a segment not present
// #NP, or #SS for the stack segment.
enum X86SegmentLoadFault : uint8_t {
    kSegmentLoadAllowed = 0,
    kSegmentLoadGeneralProtection = 13,
    kSegmentLoadNotPresent = 11,
    kSegmentLoadStackFault = 12,
};
X86SegmentLoadFault segmentLoadFault(ThreadContext* thread, uint32_t segmentRegister, uint32_t selector);
// The same from the tables' host addresses, for generated code, which holds them.
X86SegmentLoadFault segmentLoadFaultInTables(const uint8_t* globalImages, const uint8_t* localImages,
                                             uint32_t segmentRegister, uint32_t selector);

// What SGDT, SIDT, SMSW, STR and SLDT store in user mode: x86 Linux answers them in place of the
// CPU (which refuses them to user mode) and hides its tables behind fixed values.
struct ShownTableRegister {
    uint16_t limit;
    uint32_t base;
};
ShownTableRegister shownTableRegister(unsigned table); // an X86TableRegister
// The value of an X86SystemWord; a memory operand takes its low 16 bits. SMSW's and STR's are
// fixed, SLDT's depends on whether the thread's process has an LDT.
uint32_t shownFixedSystemWord(unsigned which);
uint32_t shownSystemWord(ThreadContext* thread, unsigned which);

// The entries of the process's LDT as modify_ldt grows it: 0 until the first write, then as
// many as the highest entry written needs (a write that clears an entry grows it too).
uint32_t ldtEntryCount(ThreadContext* thread);

#endif
