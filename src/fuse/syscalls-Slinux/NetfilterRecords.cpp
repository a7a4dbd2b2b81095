// The packet filter's rule records, one table row per match or target that has a rule.
#include "fuse/syscalls-Slinux/NetfilterRecords.h"
#include "fuse/common/UnservedRequest.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <stdio.h>
#include <string.h>

namespace netfilter {

namespace {

// Converts packet-filter entries between the subject's and the host's layout. An entry passes
// through entryBounds, then convertHead, then convertRecords once for its matches and once for its
// target; each record is looked up in kRules, which gives its size on both sides and the fields to
// move. convertedEntrySize walks the same records but just adds up sizes, so a buffer can be
// measured beforehand. moveJumps works on converted entries and needs the complete list of places,
// so it comes last.
constexpr uint32_t kNameLength = 29;

struct Field {
    // Counted from the start of the record, head included, so 32 is the first data byte. It is the
    // same on both sides.
    uint8_t offset;
    uint8_t width;  // 2 and 4 swapped; 1 and longer runs copied as stored
};

struct RecordRule {
    const char* name;
    bool target;
    // Both sizes include the 32-byte head. For tcp, 12 data bytes give 44, and the host's 8-byte
    // alignment rounds that up to 48; the difference is padding at the end.
    uint32_t subjectSize;
    uint32_t hostSize;
    // Unused places are zero, and a width of 0 ends the list. The tcp row fills all eight, so
    // there the array's end stops the loop.
    Field fields[8];
};

// tcp: spts and dpts, then option, flg_mask, flg_cmp, invflags; udp: the ports and invflags;
// icmp: type, code[2], invflags; state: statemask; the standard target's verdict; ERROR's
// name.
const RecordRule kRules[] = {
    {"tcp", false, 44, 48, {{32, 2}, {34, 2}, {36, 2}, {38, 2}, {40, 1}, {41, 1}, {42, 1}, {43, 1}}},
    {"udp", false, 44, 48, {{32, 2}, {34, 2}, {36, 2}, {38, 2}, {40, 1}}},
    {"icmp", false, 36, 40, {{32, 1}, {33, 1}, {34, 1}, {35, 1}}},
    {"state", false, 36, 40, {{32, 4}}},
    {"", true, 36, 40, {{32, 4}}},
    {"ERROR", true, 64, 64, {{32, 30}}},
};

// The name starts after the 2-byte size. The copy has one more byte than is read, so it is
// terminated even when all 29 bytes are in use.
const RecordRule* findRule(const uint8_t* record, bool target)
{
    char name[kNameLength + 1] = {};
    memcpy(name, record + 2, kNameLength);
    for (const RecordRule& rule : kRules) {
        if (rule.target == target && strcmp(rule.name, name) == 0)
            return &rule;
    }
    return nullptr;
}

// The format must take the place first and the name second. A text longer than 159 characters is
// cut off.
void unknownName(const char* format, const char* where, const uint8_t* record)
{
    char name[kNameLength + 1] = {};
    memcpy(name, record + 2, kNameLength);
    // The record cannot be converted: the caller refuses the whole table.
    char text[160];
    snprintf(text, sizeof text, format, where, name);
    refuseUnserved(0, "packet-filter record: %s", text);
}

// The sizing flag and the direction affect just the wording of the report, not the lookup. Callers
// treat a null result as a failed conversion.
const RecordRule* ruleOrEnd(Direction d, const uint8_t* record, bool target, bool sizing)
{
    const RecordRule* rule = findRule(record, target);
    if (rule != nullptr)
        return rule;
    const bool toSubject = d == Direction::kToSubject;
    if (sizing)
        unknownName(target ? "%s: unimplemented target name '%s'"
                           : "%s: unimplemented match name '%s'",
                    target ? "getIPTEntryTarget" : "getIPTEntryMatch", record);
    else
        unknownName("%s: Unknown name '%s'",
                    target ? (toSubject ? "putIPTEntryTarget" : "getIPTEntryTarget")
                           : (toSubject ? "putIPTEntryMatch" : "getIPTEntryMatch"),
                    record);
    return nullptr;
}

// Reversing is its own inverse, so one routine serves both directions: 12 34 56 78 becomes 78 56
// 34 12. The two ranges must not overlap, or bytes would be overwritten before they are read.
void convertField(const uint8_t* from, uint8_t* to, uint32_t width, bool swap)
{
    for (uint32_t i = 0; i < width; ++i)
        to[i] = swap ? from[width - 1 - i] : from[i];
}

// The record sizes on both sides, walking [start, end) of an entry; false when malformed.
struct Walk {
    uint32_t at;
    uint32_t size;
};
bool recordAt(const uint8_t* entry, bool subjectSide, uint32_t at, uint32_t end, Walk* out)
{
    // The size field may be read only when a whole head fits. The sum cannot wrap, because both
    // offsets come from 16-bit fields.
    if (at + kRecordHead > end)
        return false;
    const uint32_t size = load16(entry + at, subjectSide);
    // A size of at least one head makes each walk advance. With at 112 and end 152, a size of 40
    // passes and 44 is refused.
    if (size < kRecordHead || size > end - at)
        return false;
    *out = Walk{at, size};
    return true;
}

// The entry's two offsets on its own side, checked against what is there.
bool entryBounds(const uint8_t* entry, bool subjectSide, uint32_t available,
                 uint32_t* targetOffset, uint32_t* nextOffset)
{
    // The offsets lie inside the head, so its presence is checked before they are read.
    if (available < kEntryHead)
        return false;
    *targetOffset = load16(entry + kTargetOffset, subjectSide);
    *nextOffset = load16(entry + kNextOffset, subjectSide);
    // Guarantees 112 <= target <= next <= available. As next is never 0, a walk from entry to
    // entry cannot stand still.
    return *nextOffset >= kEntryHead && *nextOffset <= available &&
           *targetOffset >= kEntryHead && *targetOffset <= *nextOffset;
}

// The host is big-endian and the subject little-endian: every swapped field is reversed.
void convertHead(const uint8_t* from, uint8_t* to)
{
    const bool swap = true;
    // The first 80 bytes hold addresses in network order and interface names, which are the same
    // on both sides.
    memcpy(to, from, 80);
    convertField(from + 80, to + 80, 2, swap);  // proto
    to[82] = from[82];
    to[83] = from[83];
    // Bytes 88 to 91 are passed over: they hold the two offsets, which convertEntry writes once
    // the new sizes are known.
    convertField(from + 84, to + 84, 4, swap);  // nfcache
    convertField(from + 92, to + 92, 4, swap);  // comefrom
    convertField(from + 96, to + 96, 8, swap);  // packet count
    convertField(from + 104, to + 104, 8, swap);  // byte count
}

// The matches (or targets) in [start, end) of the source entry, appended at *written.
bool convertRecords(Direction direction, const uint8_t* source, uint32_t start, uint32_t end,
                    bool target, uint8_t* destination, uint32_t room, uint32_t* written)
{
    const bool toSubject = direction == Direction::kToSubject;
    for (uint32_t at = start; at < end;) {
        Walk record;
        if (!recordAt(source, !toSubject, at, end, &record))
            return false;
        const RecordRule* rule = ruleOrEnd(direction, source + at, target, false);
        if (rule == nullptr)
            return false;
        const uint32_t size = toSubject ? rule->subjectSize : rule->hostSize;
        const uint32_t sourceSize = toSubject ? rule->hostSize : rule->subjectSize;
        // The source record must hold all that the rule describes; a longer one is accepted and
        // its extra bytes are dropped.
        if (*written + size > room || record.size < sourceSize)
            return false;
        uint8_t* out = destination + *written;
        // Leaves the padding zero, such as bytes 44 to 47 of a tcp record on the host.
        memset(out, 0, size);
        // The size is written afresh from the rule, so the copy that follows starts behind it, at
        // the name.
        store16(out, uint16_t(size), toSubject);
        memcpy(out + 2, source + at + 2, kRecordHead - 2);
        for (const Field& f : rule->fields) {
            if (f.width == 0)
                break;
            convertField(source + at + f.offset, out + f.offset, f.width,
                         f.width == 2 || f.width == 4);
        }
        *written += size;
        // Source and destination advance by different amounts, for tcp towards the host 44 and 48.
        at += record.size;
    }
    return true;
}

} // namespace

uint16_t load16(const uint8_t* p, bool subjectSide)
{
    if (subjectSide)
        return uint16_t(p[0] | (p[1] << 8));
    uint16_t value;
    memcpy(&value, p, 2);
    return value;
}

uint32_t load32(const uint8_t* p, bool subjectSide)
{
    // Each byte is widened before the shift, so a top byte of 0x80 or more does not run into the
    // sign of an int.
    if (subjectSide)
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
               (uint32_t(p[3]) << 24);
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

void store16(uint8_t* p, uint16_t value, bool subjectSide)
{
    if (!subjectSide) {
        memcpy(p, &value, 2);
        return;
    }
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

void store32(uint8_t* p, uint32_t value, bool subjectSide)
{
    if (!subjectSide) {
        memcpy(p, &value, 4);
        return;
    }
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// A subject entry with a tcp match and a 36-byte target has the offsets 156 and 192; on the host
// they become 160 and 200. After a failure the destination may hold part of an entry.
uint32_t convertEntry(Direction direction, const uint8_t* source, uint32_t available,
                      uint8_t* destination, uint32_t room)
{
    const bool toSubject = direction == Direction::kToSubject;
    uint32_t targetOffset = 0;
    uint32_t nextOffset = 0;
    if (!entryBounds(source, !toSubject, available, &targetOffset, &nextOffset) ||
        room < kEntryHead)
        return 0;
    memset(destination, 0, kEntryHead);
    convertHead(source, destination);
    uint32_t written = kEntryHead;
    if (!convertRecords(direction, source, kEntryHead, targetOffset, false, destination, room,
                        &written))
        return 0;
    store16(destination + kTargetOffset, uint16_t(written), toSubject);
    if (!convertRecords(direction, source, targetOffset, nextOffset, true, destination, room,
                        &written))
        return 0;
    store16(destination + kNextOffset, uint16_t(written), toSubject);
    return written;
}

uint32_t convertedEntrySize(Direction direction, const uint8_t* source, uint32_t available)
{
    const bool fromSubject = direction == Direction::kToHost;
    uint32_t targetOffset = 0;
    uint32_t nextOffset = 0;
    if (!entryBounds(source, fromSubject, available, &targetOffset, &nextOffset))
        return 0;
    uint32_t size = kEntryHead;
    for (uint32_t at = kEntryHead; at < nextOffset;) {
        const bool target = at >= targetOffset;
        Walk record;
        // A match may reach no further than the target offset, so no record can lie across the
        // border.
        if (!recordAt(source, fromSubject, at, target ? nextOffset : targetOffset, &record))
            return 0;
        const RecordRule* rule = ruleOrEnd(direction, source + at, target, true);
        if (rule == nullptr)
            return 0;
        size += fromSubject ? rule->hostSize : rule->subjectSize;
        at += record.size;
    }
    return size;
}

// Run this once per buffer: a second pass would take moved offsets for source offsets and move
// them again.
void moveJumps(Direction direction, uint8_t* entries, uint32_t size,
               const std::vector<EntryPlace>& places)
{
    const bool toSubject = direction == Direction::kToSubject;
    for (const EntryPlace& place : places) {
        uint8_t* entry = entries + place.destination;
        // Places are listed in ascending order, so after the first one that does not fit the rest
        // need no look.
        if (place.destination + kEntryHead > size)
            return;
        const uint32_t target = load16(entry + kTargetOffset, toSubject);
        const uint32_t next = load16(entry + kNextOffset, toSubject);
        if (target + kRecordHead + 4 > next)
            continue;
        uint8_t* record = entry + target;
        if (record[2] != '\0')
            continue;  // only the standard target jumps
        const int32_t verdict = int32_t(load32(record + kVerdict, toSubject));
        // Negative values are verdicts, not offsets, and offset 0 is the first entry on both
        // sides, so neither needs moving.
        if (verdict <= 0)
            continue;
        for (const EntryPlace& jumped : places) {
            // If the first entry grows from 192 to 200 bytes, a jump to 192 becomes one to 200. A
            // verdict that matches no entry stays as it is.
            if (jumped.source == uint32_t(verdict)) {
                store32(record + kVerdict, jumped.destination, toSubject);
                break;
            }
        }
    }
}

} // namespace netfilter
