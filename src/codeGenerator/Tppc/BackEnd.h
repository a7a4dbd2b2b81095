// The PowerPC back end: writes instruction words into the current code buffer, resolves
// block-local labels and knows the fixed registers of generated code.
#ifndef HELIART_CODEGENERATOR_TPPC_BACKEND_H
#define HELIART_CODEGENERATOR_TPPC_BACKEND_H

#include "codeGenerator/Tppc/LabelTable.h"
#include "codeGenerator/Tppc/ParameterList.h"
#include "codeGenerator/Tppc/PpcInstructions.h"
#include "codeGenerator/common/RegisterIds.h"
#include "irConstructor/common/ExpressionType.h"
#include "codeGenerator/Tppc/StagingSeparation.h"
#include "translationDataManager/common/TargetCodeBuffer.h"
#include "utility/pools/MemoryPool.h"

#include <stdint.h>

class BasicBlock;
class RegisterPressureCounter;
class AbstractOperation;
struct CodeCheckRecord;
class ThreadContext;
struct SignalRaiseRecord;
struct TargetRegisterImage;

// Words with a fixed meaning in generated code.
constexpr uint32_t kEndOfBlockMarker = 0xFCFFFFFC; // after every block; never byte-reversed
constexpr uint32_t kNopWord = 0x60000000;

// Failure codes the back end leaves for the translation controller.
constexpr uint32_t kBackEndLinkerFailureCategory = 132;
constexpr uint32_t kTrampolineOutOfReach = 1;
constexpr uint32_t kLabelsExhausted = 2;

// Conditions of a conditional-branch placeholder word (crField << 16 | condition).
enum BranchCondition : uint16_t {
    kBranchEqual = 0,
    kBranchNotEqual = 1,
    kBranchGreater = 2,
    kBranchLessOrEqual = 3,
    kBranchLess = 4,
    kBranchGreaterOrEqual = 5,
    kBranchUnordered = 6,
    kBranchNotUnordered = 7,
    kBranchDecrementNotZero = 8,
};

// The cache lines that a flush of [start, start + length) touches, 32 bytes each.
struct CacheLineSpan {
    TargetAddress first;
    uint64_t count;
};

class BackEnd {
public:
    static constexpr uint32_t kCacheLineBytes = 32;
    // Room a site needs to load any 64-bit value.
    static constexpr uint32_t kMaxLoadImmediateWords = 5;

    BackEnd();
    ~BackEnd();
    BackEnd(const BackEnd&) = delete;
    BackEnd& operator=(const BackEnd&) = delete;

    // Makes `buffer` the target of emission and labels, and drops pending unreversed regions.
    void installCodeBuffer(TargetCodeBuffer* buffer);
    TargetCodeBuffer* codeBuffer() const { return currentBuffer_; }

    // Emission.
    void emit(uint32_t word) { currentBuffer_->emit(word); }
    // Whoever learns the address may record it: an add just before it stays where it is.
    TargetAddress getCurrentAddress() const
    {
        foldable_.end = 0;
        tail_.end = 0;
        return labelBuffer_->cursor();
    }
    void setCurrentAddress(TargetAddress a)
    {
        foldable_.end = 0;
        tail_.end = 0;
        labelBuffer_->setCursor(a);
        forgetPlaceholderPast(a);
    }
    void plantNop() { emit(kNopWord); }
    void plantAlignTo8();
    void plantLoadImmediate(TRegID reg, uint64_t value);
    // The add just emitted, sum = a + b, whose sum may serve only as the address of the access
    // emitted next: that access can take a and b as its base and index instead.
    void noteAddressableAdd(TRegID sum, TRegID a, TRegID b);
    // True when the last word emitted is that add of `sum` and no address has been asked for
    // since: the add is taken back out of the code and its operands handed out, `base` never r0.
    bool takeAddressableAdd(TRegID sum, TRegID* base, TRegID* index);
    // The same for an addi just emitted, sum = a + k: an access with a displacement form takes
    // a and k instead.
    void noteAddressableAddImmediate(TRegID sum, TRegID a, int32_t k);
    bool takeAddressableAddImmediate(TRegID sum, TRegID* base, int32_t* k);
    // The mask just emitted, result = source & mask (one run of ones), which a shift emitted
    // next may take into its own rotate-and-mask.
    void noteMaskedValue(TRegID result, TRegID source, uint32_t mask);
    // The mask of `result` while it is the last word emitted and no address has been asked for
    // since; false otherwise.
    bool maskedValueOf(TRegID result, TRegID* source, uint32_t* mask) const;
    // Takes back the last word emitted, which the two calls above describe.
    void dropFoldedWord();
    // A run of words that the next node may take back and replace with its own (a test that it
    // can share): the words emitted between the two calls. Asking for an address, defining a
    // label or emitting anything else keeps them for good.
    void beginReplaceableTail();
    void endReplaceableTail();
    // True when the words of the last tail are still the last ones emitted: they are taken back
    // and the cursor stands where they began.
    bool takeReplaceableTail();
    // The words emitted after the last tail while nobody asked for an address, at most `most`
    // of them, into `words`; -1 when there is no such tail or more words followed.
    int32_t wordsAfterReplaceableTail(uint32_t* words, uint32_t most) const;
    // Takes the tail back as takeReplaceableTail does, and the words after it (which the caller
    // read and may emit again).
    bool takeReplaceableTailAndAfter();

