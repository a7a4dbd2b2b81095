// Records described as data: each field's offset and width on the subject's side (i386,
// little-endian) and on the host's (PowerPC, big-endian), so that one pair of routines moves any
// of them. A subject width of 0 marks bytes copied as they are (hostWidth of them). Integers
// are unsigned: a wider host field gets the subject's value zero-extended.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_FIELDRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_FIELDRECORDS_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

struct RecordField {
    uint16_t subject;      // offset of the first field of the run
    uint16_t host;
    uint8_t subjectWidth;  // 1, 2, 4 or 8; 0 for raw bytes
    uint8_t hostWidth;     // 1, 2, 4 or 8; the byte count for raw bytes
    uint8_t repeat;        // fields of the same widths following one another
};

struct RecordLayout {
    const RecordField* fields;
    uint8_t count;
    uint16_t subjectSize;
    uint16_t hostSize;
};

// Subject record into host record.
void loadFieldRecord(const RecordLayout& layout, SubjectAddress from, uint8_t* host);
// Host record into subject record (wider host integers keep their low part).
void storeFieldRecord(const RecordLayout& layout, const uint8_t* host, SubjectAddress to);

#endif
