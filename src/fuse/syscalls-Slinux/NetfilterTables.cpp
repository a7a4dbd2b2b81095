// Whole packet filter tables: every entry converted, the hooks and jumps moved to the offsets
// of the same entries on the other side.
#include "fuse/syscalls-Slinux/NetfilterTables.h"

#include "fuse/syscalls-Slinux/NetfilterRecords.h"

#include <string.h>

#include <vector>

using namespace netfilter;

namespace {

// Converts whole tables in both directions: host information and entries for the subject, and a
// subject's replacement table for the host. In each case convertEntries converts the entries in
// order and records where each began on both sides. Hooks are then looked up in that list and
// jumps are moved with it, which has to wait until the last entry is placed because a jump may
// lead forward. hostReplaceSize finds the size a host replacement table needs, so that its buffer
// can be made before getIPTReplace fills it.
constexpr uint32_t kHooks = 5;
constexpr uint32_t kNameSize = 32;

// Converts every entry of [source, source + size) into destination; the places of each.
bool convertEntries(Direction d, const uint8_t* source, uint32_t size, uint8_t* destination,
                    uint32_t room, std::vector<EntryPlace>* places, uint32_t* written)
{
    uint32_t at = 0;
    *written = 0;
    while (at < size) {
        const uint32_t length =
            convertEntry(d, source + at, size - at, destination + *written, room - *written);
        // Stopping here also keeps the next offset below from being used unless convertEntry has
        // checked it.
        if (length == 0)
            return false;
        places->push_back(EntryPlace{at, *written});
        // The source advances by its own length, the destination by the converted one. The check
        // has kept this offset within the bytes left, so at cannot pass size.
        at += load16(source + at + kNextOffset, d == Direction::kToHost);
        *written += length;
    }
    return true;
}

// The destination offset of the entry that starts at `source`; `fallback` when none does.
uint32_t placeOf(const std::vector<EntryPlace>& places, uint32_t source, uint32_t fallback)
{
    for (const EntryPlace& place : places) {
        if (place.source == source)
            return place.destination;
    }
    return fallback;
}

} // namespace

bool superMangleAllNetfilterInformation(CommonIPTGetInfo* subjectInfo,
                                        const CommonIPTGetInfo* hostInfo,
                                        SubjectIPTGetEntries* subjectEntries,
                                        const TargetIPTGetEntries* hostEntries)
{
    const uint8_t* hi = hostInfo->bytes;
    uint8_t* si = subjectInfo->bytes;
    memset(si, 0, kInfoSize);
    memcpy(si, hi, kNameSize);
    const uint32_t validHooks = load32(hi + 32, false);
    store32(si + 32, validHooks, true);
    store32(si + 76, load32(hi + 76, false), true);
    // The stated size includes the head, so the head is taken off to get the length of the
    // entries.
    const uint32_t hostSize = hostEntries->size - kHostEntriesHead;
    uint8_t* out = subjectEntries->bytes;
    memset(out, 0, kSubjectEntriesHead);
    memcpy(out, hostEntries->bytes, kNameSize);
    std::vector<EntryPlace> places;
    uint32_t written = 0;
    if (!convertEntries(Direction::kToSubject, hostEntries->bytes + kHostEntriesHead, hostSize,
                        out + kSubjectEntriesHead, subjectEntries->size - kSubjectEntriesHead,
                        &places, &written))
        return false;
    // A hook that names no entry reads 0.
    for (uint32_t i = 0; i < kHooks; ++i) {
        // Hooks that are not valid keep the 0 from the clearing above; with validHooks 0x0e, hooks
        // 1, 2 and 3 are filled.
        if ((validHooks & (1u << i)) == 0)
            continue;
        store32(si + 36 + 4 * i, placeOf(places, load32(hi + 36 + 4 * i, false), 0), true);
        store32(si + 56 + 4 * i, placeOf(places, load32(hi + 56 + 4 * i, false), 0), true);
    }
    moveJumps(Direction::kToSubject, out + kSubjectEntriesHead, written, places);
    store32(si + 80, written, true);
    store32(out + 32, written, true);
    // On entry this size is the room the caller offers; on success it becomes the length in use.
    subjectEntries->size = kSubjectEntriesHead + written;
    return true;
}

// The answer is 0 for a malformed entry, while a table without entries gives the bare head size,
// so the two can be told apart.
uint32_t hostReplaceSize(const SubjectIPTReplace* subject)
{
    const uint8_t* entries = subject->bytes + kSubjectReplaceHead;
    const uint32_t size = subject->size - kSubjectReplaceHead;
    uint32_t hostSize = 0;
    for (uint32_t at = 0; at < size;) {
        const uint32_t length = convertedEntrySize(Direction::kToHost, entries + at, size - at);
        if (length == 0)
            return 0;
        hostSize += length;
        at += load16(entries + at + kNextOffset, true);
    }
    return kHostReplaceHead + hostSize;
}

bool getIPTReplace(TargetIPTReplace* host, const SubjectIPTReplace* subject)
{
    const uint8_t* s = subject->bytes;
    uint8_t* h = host->bytes;
    memset(h, 0, kHostReplaceHead);
    memcpy(h, s, kNameSize);
    // valid_hooks, num_entries, size, the hooks and num_counters: words at 32 to 84.
    for (uint32_t at = 32; at < kCountersOffset; at += 4)
        store32(h + at, load32(s + at, true), false);
    std::vector<EntryPlace> places;
    uint32_t written = 0;
    if (!convertEntries(Direction::kToHost, s + kSubjectReplaceHead,
                        subject->size - kSubjectReplaceHead, h + kHostReplaceHead,
                        host->size - kHostReplaceHead, &places, &written))
        return false;
    // Ten words, the five hooks and the five underflows, lie side by side from 44 to 83. An offset
    // that matches no entry is kept as it was, unlike in the conversion to the subject, where it
    // reads 0.
    for (uint32_t i = 0; i < 2 * kHooks; ++i) {
        const uint32_t offset = load32(s + 44 + 4 * i, true);
        store32(h + 44 + 4 * i, placeOf(places, offset, offset), false);
    }
    moveJumps(Direction::kToHost, h + kHostReplaceHead, written, places);
    // The loop over the words copied the subject's size here; it is replaced by the converted
    // length. The number of entries stays right, as each entry gives exactly one.
    store32(h + 40, written, false);
    return true;
}
