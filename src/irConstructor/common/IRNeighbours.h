// What the IR needs of translation control, the block directory and the front end, which live
// on higher floors: small interfaces that the run loop and the front end fill.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRNEIGHBOURS_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRNEIGHBOURS_H

#include <cstdint>

struct BasicBlock;
class AbstractOperation;

// The per-translation settings and the translation controller's fields that the IR reads.
// Translation control fills them before each translation.
struct IRTranslationSettings {
    bool loadStoreAliasing = true;
    bool loadStoreComplexAliasing = false;
    bool loadStoreAliasingLAL = true;
    bool loadStoreAliasingLAS = true;
    bool loadStoreAliasingSAL = false;
    bool loadStoreAliasingSAS = true;
    bool peCodeReduction = false;
    bool irModifierBB = true;
    bool irModifierGB = true;
    bool extendedBlock = true;
    bool noExactRegisterState = true; // cleared only at precise-exception level 63
    bool storeSplit = true;           // cleared only at precise-exception level 63
    bool flagIndependence = true;     // cleared only at precise-exception level 63
    bool deferredFlagRecords = true;  // cleared only at precise-exception level 63
    bool groupBlockInProgress = false;
    // Group members: a two-way exit tests its compare's operands itself instead of a 0/1 value.
    bool fuseCompareBranches = false;
    uint32_t faultHistoryType = 0;
    bool* copiesMovedFlag = nullptr;  // the current group block's flag, when one is built
    BasicBlock* exitSuccessors[2] = {nullptr, nullptr};
};

// The block directory as the exit builders reach it through the translation record.
class IRBlockDirectory {
public:
    virtual ~IRBlockDirectory() = default;
    virtual BasicBlock* findOrCreateBlock(uint32_t subjectAddress, uint64_t modeKey) = 0;
    virtual BasicBlock* getFlushBlock() = 0;
    // A block never translated nor linked, whose entry takes the thread to the run loop at
    // `subjectAddress` and `modeKey`: the side exit for a state only the interpreter serves.
    // Without such glue (a test's directory) the ordinary successor stands in.
    virtual BasicBlock* makeInterpreterEntry(uint32_t subjectAddress, uint64_t modeKey)
    {
        return findOrCreateBlock(subjectAddress, modeKey);
    }
    // The block's flag byte: value 2 traced, value 4 ends in a computed branch.
    virtual bool isTraced(BasicBlock* block) = 0;
    virtual bool endsInComputedBranch(BasicBlock* block) = 0;
    virtual void markComputedBranch(BasicBlock* block) = 0;
    // Makes the block's link record when it has none and stores the word in it.
    virtual void ensureLinkRecord(BasicBlock* block, uint64_t word) = 0;
};

// The front end's register-pair queries.
class IRFrontEndQueries {
public:
    virtual ~IRFrontEndQueries() = default;
    virtual bool isPairedRegister(uint32_t reg, bool firstHalf) = 0;
    virtual uint32_t pairedRegister(uint32_t reg) { return reg + 2; }
};

// x87 registers in 80-bit form: first halves 128 + 4k, second halves 130 + 4k.
class X87RegisterPairs : public IRFrontEndQueries {
public:
    explicit X87RegisterPairs(bool heldIn80BitForm) : heldIn80BitForm_(heldIn80BitForm) {}
    bool isPairedRegister(uint32_t reg, bool firstHalf) override;
    void setHeldIn80BitForm(bool on) { heldIn80BitForm_ = on; }

private:
    bool heldIn80BitForm_;
};

#endif
