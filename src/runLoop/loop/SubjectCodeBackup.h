// Copies of the subject bytes a block of a volatile partition was translated from, and the
// check that subject memory still holds them. Each chunk keeps the whole 8-byte-aligned window
// around its bytes; only the chunk's own bytes are compared.
#ifndef HELIART_RUNLOOP_LOOP_SUBJECTCODEBACKUP_H
#define HELIART_RUNLOOP_LOOP_SUBJECTCODEBACKUP_H

#include "runLoop/loop/SubjectCodeChunkList.h"

#include <stdint.h>

class BasicBlock;
class ThreadContext;

// The record's header; the chunks follow it (address, length, then the window from the next
// 8-byte boundary on).
class SubjectCodeBackup {
public:
    uint32_t chunkCount;
    uint32_t codeStamp;      // partition generation at which the bytes were last found unchanged
    uint32_t lowestAddress;  // 0xffffffff without chunks
    uint32_t highestEnd;     // 0 without chunks
};

static_assert(sizeof(SubjectCodeBackup) == 16, "generated code reads the record's header");

// Null when the bytes do not fit one chunk of the backup store.
SubjectCodeBackup* copySubjectCodeToBackup(const SubjectCodeChunkList* chunks, ThreadContext* t,
                                           uint32_t codeStamp);
// Fills the window of the chunk whose header (address, length) is at `header`.
void copyBackupChunk(uint32_t* header, const uint8_t* bytes);
bool verifySubjectCodeBackup(BasicBlock* block, SubjectCodeBackup* record);

#endif
