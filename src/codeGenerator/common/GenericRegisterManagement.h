// Register manager: maps abstract registers to PowerPC registers while a block is generated,
// plants the spills and fills this needs, and knows the fixed homes of the x86 registers.
#ifndef HELIART_CODEGENERATOR_COMMON_GENERICREGISTERMANAGEMENT_H
#define HELIART_CODEGENERATOR_COMMON_GENERICREGISTERMANAGEMENT_H

#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/RegisterIds.h"

#include <stdint.h>

class BackEnd;

constexpr ARegID kFirstTemporary = 182;
constexpr uint32_t kAbstractRegisterTableSize = 1982;
constexpr uint32_t kInitialPoolSize = 232;
constexpr uint32_t kPoolGrowth = 50;
constexpr uint32_t kTargetRegisterCount = 64;
constexpr uint32_t kTableAlignment = 16;
constexpr uint32_t kReservedStamp = 65535;
constexpr uint32_t kNoBackEndRegType = 4;
// Bit t set: target register t may be handed out (r3, r5-r9, r14-r20, r24-r31, f1-f31).
constexpr uint64_t kAllocationMask = 0xfffffffeff1fc3e8ull;
// The general registers handed out for temporaries: those below the subject registers' homes.
constexpr uint32_t kIntegerScratchCount = uint32_t(__builtin_popcountll(kAllocationMask & 0xFFFFFFull));
// Bit t set: general register t holds a value for the whole group member being generated
// (GroupBlockCodeState's held values) and is not handed out meanwhile.
extern uint64_t groupHeldTargets;

// Failure code left when a group block needs more abstract registers than the tables hold:
// the group-block translation retries with fewer members on it.
constexpr uint32_t kRegisterPoolFailureCategory = 132;
constexpr uint32_t kRegisterPoolFailureType = 1;
// Every register of the bank pinned by the node being generated, or reserved for the group.
constexpr uint32_t kTargetRegistersFailureType = 2;
// Failure code of the same overflow in a basic block: retranslated with fewer instructions.
constexpr uint32_t kAbstractTableFailureCategory = 2;
constexpr uint32_t kAbstractTableFailureType = 2;

class GenericRegisterManagement {
public:
    struct ClassRecord {
        uint32_t classId;
        uint32_t widthBits;
        uint8_t idsPerValueMinus1;
        ARegID cursor;
        ARegID savedCursor;
        uint8_t registersPerValueMinus1;
        uint32_t backEndType[2]; // taken with the write flag false and true
    };

    explicit GenericRegisterManagement(BackEnd* backEnd = nullptr);
    virtual ~GenericRegisterManagement() {}
    void setBackEnd(BackEnd* backEnd) { backEnd_ = backEnd; }
    BackEnd* backEnd() const { return backEnd_; }

    // ---- numbering (no allocation state) ----
    // EAX..EDI live permanently in r24..r31 (x86 encoding order).
    static TRegID subjectRegisterHome(uint32_t n) { return n < 8 ? 24 + n : kNoRegister; }
    static uint32_t subjectRegisterOfHome(TRegID t)
    {
        return isSubjectHomeRegister(t) ? t - 24 : kNoRegister;
    }
    static uint32_t subjectRegisterIndex(ARegID a) { return isSubjectRegister(a) ? a : kNoRegister; }
    static bool isSubjectHomeRegister(TRegID t) { return t >= 24 && t <= 31; }
    static bool isSubjectRegister(ARegID a) { return a < 8; }
    // ECX of a REP string loop lives in CTR.
    static TRegID getCounterRegister() { return kCounterTReg; }
    static bool isCounterRegister(TRegID t) { return t == kCounterTReg; }
    // The slot of a register in a saved Linux PowerPC machine context (CTR is slot 35).
    static uint32_t savedContextSlot(TRegID t) { return isCounterRegister(t) ? 35 : t; }
    static bool isAllocatable(TRegID t)
    {
        return t < 64 && (((kAllocationMask & ~groupHeldTargets) >> t) & 1);
    }
    static bool isTemporary(ARegID a) { return a >= kFirstTemporary && a < kAbstractRegisterTableSize; }
    // The front end's class and width of a subject-state register.
    static uint32_t subjectRegisterClass(ARegID a);
    static uint32_t registerWidthOf(ARegID a);
    static uint32_t getTargetRegisterClass(TRegID t);

