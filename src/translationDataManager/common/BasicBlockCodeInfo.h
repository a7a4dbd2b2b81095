// The 352-byte code-information record of a block: its entry into group code, the register map
// there and the short-cut addresses.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_BASICBLOCKCODEINFO_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_BASICBLOCKCODEINFO_H

#include <stddef.h>
#include <stdint.h>

class SubjectCodeBackup;

class BasicBlockCodeInfo {
public:
    static constexpr uint32_t kRegisterMapEntries = 64;
    static constexpr uint32_t kNoTargetRegister = 2046;
    static constexpr uint32_t kOwnedBufferCount = 3;
    // The owned buffers: the register maps saved at the block's first and second group exit,
    // and the table of its computed-exit switch.
    static constexpr uint32_t kFirstExitMap = 0;
    static constexpr uint32_t kSecondExitMap = 1;
    static constexpr uint32_t kSuccessorTable = 2;

    void initialise();
    // Frees the three owned buffers (made with malloc) and clears their words.
    void freeOwnedBuffers();
    // The buffer in that slot, made (zero-filled, `bytes` long) when there is none yet; null
    // when memory runs out.
    void* ownedBuffer(uint32_t slot, size_t bytes);
    // The short-cut cell of the first or second exit.
    uint64_t* shortCutCell(bool firstExit)
    {
        return firstExit ? &computedSuccessorShortcut : &directSuccessorShortcut;
    }

    uint64_t groupCodeEntry;
    uint32_t registerMap[kRegisterMapEntries];
    uint32_t reserved[2];
    uint32_t liveInMasks[6];
    void* ownedBuffers[kOwnedBufferCount];
    uint64_t computedSuccessorShortcut;
    uint64_t directSuccessorShortcut;
    uint32_t codeStamp;
    SubjectCodeBackup* groupBackup;
};

static_assert(sizeof(BasicBlockCodeInfo) == 352, "code-information records are 352 bytes");

#endif
