// What the entry check of self-checking blocks needs from the run loop, which keeps the saved
// subject bytes of each block: the record's header as generated code reads it, and the
// comparison with subject memory (filled in by the run loop at start-up).
#ifndef HELIART_CODEGENERATOR_TPPC_CODECHECKSERVICES_H
#define HELIART_CODEGENERATOR_TPPC_CODECHECKSERVICES_H

#include <stdint.h>

class BasicBlock;

// The header of a block's saved subject code (BasicBlock::subjectCodeBackup).
struct CodeCheckRecord {
    uint32_t chunkCount;
    uint32_t stamp; // the partition's stamp when the bytes were last found unchanged
    uint32_t first; // subject address range of the saved bytes
    uint32_t last;
};
static_assert(sizeof(CodeCheckRecord) == 16, "the saved-code record's header");

struct CodeCheckServices {
    // True when subject memory still holds the bytes the block was translated from.
    bool (*verifySubjectCode)(BasicBlock* block, CodeCheckRecord* record);
};
// Until the run loop installs its comparison, reaching it is fatal.
extern CodeCheckServices codeCheckServices;

#endif
