/*
 * Converts quotactl records between subject memory and host buffers, one field at a time. Each
 * table pairs a field's two offsets with its width, and a layout bundles a table with both record
 * sizes. Load and store walk the same table in opposite directions, so a single entry serves both.
 * The tables are constant and no state is kept between calls.
 */
#include "fuse/syscalls-Slinux/QuotaRecords.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/StatRecords.h"

#include <string.h>

namespace {

// `fields` must be a real array, since a pointer would make the sizeof division give a wrong
// count.
#define QUOTA_LAYOUT(fields, subjectSize, hostSize) \
    QuotaRecordLayout { fields, sizeof fields / sizeof fields[0], subjectSize, hostSize }

const QuotaField kBlockLimits[] = {
    {0, 0, 8}, {8, 8, 8}, {16, 16, 8}, {24, 24, 8}, {32, 32, 8},
    {40, 40, 8}, {48, 48, 8}, {56, 56, 8}, {64, 64, 4},
};

const QuotaField kInformation[] = {{0, 0, 8}, {8, 8, 8}, {16, 16, 4}, {20, 20, 4}};

// The three padding fields (68, 102, 104) are neither read nor written.
const QuotaField kDiskQuota[] = {
    {0, 0, 1},    {1, 1, 1},    {2, 2, 2},    {4, 4, 4},    {8, 8, 8},    {16, 16, 8},
    {24, 24, 8},  {32, 32, 8},  {40, 40, 8},  {48, 48, 8},  {56, 56, 4},  {60, 60, 4},
    {64, 64, 2},  {66, 66, 2},  {72, 72, 8},  {80, 80, 8},  {88, 88, 8},  {96, 96, 4},
    {100, 100, 2},
};

// The x86 record packs its per-quota-file records to 4 bytes, the host aligns them to 8.
const QuotaField kQuotaStatus[] = {
    {0, 0, 1},   {2, 2, 2},   {4, 4, 1},   {8, 8, 8},   {16, 16, 8}, {24, 24, 4},
    {28, 32, 8}, {36, 40, 8}, {44, 48, 4}, {48, 56, 4}, {52, 60, 4}, {56, 64, 4},
    {60, 68, 4}, {64, 72, 2}, {66, 74, 2},
};

const QuotaField kWord[] = {{0, 0, 4}};

uint64_t loadSubjectU64(uint32_t address)
{
    // The low word comes first: words 1 then 2 give 0x200000001. Two 4-byte loads also suit fields
    // such as the one at subject offset 28, which is not 8-aligned.
    return uint64_t(loadSubjectU32(address)) | uint64_t(loadSubjectU32(address + 4)) << 32;
}

} // namespace

const QuotaRecordLayout quotaBlockLimits = QUOTA_LAYOUT(kBlockLimits, 68, 72);
const QuotaRecordLayout quotaInformation = QUOTA_LAYOUT(kInformation, 24, 24);
const QuotaRecordLayout xfsDiskQuota = QUOTA_LAYOUT(kDiskQuota, 112, 112);
// The last field ends at host byte 76, and 8-byte alignment rounds the size up to 80.
const QuotaRecordLayout xfsQuotaStatus = QUOTA_LAYOUT(kQuotaStatus, 68, 80);
const QuotaRecordLayout quotaWord = QUOTA_LAYOUT(kWord, 4, 4);

void loadQuotaRecord(const QuotaRecordLayout& layout, uint32_t subject, uint8_t* host)
{
    // Host bytes that no entry covers, such as 28 to 31 of xfsQuotaStatus, keep their previous
    // contents.
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const QuotaField& field = layout.fields[i];
        const uint32_t from = subject + field.subjectOffset;
        uint8_t* to = host + field.hostOffset;
        switch (field.width) {
        case 1: *to = loadSubjectU8(from); break;
        case 2: { uint16_t v = loadSubjectU16(from); memcpy(to, &v, 2); break; }
        case 4: { uint32_t v = loadSubjectU32(from); memcpy(to, &v, 4); break; }
        // Any width other than 1, 2 or 4 moves 8 bytes.
        default: { uint64_t v = loadSubjectU64(from); memcpy(to, &v, 8); break; }
        }
    }
}

void storeQuotaRecord(const QuotaRecordLayout& layout, const uint8_t* host, uint32_t subject)
{
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const QuotaField& field = layout.fields[i];
        const uint8_t* from = host + field.hostOffset;
        const uint32_t to = subject + field.subjectOffset;
        switch (field.width) {
        case 1: storeSubjectU8(to, *from); break;
        // memcpy makes no demand on the alignment of the host buffer.
        case 2: { uint16_t v; memcpy(&v, from, 2); storeSubjectU16(to, v); break; }
        case 4: { uint32_t v; memcpy(&v, from, 4); storeSubjectU32(to, v); break; }
        default: { uint64_t v; memcpy(&v, from, 8); storeSubjectU64(to, v); break; }
        }
    }
}
