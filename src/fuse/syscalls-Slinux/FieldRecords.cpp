/*
 * Moves a record between subject memory and a host buffer by walking a table of field runs.
 * Loading pairs loadSubject with writeHost and storing pairs readHost with storeSubject; the value
 * crosses between them as a uint64_t, and that is where byte order and width change. Neither
 * direction looks at subjectSize or hostSize, so both buffers must cover what the table names
 * before a call.
 */
#include "fuse/syscalls-Slinux/FieldRecords.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <string.h>

namespace {

// Goes through memcpy because a field's offset need not suit the alignment of its type. A width
// other than 1, 2 or 4 is taken as 8.
uint64_t readHost(const uint8_t* at, uint8_t width)
{
    switch (width) {
    case 1: return *at;
    case 2: { uint16_t v; memcpy(&v, at, 2); return v; }
    case 4: { uint32_t v; memcpy(&v, at, 4); return v; }
    default: { uint64_t v; memcpy(&v, at, 8); return v; }
    }
}

// A narrower field keeps the low part: 0x123456789 written with width 4 becomes 0x23456789.
void writeHost(uint8_t* at, uint8_t width, uint64_t value)
{
    switch (width) {
    case 1: *at = uint8_t(value); break;
    case 2: { const uint16_t v = uint16_t(value); memcpy(at, &v, 2); break; }
    case 4: { const uint32_t v = uint32_t(value); memcpy(at, &v, 4); break; }
    default: memcpy(at, &value, 8); break;
    }
}

uint64_t loadSubject(SubjectAddress at, uint8_t width)
{
    switch (width) {
    case 1: return loadSubjectU8(at);
    case 2: return loadSubjectU16(at);
    case 4: return loadSubjectU32(at);
    // The low word lies at the lower address: the bytes 01 00 00 00 02 00 00 00 give 0x200000001.
    default: return loadSubjectU32(at) | (uint64_t(loadSubjectU32(at + 4)) << 32);
    }
}

void storeSubject(SubjectAddress at, uint8_t width, uint64_t value)
{
    switch (width) {
    case 1: storeSubjectU8(at, uint8_t(value)); break;
    case 2: storeSubjectU16(at, uint16_t(value)); break;
    case 4: storeSubjectU32(at, uint32_t(value)); break;
    default:
        storeSubjectU32(at, uint32_t(value));
        storeSubjectU32(at + 4, uint32_t(value >> 32));
        break;
    }
}

} // namespace

void loadFieldRecord(const RecordLayout& layout, SubjectAddress from, uint8_t* host)
{
    for (uint8_t f = 0; f < layout.count; ++f) {
        const RecordField& field = layout.fields[f];
        for (uint32_t i = 0; i < field.repeat; ++i) {
            if (field.subjectWidth == 0) {
                // Raw offsets do not advance with i, so a raw run is described by one entry with
                // its byte count in hostWidth, 255 at most.
                copySubjectToTarget(from + field.subject, host + field.host, field.hostWidth);
                continue;
            }
            // Each side steps by its own width. With subject 8, host 16 and widths 4 and 8, the
            // element i = 2 is read at from + 16 and written at host + 32.
            const uint64_t value = loadSubject(from + field.subject + i * field.subjectWidth,
                                               field.subjectWidth);
            writeHost(host + field.host + i * field.hostWidth, field.hostWidth, value);
        }
    }
}

void storeFieldRecord(const RecordLayout& layout, const uint8_t* host, SubjectAddress to)
{
    for (uint8_t f = 0; f < layout.count; ++f) {
        const RecordField& field = layout.fields[f];
        for (uint32_t i = 0; i < field.repeat; ++i) {
            if (field.subjectWidth == 0) {
                copyTargetToSubject(host + field.host, to + field.subject, field.hostWidth);
                continue;
            }
            const uint64_t value = readHost(host + field.host + i * field.hostWidth,
                                            field.hostWidth);
            storeSubject(to + field.subject + i * field.subjectWidth, field.subjectWidth, value);
        }
    }
}
