/*
 * Rewrites the host's drive identify record into subject memory, field by field. The walk starts
 * at offset 0 and looks each offset up in a table of exceptions; an offset not listed there is a
 * 16-bit word. It then advances by the length just stored, so an entry takes effect only if the
 * walk lands exactly on its start: after the 20 bytes at 20 it goes on at 40, 42 and 44 and meets
 * the next entry at 46.
 */
#include "fuse/syscalls-Slinux/DriveRecords.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <string.h>

namespace {

enum class IdField : uint8_t { kWord, kByte, kBytes, kLong, kQuad };

struct IdSpan {
    uint16_t offset;
    uint16_t length;
    IdField kind;
};

// The fields of struct hd_driveid that are not 16-bit words: single bytes, the three strings
// (serial number, firmware revision, model), lba_capacity and spg (32 bits), lba_capacity_2.
const IdSpan kOtherFields[] = {
    {20, 20, IdField::kBytes}, {46, 8, IdField::kBytes},  {54, 40, IdField::kBytes},
    {94, 1, IdField::kByte},   {95, 1, IdField::kByte},   {98, 1, IdField::kByte},
    {99, 1, IdField::kByte},   {102, 1, IdField::kByte},  {103, 1, IdField::kByte},
    {104, 1, IdField::kByte},  {105, 1, IdField::kByte},  {118, 1, IdField::kByte},
    {119, 1, IdField::kByte},  {120, 4, IdField::kLong},  {196, 4, IdField::kLong},
    {200, 8, IdField::kQuad},
};

const IdSpan* otherFieldAt(uint32_t offset)
{
    for (const IdSpan& span : kOtherFields) {
        if (span.offset == offset)
            return &span;
    }
    return nullptr;
}

} // namespace

void storeHostDriveId(SubjectAddress at, const uint8_t* host)
{
    uint32_t offset = 0;
    while (offset < SubjectDriveLayout::kDriveIdSize) {
        const IdSpan* span = otherFieldAt(offset);
        const IdField kind = span != nullptr ? span->kind : IdField::kWord;
        const uint32_t length = span != nullptr ? span->length : 2;
        switch (kind) {
        case IdField::kWord: {
            uint16_t value;
            // Copied through a local because the byte pointer promises no alignment for wider
            // loads.
            memcpy(&value, host + offset, 2);
            storeSubjectU16(at + offset, value);
            break;
        }
        case IdField::kByte:
        case IdField::kBytes: copyTargetToSubject(host + offset, at + offset, length); break;
        case IdField::kLong: {
            uint32_t value;
            memcpy(&value, host + offset, 4);
            storeSubjectU32(at + offset, value);
            break;
        }
        case IdField::kQuad: {
            uint64_t value;
            memcpy(&value, host + offset, 8);
            // Low half first, as a little-endian subject expects: 0x0000000100000002 at 200
            // becomes 2 at 200 and 1 at 204.
            storeSubjectU32(at + offset, uint32_t(value));
            storeSubjectU32(at + offset + 4, uint32_t(value >> 32));
            break;
        }
        }
        offset += length;
    }
}