    // Blocks.
    void beginBlock(BasicBlock* block, bool chained);
    int32_t endBlock();
    bool inBlock() const { return inBlock_ != 0; }
    // Checks on entry that the block's subject code is unchanged (self-checking partitions).
    void plantEntryCheck(BasicBlock* block, bool useLabel, Tlabel recordLabel);
    // Called by the entry check when the stamps differ: null enters the block, a block goes
    // back to the dispatcher with it.
    static BasicBlock* revalidateBlockEntry(ThreadContext* thread, BasicBlock* block,
                                            CodeCheckRecord* record);
    static BasicBlock* revalidateGroupMemberEntry(ThreadContext* thread, BasicBlock* block,
                                                  CodeCheckRecord* record);
    // Points the block back at the block-entry glue (the leave stub for subject address 0).
    static void setBlockEntryGlue(BasicBlock* block);

    // Finished code.
    void reverseTargetCode(TargetAddress start, TargetAddress end);
    static void flushTargetCode(TargetAddress start, uint64_t length);

    // Redirecting one word of committed code (an exit site), outside any block being emitted.
    // A direct b when the target lies within its reach; false, nothing written, otherwise.
    static bool plantDirectBranchAt(TargetAddress site, TargetAddress target);
    // Writes the far-branch stub at `stub` (target doubleword at stub, code from stub + 8, the
    // block handed on in r3 at stub - 16) and branches the site to its code.
    static void plantAbsoluteBranch(TargetAddress site, TargetAddress stub, TargetAddress target);
    // The direct branch, or else one through the stub reserved for the site's block.
    static void linkBranchSite(TargetAddress site, TargetAddress target);
    // The stub reserved for the block holding a site, 0 when it has none; filled by fault
    // analysis, which reads the blocks' region data.
    static TargetAddress (*farBranchStubForSite)(TargetAddress site);
    // The nine words of a far-branch stub at `stub`, in the order they run.
    static void farBranchStubWords(TargetAddress stub, uint32_t words[9]);
    static CacheLineSpan cacheLinesOf(TargetAddress start, uint64_t length);
    void beginUnreversedRegion();
    void endUnreversedRegion();

    // Labels and fix-ups.
    Tlabel newLabel();
    void defineLabel(Tlabel label, TargetAddress address);
    void addFixup(TargetAddress site, Tlabel label, LabelFixupKind kind);
    void addBranchFixup(TargetAddress site, Tlabel label) { addFixup(site, label, kBranchFixup); }
    void addConditionalBranchFixup(TargetAddress site, Tlabel label)
    {
        addFixup(site, label, kConditionalBranchFixup);
    }
    void addAddressFixup(TargetAddress site, Tlabel label) { addFixup(site, label, kAddressStoreFixup); }
    void plantBranchPlaceholder(Tlabel label);
    void plantBranchToLabel(Tlabel label) { plantBranchPlaceholder(label); }
    void plantConditionWord(uint16_t condition, uint16_t crField);
    // The ordered compare of floating registers a and b just emitted into cr0, which a compare of
    // the same registers may read instead of comparing again.
    void noteOrderedCompare(TRegID a, TRegID b);
    // True when cr0 still holds that compare of a and b, or of b and a (`swapped`): no label since
    // and no word after it that may change cr0 or either register.
    bool orderedCompareInCr0(TRegID a, TRegID b, bool* swapped) const;
    // A branch to the next word between a staging store and the load that reads it back; left
    // out when a branch already follows the last store to the bytes the load reads (given) or
    // the last store of any kind (not given) emitted in the block.
    void plantFixedBranchSite(const stagingSeparation::StagedBytes* load = nullptr);
    void plantLabelAddressLoad(TRegID reg, Tlabel label);
    void S_link();
    LabelTable& labelTable() { return labels_; }