    // ---- block start ----
    void reset();
    void bindSubjectHomes();

    // ---- the Heavy path (group blocks; hands over to Lite outside them) ----
    TRegID allocateTargetRegisterHeavy(ARegID a, bool fill, bool write, TRegID wanted, bool touchLRU,
                                       TRegID avoid);
    TRegID allocateResultRegister(ARegID a, TRegID wanted, TRegID avoid);
    // Leaves a's value in wanted (moving or filling it) and returns wanted.
    TRegID allocateSpecificTargetRegister(ARegID a, bool fill, bool write, TRegID wanted, bool touchLRU);
    // The register that already holds `a`, refreshed (dirty when written) and pinned, unless it
    // is `avoid`; a holding of `avoid` or of no real register is released. kNoRegister then.
    TRegID takeHoldingRegister(ARegID a, bool write, TRegID avoid);
    void bindTargetRegister(ARegID a, TRegID t, bool fill, bool write, bool touchLRU, uint8_t extra);
    void releaseTargetRegister(TRegID t, bool writeBack);
    TRegID findFreeTargetRegister(TRegID* hints, TRegID lo, TRegID hi, uint8_t extra, TRegID avoid);
    TRegID selectFurthestUseVictim(TRegID lo, TRegID hi);
    virtual TRegID allocateAbstractRegister(FrontEndRegType c);
    ARegID allocateAbstractRegisterInPool(FrontEndRegType c);
    virtual void releaseAbstractRegister(ARegID a);
    virtual ARegID getAbstractRegister(TRegID t);
    uint32_t getValueBits(ARegID a, TRegID t) const;

    // ---- the Lite path (basic blocks) ----
    TRegID allocateTargetRegisterLite(ARegID a, bool fill, bool write, TRegID wanted, bool touchLRU,
                                      TRegID avoid);
    TRegID allocateResultRegisterLite(ARegID a);
    TRegID findFreeTargetRegLite(TRegID lo, TRegID hi, TRegID avoid);
    TRegID findFreeFloatingRegLite(TRegID lo, TRegID hi, TRegID avoid);
    ARegID allocateAbstractRegisterLite(FrontEndRegType c);
    uint32_t getClassBackEndRegType(uint32_t cls, bool write) const;
    void storeAssignedValueLite(ARegID d, ARegID v);

    // ---- register maps and definitions ----
    void saveRegisterMap(BlockRegisterMap* out) const;
    void adoptRegisterMap(const BlockRegisterMap* map, bool consultReserved);
    void enterRegisterMap(const BlockRegisterMap* map, const uint32_t* liveSet, bool allIds);
    // True when enterRegisterMap with the same arguments would plant nothing: every value the
    // map names is where it names it, none held clean there is newer than its home, and no
    // live field newer than its home is in a register the map gives to something else.
    bool entersRegisterMapWithoutCode(const BlockRegisterMap* map, const uint32_t* liveSet,
                                      bool allIds) const;
    void checkpoint();
    void rollback();
    // A copy of the allocation state that nests inside checkpoint and rollback: a group exit
    // that plants a map entry on one path restores the state the other paths leave from.
    struct SavedState;
    void saveState(SavedState& out) const;
    void restoreSavedState(const SavedState& in);
    void flushSubjectRegisters();
    void refillLoopHeadMap();
    TRegID reserveEntryRegister(BlockRegisterMap* map, uint32_t x) const;
    void storeAssignedValue(ARegID d, ARegID v);
    // d takes over the register holding v; false when it cannot live there and v's value went
    // to d's home instead.
    bool rebindDefinition(ARegID d, ARegID v);
    bool canTakeOverRegister(ARegID d, TRegID t) const;
    void copyRegister(ARegID d, ARegID s);
    void storeConstant(ARegID a, uint32_t value);
    void fillTargetRegister(ARegID a, TRegID t);

