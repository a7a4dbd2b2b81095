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

#endif