    // Register identities and subject address bases.
    BackEndRegType getBackEndRegType(FrontEndRegType type, bool unused);
    static uint32_t getBackEndRegTypeBits(BackEndRegType type);
    void plantSubjectAddressWindow(TRegID dest, TRegID address);
    void plantPageBaseSelect(TRegID dest, TRegID address);
    // The base of the page of `address` for the locked forms: the page's window, or in
    // memory-consistency mode 3 the page base selector (none for a page promoted to the shared
    // window, r23 otherwise), so that a promoted page stops faulting; otherwise the plain base.
    TRegID getSubjectBaseRegister(TRegID address);
    // The base of subject accesses outside page windows: r23 in memory-consistency mode 3 when
    // generated code cannot run little-endian, otherwise none (0).
    static TRegID subjectMemoryBase();
    // Whether the access may take its address as its operand plus a held displacement
    // register: an access at a + 8 (the register every block finds set), or at a + k for a
    // value the group member being generated holds, with no base register of its own. The slot
    // is 0 for 8, i + 1 for the member's value i, -1 for none.
    static int32_t heldDisplacementSlot(const AbstractOperation* access);
    // Whether the access's address is a value plus a displacement and the access may take two
    // registers as the terms of its indexed form instead (no base register of its own).
    static bool takesIndexedDisplacement(const AbstractOperation* access);
    static bool takesHeldDisplacement(const AbstractOperation* access);
    // The held register an access flagged so takes as its base; kNoRegister when not flagged.
    static TRegID heldDisplacementRegister(const AbstractOperation* access);
    // Whether each access picks its base from its page (page windows, or the selector of mode
    // 3); the string loops then take the base of every element's page with plantElementBase.
    bool selectsBasePerPage() const;
    void plantElementBase(TRegID dest, TRegID address);
    TRegID getStringScratchRegister();
    void releaseStringScratchRegister(TRegID reg);

    // Calls out of generated code. A helper is the address of its function descriptor.
    void storeSubjectRegisters();
    void loadSubjectRegisters();
    void plantHelperCall(uint64_t helper, ParameterList* list, bool saveLiveRegisters);
    void plantHelperCall1(uint64_t helper, uint64_t a, bool storeRegisters);
    void plantHelperCall2(uint64_t helper, uint64_t a, uint64_t b);
    void plantHelperCallWithRegisters(uint64_t helper, TRegID a, TRegID b);
    void plantHelperCallWithRegister(uint64_t helper, TRegID reg, uint64_t b);
    void plantIndirectCall(uint64_t helper, bool throughDescriptor);
    // Keeps every volatile general register the block holds and no check of floating ones:
    // for callers that save those themselves.
    void plantHelperCallSavingVolatiles(uint64_t helper, ParameterList* list)
    {
        plantCallFrame(helper, list, true);
    }
    // At most one call waits for the block's exit; queuing again replaces it.
    void queueHelperCall(uint64_t helper, uint64_t argument);
    void plantQueuedHelperCall();
    void flushPendingHelperCall();
    bool helperCallPending() const { return queuedCallPending_ != 0; }
    // Raises the subject's signal at the precise state of this point of the block.
    void plantSignalRaise(uint32_t signal, uint32_t errorNumber, uint32_t code);
    // The same with the signal word (the x86 vector in bits 24-31) taken from a register.
    void plantSignalRaiseOfWord(TRegID signalWord, uint32_t errorNumber, uint32_t code);
    // Called by that code; never returns into it.
    static void raiseSignalFromTargetCode(ThreadContext* thread, SignalRaiseRecord* record,
                                          TargetRegisterImage* image);
    // high:low := the time base.
    void emitTimeBaseRead(TRegID high, TRegID low);
    // Frame bytes of a planted call.
    static uint32_t helperCallFrameSize(bool saving, bool littleEndian);