    // ---- touches and memory-home aliases ----
    void touchDefinedRegister(ARegID a);
    void touchRegisterSpan(ARegID a);
    void recordRegisterCopy(ARegID r, ARegID a);
    void forgetRegisterCopy(ARegID r);

    // Binds subject field x to target register t, which holds its value already (no code).
    void bindFieldAt(ARegID x, TRegID t, bool dirty);
    // x is an x87 register the group holds in a floating register of its own.
    static bool isGroupHeld(ARegID x);

    // Clears every pinned mark (between nodes, by the block generator).
    void clearPinned();

    // Calls visit(x, t) for each subject field x (EAX..EDI aside: they never leave their home
    // registers) whose newest value is in target register t alone, as the code planted so far
    // leaves it. A register bound without a fill for a result of the node being generated is
    // left out: its instruction has not written it yet, and the field's value is the home's.
    template <class Visit>
    void forEachFieldNewerThanHome(Visit visit) const
    {
        for (TRegID t = 0; t < kTargetRegisterCount; ++t) {
            const ARegID x = occupant_[t];
            if (x >= 8 && x < kFirstTemporary && dirty_[t] && !unwritten_[t] && extra_[t] == 0 &&
                alias_[x] == kNoRegister)
                visit(x, t);
        }
    }

    // ---- state queries ----
    bool isInUse(ARegID a) const { return a < kAbstractRegisterTableSize && inUse_[a]; }
    // The target register holding a, or 2046.
    TRegID holderOf(ARegID a) const { return a < kAbstractRegisterTableSize ? holder_[a] : kNoRegister; }
    bool isMapped(ARegID a) const { return isInUse(a) && holder_[a] < kTargetRegisterCount; }
    uint32_t classOf(ARegID a) const { return a < kAbstractRegisterTableSize ? class_[a] : 4; }
    ARegID occupantOf(TRegID t) const { return t < kTargetRegisterCount ? occupant_[t] : kNoRegister; }
    bool isDirty(TRegID t) const { return t < kTargetRegisterCount && dirty_[t]; }
    bool isPinned(TRegID t) const { return t < kTargetRegisterCount && pinned_[t]; }
    uint32_t stampOf(TRegID t) const { return t < kTargetRegisterCount ? stamp_[t] : 0; }
    ARegID aliasOf(ARegID a) const { return a < kAbstractRegisterTableSize ? alias_[a] : kNoRegister; }
    uint32_t freeIntegerCount() const { return freeCount_[0]; }
    uint32_t freeFloatingCount() const { return freeCount_[1]; }
    uint32_t poolSize() const { return poolSize_; }
    ARegID liteCursor() const { return liteCursor_; }
    const ClassRecord& classRecord(uint32_t c) const { return classes_[c]; }

private:
    struct AllocationState {
        uint32_t poolSize;
        alignas(kTableAlignment) uint8_t cls[kAbstractRegisterTableSize];
        alignas(kTableAlignment) TRegID holder[kAbstractRegisterTableSize];
        alignas(kTableAlignment) uint8_t inUse[kAbstractRegisterTableSize];
        alignas(kTableAlignment) ARegID occupant[kTargetRegisterCount];
        alignas(kTableAlignment) uint32_t stamp[kTargetRegisterCount];
        alignas(kTableAlignment) uint8_t dirty[kTargetRegisterCount];
        alignas(kTableAlignment) uint8_t extra[kTargetRegisterCount];
        uint32_t freeCount[2];
        TRegID hints[2][4];
        uint32_t stampCounter;
    };

