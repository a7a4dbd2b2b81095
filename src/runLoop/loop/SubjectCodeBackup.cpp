/*
 * Saves the subject bytes a translation was made from and later compares them with live memory. A
 * record is a 16-byte header followed by chunks, each an address, a length and an 8-byte-aligned
 * window. Copying and verifying find the next chunk by the same arithmetic, so a change to the
 * layout has to be made in both walks.
 */
#include "runLoop/loop/SubjectCodeBackup.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SubjectCodeBackupStore.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include <string.h>

namespace {

constexpr uint32_t kChunkHeaderBytes = 8;

// Rounds up past the header: one at 0x1004 ends at 0x100c, so its window starts at 0x1010.
uint8_t* windowOf(uint32_t* header)
{
    uintptr_t end = reinterpret_cast<uintptr_t>(header) + kChunkHeaderBytes;
    return reinterpret_cast<uint8_t*>((end + 7) & ~uintptr_t(7));
}

// Padding up to the next 8-byte boundary of subject memory. For address 0x1003 and length 6 the
// end is 0x1009, and the result is 7; an end already on a boundary gives 0.
uint32_t bytesAfter(uint32_t address, uint32_t length)
{
    return (0u - (address + length)) & 7;
}

// Subject bytes into `out`. While memory consistency is active the pages may live in another
// range, so the reads go through the page-range table with fenced loads.
void readSubject(uint8_t* out, uint32_t address, uint32_t count)
{
    if (!memoryConsistencyActive) {
        memcpy(out, reinterpret_cast<const void*>(uintptr_t(address)), count);
        return;
    }
    // Words are used only where aligned. Seven bytes from 0x1002 go as two single bytes, one word
    // at 0x1004 and one byte at 0x1008, each address being mapped anew.
    while (count > 0) {
        if ((address & 3) == 0 && count >= 4) {
            uint32_t word = loadFenced32(mappedHostAddress(address));
            memcpy(out, &word, 4);
            out += 4, address += 4, count -= 4;
        } else {
            *out++ = loadFenced8(mappedHostAddress(address));
            ++address, --count;
        }
    }
}

uint8_t subjectByte(uint32_t address)
{
    return directSubjectAccess ? loadSubjectLE8(address) : loadFenced8(mappedHostAddress(address));
}

}  // namespace

void copyBackupChunk(uint32_t* header, const uint8_t* bytes)
{
    uint32_t address = header[0];
    uint32_t length = header[1];
    uint8_t* window = windowOf(header);
    uint32_t before = address & 7;
    readSubject(window, address - before, before);
    // The chunk's own bytes come from what the front end read, not from memory again. If memory
    // has changed since, the record still matches the translation and a later check sees the
    // difference.
    memcpy(window + before, bytes, length);
    readSubject(window + before + length, address + length, bytesAfter(address, length));
}

SubjectCodeBackup* copySubjectCodeToBackup(const SubjectCodeChunkList* chunks, ThreadContext* t,
                                           uint32_t codeStamp)
{
    uint32_t total = 0;
    chunks->forEach([&](const SubjectCodeChunk& chunk) { total += chunk.length; });
    // Besides its bytes a chunk needs 8 for the header, up to 7 to align the window and up to 7 on
    // each side, 29 at most, which the 32 covers.
    uint8_t* buffer = SubjectCodeBackupStore::getBuffer(t->cachedPartition->pool,
                                                        total + 16 + 32 * chunks->count(), t);
    if (buffer == nullptr)
        return nullptr;
    uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + 8 + 3) & ~uintptr_t(3);
    SubjectCodeBackup* record = reinterpret_cast<SubjectCodeBackup*>(start);
    record->chunkCount = chunks->count();
    record->codeStamp = codeStamp;
    uint32_t lowest = 0xFFFFFFFFu;
    uint32_t highest = 0;
    uint32_t* header = reinterpret_cast<uint32_t*>(record + 1);
    chunks->forEach([&](const SubjectCodeChunk& chunk) {
        header[0] = chunk.address;
        header[1] = chunk.length;
        copyBackupChunk(header, reinterpret_cast<const uint8_t*>(uintptr_t(chunk.data)));
        if (chunk.address < lowest)
            lowest = chunk.address;
        if (chunk.address + chunk.length > highest)
            highest = chunk.address + chunk.length;
        uint8_t* next = windowOf(header) + (chunk.address & 7) + chunk.length +
                        bytesAfter(chunk.address, chunk.length);
        header = reinterpret_cast<uint32_t*>(next);
    });
    record->lowestAddress = lowest;
    record->highestEnd = highest;
    return record;
}

bool verifySubjectCodeBackup(BasicBlock* block, SubjectCodeBackup* record)
{
    // Only a group head may be checked against a record other than its own (its group's).
    if ((block->flags & BLOCK_GROUP_HEAD) == 0 && record != block->subjectCodeBackup)
        return false;
    if (record == nullptr)
        return false;
    uint32_t* header = reinterpret_cast<uint32_t*>(record + 1);
    for (uint32_t c = 0; c < record->chunkCount; ++c) {
        uint32_t address = header[0];
        uint32_t length = header[1];
        // Skips the leading bytes of the window, so a change to neighbouring data in the same 8
        // bytes does not fail the check.
        const uint8_t* kept = windowOf(header) + (address & 7);
        for (uint32_t i = 0; i < length; ++i)
            if (subjectByte(address + i) != kept[i])
                return false;
        header = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(kept) + length +
                                             bytesAfter(address, length));
    }
    return true;
}

namespace neighbours {

int verifySubjectCodeBackup(BasicBlock* block, SubjectCodeBackup* backup)
{
    // The leading :: selects the global function; the plain name would also find this wrapper.
    return ::verifySubjectCodeBackup(block, backup) ? 1 : 0;
}

}  // namespace neighbours