    // x86 string loops counted in CTR (REP LODS, STOS, MOVS); `down` is the direction flag.
    void lods8(TRegID ecxO, TRegID esiO, TRegID eaxO, TRegID ecxI, TRegID esiI, TRegID eaxI, bool down);
    void lods16(TRegID ecxO, TRegID esiO, TRegID eaxO, TRegID ecxI, TRegID esiI, TRegID eaxI, bool down);
    void lods32(TRegID ecxO, TRegID esiO, TRegID eaxO, TRegID ecxI, TRegID esiI, TRegID eaxI, bool down);
    void stos8(TRegID ecxO, TRegID ediO, TRegID ecxI, TRegID ediI, TRegID eaxI, bool down);
    void stos16(TRegID ecxO, TRegID ediO, TRegID ecxI, TRegID ediI, TRegID eaxI, bool down);
    void stos32(TRegID ecxO, TRegID ediO, TRegID ecxI, TRegID ediI, TRegID eaxI, bool down);
    void movs8(TRegID ecxO, TRegID esiO, TRegID ediO, TRegID ecxI, TRegID esiI, TRegID ediI, bool down);
    void movs16(TRegID ecxO, TRegID esiO, TRegID ediO, TRegID ecxI, TRegID esiI, TRegID ediI, bool down);
    void movs32(TRegID ecxO, TRegID esiO, TRegID ediO, TRegID ecxI, TRegID esiI, TRegID ediI, bool down);
    // The loop's running state into the homes of ECX, ESI, EDI, EAX (mode 0 MOVS, 1 STOS, 2 LODS)
    // when the translation keeps exact string state.
    void writeStringStateHome(TRegID first, TRegID second, uint32_t mode);

    // Base, limit and 32-bit flag of the segment that a selector names, read from the emulated
    // descriptor tables.
    // First the selector is checked against what segmentRegister takes: a refused one raises
    // the x86 fault (#GP, #NP, #SS) at the node's precise state.
    void plantX86TableSequence(TRegID baseO, TRegID limitO, TRegID flagO, TRegID gdt, TRegID ldt,
                               TRegID selector, uint32_t segmentRegister);

    // Locked read-modify-write of little-endian subject memory; R receives the old value.
    enum PPCAtomicOperation : uint32_t {
        kAtomicNot = 0, kAtomicNegate = 1, kAtomicAdd = 2, kAtomicSubtract = 3,
        kAtomicAnd = 4, kAtomicOr = 5, kAtomicXor = 6,
    };
    void S_AtomicCmpxchgRRRR(TRegID r, TRegID a, TRegID n, TRegID c, uint32_t sizeType);
    void S_AtomicXchgRRR(TRegID r, TRegID a, TRegID n, uint32_t sizeType);
    void plantAtomicArith(TRegID r, TRegID a, TRegID v, uint32_t sizeType, PPCAtomicOperation op);
    void S_AtomicBitTestAndSet(TRegID r, TRegID a, TRegID m);
    void S_AtomicBitTestAndReset(TRegID r, TRegID a, TRegID m);
    void S_AtomicBitTestAndComplement(TRegID r, TRegID a, TRegID m);
    void S_AtomicBitTestAndSet16(TRegID r, TRegID a, TRegID m);
    void S_AtomicBitTestAndReset16(TRegID r, TRegID a, TRegID m);
    void S_AtomicBitTestAndComplement16(TRegID r, TRegID a, TRegID m);
    // D := X op Y, one instruction.
    void plantArithOperation(TRegID d, TRegID x, TRegID y, PPCAtomicOperation op);
    // D := the four bytes of S reversed (three instructions).
    void byteReverseWord(TRegID d, TRegID s);
    // lwarx / stwcx. on B + X; little-endian code goes through T and reverses.
    void plantLoadReserved(TRegID d, TRegID base, TRegID x, TRegID t);
    void plantStoreConditional(TRegID s, TRegID base, TRegID x, TRegID t);

    // Block exits.
    void plantJumpToBlockCode();
    // r3 := successor, then the jump through its code pointer: an exit direct links may patch.
    // A border successor is never linked; with `guardBorder` its guard is tested on the way.
    void plantLinkableExit(BasicBlock* successor, bool guardBorder);
    void plantExitToBlock(BasicBlock* successor);
    void plantChainedExit(BasicBlock* successor);
    void plantSuccessorLookupExit(TRegID target, uint64_t linkRecord);
    void plantComputedSuccessorLookup(TRegID target, BasicBlock* current);
    void plantBranchIfEqual(TRegID reg, int64_t value, Tlabel label);
    void plantBranchIfNotEqual(TRegID reg, int64_t value, Tlabel label);
    // cmpwi (for equality with a wide value xoris and cmplwi through r0, otherwise cmpw through
    // r0), then a branch to `label` on `condition`.
    void plantCompareAndBranch(TRegID reg, int64_t value, Tlabel label, uint16_t condition);
    void plantGroupBlockShortCut(uint64_t target);
    // Jumps through the 8-byte cell, which is set to the address just after the jump when the
    // block is linked: the code falls through until the cell is rewritten. Uses r11 only, so
    // none of `lockedRegisters` (a mask of target registers still needed) is touched.
    void plantJumpThroughCell(TargetAddress cell, uint64_t lockedRegisters);
    // Probes the successor table of `current`'s computed exit for the subject address in
    // `target`: on a hit jumps to the short cut entered there, else falls through. Saves the
    // register state here as the block's first exit map. Plants nothing (false) when the block
    // has no code information or no table can be made.
    bool plantSuccessorSwitch(BasicBlock* current, TRegID target);
    // Words of the switch's probe of the table, after the row address is formed.
    static constexpr uint32_t kSwitchProbeWords = 9;