    const ClassRecord* findClassRecord(uint32_t cls) const;
    static uint32_t bankOf(TRegID t) { return t < 32 ? 0 : 1; }
    bool groupBlockInProgress() const;
    bool isReservedForGroupBlock(ARegID a) const;
    TRegID leastRecentlyUsedVictim(TRegID lo, TRegID hi, bool excludeReserved) const;
    TRegID failTargetRegisterAllocation(TRegID lo, TRegID hi);
    // The back end's registered SPILL_POLICY switch, read as the signed integer it is.
    static int32_t spillPolicy();
    bool growPool();
    void noteTouched(ARegID a)
    {
        if (a >= touchedLimit_ && a < kAbstractRegisterTableSize)
            touchedLimit_ = a + 1;
    }
    ARegID failAbstractRegisterAllocation(FrontEndRegType c, uint32_t category, uint32_t type);
    void plantFill(ARegID a, TRegID t);
    void plantSpill(ARegID a, TRegID t);
    void putBackHint(TRegID t);
    void resetHints();
    [[noreturn]] void noTargetRegister(const char* signature, uint32_t line) const;
    [[noreturn]] void callerError(const char* signature, uint32_t line) const;
    void captureState(AllocationState& out) const;
    void restoreState(const AllocationState& in);

public:
    struct SavedState {
        AllocationState state;
        ARegID cursors[5];
    };

private:

    BackEnd* backEnd_;
    ClassRecord classes_[5];
    ARegID firstTemporary_;
    uint32_t poolSize_;
    // Ids from here on are as the initial tables hold them: reset restores only those below.
    uint32_t touchedLimit_;
    // The tables are copied whole or in part at every reset and checkpoint: a table and its
    // copy at the same alignment let memcpy move doublewords rather than bytes.
    alignas(kTableAlignment) uint8_t class_[kAbstractRegisterTableSize];
    alignas(kTableAlignment) TRegID holder_[kAbstractRegisterTableSize];
    alignas(kTableAlignment) uint8_t inUse_[kAbstractRegisterTableSize];
    alignas(kTableAlignment) uint8_t initialClass_[kAbstractRegisterTableSize];
    alignas(kTableAlignment) TRegID initialHolder_[kAbstractRegisterTableSize];
    alignas(kTableAlignment) uint8_t initialInUse_[kAbstractRegisterTableSize];
    alignas(kTableAlignment) ARegID alias_[kAbstractRegisterTableSize];
    ARegID reverseAlias_[kFirstTemporary];
    // The copies recorded since the last reset, the only entries of the alias tables that are
    // not kNoRegister: reset clears just these, or both tables whole once more were recorded
    // than listed.
    static constexpr uint32_t kListedCopies = 32;
    ARegID copiedIds_[kListedCopies];
    ARegID copiedHomes_[kListedCopies];
    uint32_t copyCount_ = kListedCopies + 1;
    alignas(kTableAlignment) ARegID occupant_[kTargetRegisterCount];
    alignas(kTableAlignment) uint32_t stamp_[kTargetRegisterCount];
    alignas(kTableAlignment) uint8_t dirty_[kTargetRegisterCount];
    alignas(kTableAlignment) uint8_t extra_[kTargetRegisterCount];
    uint8_t pinned_[kTargetRegisterCount];
    // Bound for a result, without a fill, by the node being generated.
    uint8_t unwritten_[kTargetRegisterCount];
    alignas(kTableAlignment) ARegID initialOccupant_[kTargetRegisterCount];
    alignas(kTableAlignment) uint32_t initialStamp_[kTargetRegisterCount];
    uint32_t freeCount_[2];
    TRegID hints_[2][4];
    uint32_t stampCounter_;
    ARegID liteCursor_;
    AllocationState checkpoint_;
};

// The one register manager of the process.
extern GenericRegisterManagement* genericRegisterManagement;

#endif
