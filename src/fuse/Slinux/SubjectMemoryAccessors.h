// Subject memory by subject address for the translator's own code (frames, kernel records, the
// initial stack): little-endian values on a big-endian host, split where a page ends.
#ifndef HELIART_FUSE_SLINUX_SUBJECTMEMORYACCESSORS_H
#define HELIART_FUSE_SLINUX_SUBJECTMEMORYACCESSORS_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

// Raw: bytes in memory order, the byte at the lowest address most significant. These always
// go through the page map.
uint16_t loadSubjectU16Raw(SubjectAddress address);
void storeSubjectU16Raw(SubjectAddress address, uint16_t value);
uint32_t loadSubjectU32Raw(SubjectAddress address);
void storeSubjectU32Raw(SubjectAddress address, uint32_t value);

// The x86 value; directly at the host address when subject memory is directly addressable.
uint32_t loadSubjectU32(SubjectAddress address);
void storeSubjectU32(SubjectAddress address, uint32_t value);

// One byte, directly or through the page map.
uint8_t loadSubjectU8(SubjectAddress address);
void storeSubjectU8(SubjectAddress address, uint8_t value);

// For the system calls' record conversions: none checks the address (callers validate the
// whole range first with Fuse::validateSubjectRange and answer EFAULT themselves).

// A little-endian halfword: at the subject address itself while directSubjectAccess is set,
// otherwise through the page map, as two bytes when it starts on the last byte of a host page.
void storeSubjectU16(SubjectAddress address, uint16_t value);
uint16_t loadSubjectU16(SubjectAddress address);
// A little-endian word widened with its sign; one that crosses a host page is read as two
// halfwords, each through its own page.
int64_t loadSubjectS32(SubjectAddress address);

// Raw byte runs, never swapped. Without memoryConsistencyActive one checked copy at the subject
// address itself; with it bytes up to the first 4-byte boundary, aligned words, then the tail,
// each access through the page map of its own page (an aligned word never crosses a page),
// with lwsync before every store and isync after every load. Inside a system call a page that
// cannot be reached ends the copy there (the call answers EFAULT): false, or the bytes copied
// up to it.
bool copyTargetToSubject(const void* source, SubjectAddress destination, uint32_t count);
bool copySubjectToTarget(SubjectAddress source, void* destination, uint32_t count);
uint32_t copyTargetToSubjectCounted(const void* source, SubjectAddress destination,
                                    uint32_t count);
uint32_t copySubjectToTargetCounted(SubjectAddress source, void* destination, uint32_t count);

// How an ordered copy splits a run: single bytes, then aligned words, then single bytes.
struct SubjectCopySplit {
    uint32_t headBytes;
    uint32_t words;
    uint32_t tailBytes;
};
SubjectCopySplit splitSubjectCopy(SubjectAddress address, uint32_t count);

#endif
