// Code-information records: initial values and their owned buffers.
#include "translationDataManager/common/BasicBlockCodeInfo.h"

#include <stdlib.h>
#include <string.h>

// Puts a record into its blank state and manages its three owned buffers, each made on first
// request. initialise() overwrites the buffer pointers without freeing them, so a record that
// already holds buffers needs freeOwnedBuffers() first.
void BasicBlockCodeInfo::initialise()
{
    groupCodeEntry = 0;
    for (uint32_t i = 0; i < kRegisterMapEntries; ++i) {
        registerMap[i] = kNoTargetRegister;
    }
    reserved[0] = 0;
    reserved[1] = 0;
    memset(liveInMasks, 0, sizeof liveInMasks);
    for (uint32_t i = 0; i < kOwnedBufferCount; ++i) {
        ownedBuffers[i] = nullptr;
    }
    computedSuccessorShortcut = 0;
    directSuccessorShortcut = 0;
    codeStamp = 0;
    groupBackup = nullptr;
}

void BasicBlockCodeInfo::freeOwnedBuffers()
{
    for (uint32_t i = 0; i < kOwnedBufferCount; ++i) {
        free(ownedBuffers[i]);
        ownedBuffers[i] = nullptr;
    }
}

void* BasicBlockCodeInfo::ownedBuffer(uint32_t slot, size_t bytes)
{
    if (slot >= kOwnedBufferCount)
        return nullptr;
    // `bytes` counts only when the slot is empty: a later, larger request gets the existing buffer
    // at its old size.
    if (ownedBuffers[slot] == nullptr)
        ownedBuffers[slot] = calloc(1, bytes);
    return ownedBuffers[slot];
}