    // Estimated cycles before the node's result can be used.
    // (Any IR node: the node classes are not included here.)
    template <typename Node>
    static uint16_t getOperationLatency(const Node* node)
    {
        return getOperationLatency(node->expressionType);
    }
    static uint16_t getOperationLatency(ExpressionType type);

    void setFloatingPointUsed() { floatingPointUsed_ = 1; }
    bool floatingPointUsed() const { return floatingPointUsed_ != 0; }
    ParameterList& parameterList() { return parameterList_; }
    RegisterPressureCounter* registerPressureCounter() const { return pressureCounter_; }

private:
    // The last tail taken back, and with `withWordsAfter` the words emitted after it too.
    bool takeTail(bool withWordsAfter);
    // True when, walking back from the cursor within the block, a branch comes before any word
    // that may write the load's bytes (any memory without a load).
    bool branchFollowsLastStore(const stagingSeparation::StagedBytes* load) const;
    // The branch placeholder just planted (its word and the address after it).
    void noteBranchPlaceholder();
    // Words taken back from `cursor` on: a placeholder or compare among them is gone.
    void forgetPlaceholderPast(TargetAddress cursor)
    {
        if (placeholderEnd_ > cursor)
            placeholderEnd_ = 0;
        if (orderedCompare_.end > cursor)
            orderedCompare_.end = 0;
    }

    struct UnreversedRegion {
        TargetAddress start;
        TargetAddress end; // 0 while open
        UnreversedRegion* next;
    };

    // The call itself; the checked form first makes sure that it clobbers no live value.
    // With r3 the successor: enter through its guard, when it has one, in the guard's partition.
    void plantBorderGuardTest();
    void plantCallFrame(uint64_t helper, ParameterList* list, bool saveLiveRegisters);
    // signalWord kNoRegister: the constant signal.
    void plantSignalRaiseCall(TRegID signalWord, uint32_t signal, uint32_t errorNumber, uint32_t code);
    void plantHelperCallUnchecked(uint64_t helper, ParameterList* list);
    void resolveFixup(const LabelFixup& fixup, TargetAddress* end);
    bool plantTrampoline(TargetAddress target, TargetAddress* end);
    void recordLinkFailure(uint32_t type);
    void appendRegion(TargetAddress start, TargetAddress end);
    void discardRegions();
    bool translationUsesPageWindows() const;
    static void reverseWordsUpToMarker(TargetAddress from, TargetAddress to);

    TargetCodeBuffer* currentBuffer_;
    uint8_t floatingPointUsed_;
    BackEnd* self_;
    ParameterList parameterList_;
    uint8_t inBlock_;
    TargetCodeBuffer* labelBuffer_; // always the same buffer as currentBuffer_
    RegisterPressureCounter* pressureCounter_;
    LabelTable labels_;
    uint8_t queuedCallPending_;
    uint64_t queuedCallHelper_;
    uint64_t queuedCallArgument_;
    TargetAddress blockStart_;
    // The last branch placeholder: the address after it (0: none) and the word it was planted as.
    TargetAddress placeholderEnd_;
    uint32_t placeholderWord_;
    // The last ordered compare into cr0: the address after it (0: none) and its registers.
    struct OrderedCompare {
        TargetAddress end;
        TRegID a, b;
    };
    OrderedCompare orderedCompare_;
    // The last word emitted while a later node may fold it into its own.
    enum FoldableKind : uint8_t { kFoldableAdd, kFoldableAddImmediate, kFoldableMask };
    struct FoldableWord {
        TargetAddress end; // the address after the word; 0 when there is none
        FoldableKind kind;
        TRegID result, a, b;
        uint32_t mask;
    };
    bool lastWordIs(FoldableKind kind, TRegID result) const;
    mutable FoldableWord foldable_;
    struct ReplaceableTail {
        TargetAddress start;
        TargetAddress end; // 0 when there is none
    };
    mutable ReplaceableTail tail_;
    MemoryPool regionPool_;
    UnreversedRegion* firstRegion_;
    UnreversedRegion* lastRegion_;
};

#endif
