// Recording and committing flag-setting operations, and building one flag from the record.
#include "irConstructor/Sx86/BrenmorFlagManagement.h"

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/LazyFlagRules.h"
#include "irConstructor/Sx86/LazyFlagsEncodings.h"
#include "irConstructor/Sx86/X86DecodeRecord.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

// The two settings that precise-exception level 63 turns off.
bool flagIndependenceOn()
{
    // Without an IR context the setting counts as on.
    IRContext* ir = B().irContext;
    return ir == nullptr || ir->settings.flagIndependence;
}

bool deferredRecordsOn()
{
    IRContext* ir = B().irContext;
    return ir == nullptr || ir->settings.deferredFlagRecords;
}

// Whether a kind's six rules all compute from its operands and result alone: then no flag slot
// is read while the kind stands, and the slots' older values are dead.
bool readsNoFlagSlot(const LazyFlagsKindRow& row)
{
    // One rule outside this list makes the whole kind count as reading a slot. That is the
    // cautious answer: commitRecord then marks the slots written instead of void.
    for (FlagRule rule : row.rules) {
        switch (rule) {
        case FlagRule::Zero: case FlagRule::One: case FlagRule::S: case FlagRule::Z:
        case FlagRule::P: case FlagRule::AddO: case FlagRule::AddA: case FlagRule::AddC:
        case FlagRule::SubO: case FlagRule::SubA: case FlagRule::SubC:
        case FlagRule::NegO: case FlagRule::NegA: case FlagRule::NegC:
            break;
        default:
            return false;
        }
    }
    return true;
}

// A shift by a constant whose five-bit count is not 0 sets every flag it defines.
bool shiftSetsAllFlags(const BrenmorFlagManagement::Record& record)
{
    if (record.kind != LF_SHL && record.kind != LF_SHR && record.kind != LF_SAR)
        return false;
    Expression* count = record.operands[1];
    // The mask is the one x86 applies to the count: 33 gives 1 and qualifies, 32 gives 0, and a
    // shift by 0 leaves the flags as they were.
    return count != nullptr && count->isConstant() && (count->constantValue() & 31) != 0;
}

} // namespace

BrenmorFlagManagement::BrenmorFlagManagement(X86IRConstructor* constructor, X86LazyState* state,
                                             X86OperationTable* host)
    : alwaysRectify(FE_OPT_FLAGS ? 0 : 1), constructor_(constructor), state_(state), host_(host)
{
}

// Queued records are dropped, not committed, so whatever the previous block still owes must be
// committed before this call.
void BrenmorFlagManagement::startBlock()
{
    count = 0;
    committed = 0;
    alwaysRectify = FE_OPT_FLAGS ? 0 : 1;
}

// Only queues the operation with its operand expressions. Nothing reaches the state word or the
// lazy registers until commitRecords, so an operation that is overwritten before anyone reads its
// flags costs no stores.
void BrenmorFlagManagement::recordOperation(const X86Instruction& in, unsigned kind,
                                            unsigned sizeBits)
{
    if (kind < 5) {
        // These overwrite all six flags and read none: what is pending no longer matters.
        count = 0;
        // Happens at most once in a block, and only while nothing has been committed.
        // commitRecords sets the same mark, because from then on the flags from before may have
        // been used.
        if (flagIndependenceOn() && !committed) {
            committed = 1;
            state_->maskWord |= (0x3Full << 18) | kWordHeaderFieldMask;
        }
    } else if (count == kRecordCapacity) {
        // Committing empties the queue, which keeps the index below within the array.
        commitRecords();
    }
    Record& record = records[count];
    for (int j = 0; j < 3; ++j) {
        record.states[j] = 0;
        record.operands[j] = nullptr;
        const X86Operand& op = in.operands[j];
        if (op.kind == X86O_NONE)
            continue;
        // AH still stands for the x87 status word here, so the operand is noted by state 1 and no
        // expression is fetched for it. storeLazyOperands later turns that state into a mark on
        // REG_LAZY0.
        if (op.kind == X86O_REGISTER && op.reg == REG_AH && X87_LAZY_FSTSW_AX &&
            (state_->word & kWordStatusWordInAx) && in.subOperation != 0x6C) {
            record.states[j] = 1;
            continue;
        }
        record.operands[j] = constructor_->operandValues.getOperand(in, j, 0);
    }
    record.size = uint8_t(sizeBits);
    record.kind = uint8_t(kind);
    ++count;
    if (!deferredRecordsOn())
        commitRecords();
}

// Kinds from 32 up do not carry a size: kind 34 is encoded as 2 with kNoSize, and its size is
// noted as 0, which currentKind reports as 32. A table index of 0 means that the word cannot
// express the operation, and commitRecords acts on that.
void BrenmorFlagManagement::setHeader(unsigned kind, unsigned size)
{
    FlagSettingOperationSize header =
        kind < 32 ? FlagSettingOperationSize::make(kind, unsigned(X86LazyState::getHeaderFromSizeType(X86SizeType(size))))
                  : FlagSettingOperationSize::make(kind - 32, FlagSettingOperationSize::kNoSize);
    uint64_t index = lazyEncodingByHeaderTable[header.header()];
    state_->word = (state_->word & ~kWordHeaderFieldMask) | (index << kWordEncodingShift);
    state_->setDecodedHeader(header, kind, kind < 32 ? size : 0);
}

// Operand j belongs in REG_LAZY0 + j, so the three lazy registers must stay numbered in a row.
void BrenmorFlagManagement::storeLazyOperands(const Record& record)
{
    if (record.kind == LF_RECTIFIED) {
        state_->markSlotVoid(REG_LAZY0);
        state_->markSlotVoid(REG_LAZY1);
        state_->markWritten(REG_LAZY2);
        state_->markWritten(REG_LAZYINC);
        return;
    }
    for (uint32_t j = 0; j < 3; ++j) {
        if (record.states[j] == 1 && j == 0)
            state_->markLazyOperandIsAH(REG_LAZY0);
        else if (record.operands[j])
            state_->setLazyOperand(REG_LAZY0 + j, record.operands[j]);
        else
            state_->markWritten(REG_LAZY0 + j);
    }
}

// Works in a fixed order: old flags are evaluated while the state still describes the previous
// operation, then the slots, the header and the operands are replaced. With the header set first,
// evaluateFlag would apply the new kind's rules to the old operands.
void BrenmorFlagManagement::commitRecord(const Record& record)
{
    // Bit 1 of the field says that an operation is pending and bit 0 that it is a decrement, so 2
    // is INC and 3 is DEC. Narrower INC and DEC take the general path below.
    if (record.size == 32 && (record.kind == LF_INC || record.kind == LF_DEC)) {
        // The flags of the operation before stay recorded for CF.
        uint64_t pending = record.kind == LF_INC ? 2 : 3;
        state_->word = (state_->word & ~(3ull << kWordPendingIncDecShift)) | (pending << kWordPendingIncDecShift);
        if (record.operands[0])
            B().assignRegister(REG_LAZYINC, record.operands[0]);
        else
            state_->markWritten(REG_LAZYINC);
        return;
    }
    const LazyFlagsKindRow& row = lazyFlagsKindTable[record.kind];
    Expression* previous[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Such a shift leaves no flag dependent on its old value, so the row's needsPrevious bits can
    // be ignored and no expressions are built for them.
    if (!shiftSetsAllFlags(record)) {
        // All old values first: a rule may read a flag slot that another flag's store replaces.
        for (unsigned f = 0; f < 6; ++f)
            if ((row.needsPrevious >> f) & 1)
                previous[f] = evaluateFlag(f);
    }
    const bool slotsDead = readsNoFlagSlot(row);
    // REG_OF + f is the slot of flag f, so the slot registers must keep the order of the flag
    // numbers. A preserved old value takes precedence over marking the slot void or written.
    for (unsigned f = 0; f < 6; ++f) {
        if (previous[f])
            state_->storeRegister(REG_OF + f, previous[f]);
        else if (slotsDead)
            state_->markSlotVoid(REG_OF + f);
        else
            state_->markWritten(REG_OF + f);
    }
    setHeader(record.kind, record.size);
    storeLazyOperands(record);
}

// Afterwards the queue is empty, and the flags can be had either from the encoding in the word or
// from their slots. evaluateFlag relies on this.
void BrenmorFlagManagement::commitRecords()
{
    committed = 1;
    // Oldest first, since each commit may evaluate flags that the one before it left behind.
    for (uint32_t i = 0; i < count; ++i)
        commitRecord(records[i]);
    count = 0;
    unsigned kind = 0;
    unsigned size = 0;
    bool pending = false;
    currentKind(&kind, &size, &pending);
    uint64_t index = (state_->word >> kWordEncodingShift) & 31;
    // LF_RECTIFIED is complete even at index 0, because its flags are already in the slots.
    if (index != 0 || kind == LF_RECTIFIED)
        return;
    // The word cannot carry this operation: the six flags go to their slots now.
    Expression* values[6];
    // Evaluate all six before storing any, or a store could replace a slot that a later rule still
    // reads.
    for (unsigned f = 0; f < 6; ++f)
        values[f] = evaluateFlag(f);
    for (unsigned f = 0; f < 6; ++f)
        state_->storeRegister(REG_OF + f, values[f]);
    setHeader(LF_RECTIFIED, 0);
    state_->markSlotVoid(REG_LAZY0);
    state_->markSlotVoid(REG_LAZY1);
}

// Reports the committed state only; queued records are not seen. With an INC or DEC pending, kind
// and size still describe the operation before it.
void BrenmorFlagManagement::currentKind(unsigned* kind, unsigned* size, bool* pendingIncDec)
{
    state_->decodeFlagHeader();
    *kind = state_->flagKind;
    *size = state_->flagSize ? state_->flagSize : 32;
    *pendingIncDec = ((state_->word >> kWordPendingIncDecShift) & 3) != 0;
}

// Gets the result by replaying the recorded operation: a made-up instruction with lazy operands
// goes through the same host table handler as a decoded one, and the handler leaves its result in
// operandValues.lazyResult.
Expression* BrenmorFlagManagement::recomputeResult(unsigned kind, unsigned size)
{
    const LazyFlagsKindRow& row = lazyFlagsKindTable[kind];
    X86Instruction synthetic = {};
    synthetic.instructionId = row.instructionId;
    synthetic.subOperation = row.subOperation;
    synthetic.flagsKind = kX86NoFlags;
    synthetic.operandSize = uint8_t(size);
    synthetic.addressSize = 32;
    synthetic.address = constructor_->instruction.address;
    for (int i = 0; i < 3; ++i)
        synthetic.operands[i] = X86Operand{X86O_LAZY, 0, uint8_t(size), 0};
    // The handler works on the constructor's own operand values, which belong to the instruction
    // now being translated. They are put back afterwards.
    X86OperandValues saved = constructor_->operandValues;
    constructor_->operandValues.reset();
    constructor_->operandValues.lazyResult = nullptr;
    // Passed in place of this object, so that the replay does not queue a new record here.
    NullFlagManagement fromSlots(state_);
    host_->slots[row.instructionId](*constructor_, synthetic, &fromSlots);
    Expression* result = constructor_->operandValues.lazyResult;
    constructor_->operandValues = saved;
    return result ? result : B().makeConstant(0);
}

// Does not commit, which lets commitRecord call it halfway through a commit. Other callers must
// have committed first, as getFlag does.
Expression* BrenmorFlagManagement::evaluateFlag(unsigned flag)
{
    unsigned kind = 0;
    unsigned size = 32;
    bool pending = false;
    currentKind(&kind, &size, &pending);
    LazyFlagRules rules(*state_);
    // A pending INC or DEC decides every flag but CF. After a CMP and a 32-bit DEC, ZF comes from
    // REG_LAZYINC and CF still from the CMP.
    if (pending && flag != X86_FLAG_CF) {
        bool dec = ((state_->word >> kWordPendingIncDecShift) & 1) != 0;
        LazyRuleOperands o{};
        o.a = state_->loadRegister(REG_LAZYINC, 0);
        o.b = B().makeConstant(1);
        // REG_LAZYINC holds the value before the step, so the result is formed here. For DEC of 1,
        // adding 0xFFFFFFFF wraps to 0.
        o.r = dec ? B().makeAddImmediate(kPlainBits, o.a, 0xFFFFFFFFu) : B().makeAddImmediate(kPlainBits, o.a, 1);
        o.size = 32;
        return rules.build(lazyFlagsKindTable[dec ? LF_DEC : LF_INC].rules[flag], flag, o);
    }
    FlagRule rule = lazyFlagsKindTable[kind].rules[flag];
    LazyRuleOperands o{};
    o.size = size;
    // These rules are built without operands, so returning here avoids reading lazy registers for
    // nothing.
    if (rule == FlagRule::Keep || rule == FlagRule::Zero || rule == FlagRule::One ||
        rule == FlagRule::Cmc || rule == FlagRule::Error)
        return rules.build(rule, flag, o);
    o.a = state_->readLazyOperand(REG_LAZY0);
    o.b = state_->readLazyOperand(REG_LAZY1);
    if (rule == FlagRule::ShrdO)
        o.c = state_->readLazyOperand(REG_LAZY2);
    // The replay builds a whole operation, so it is done only for rules that use the result.
    if (LazyFlagRules::needsResult(rule))
        o.r = recomputeResult(kind, size);
    return rules.build(rule, flag, o);
}

Expression* BrenmorFlagManagement::getFlag(unsigned flag)
{
    commitRecords();
    return evaluateFlag(flag);
}

void BrenmorFlagManagement::rectifyFlags()
{
    commitRecords();
    unsigned kind = 0;
    unsigned size = 0;
    bool pending = false;
    currentKind(&kind, &size, &pending);
    uint64_t index = (state_->word >> kWordEncodingShift) & 31;
    // An encoding that the word can carry is left lazy unless alwaysRectify is set, as it is when
    // FE_OPT_FLAGS is off.
    if (!alwaysRectify && (index != 0 || kind == LF_RECTIFIED))
        return;
    // Rectifying is committed like any other operation: commitRecord evaluates the flags that the
    // LF_RECTIFIED row lists as needed and stores them in their slots. The queue is empty at this
    // point, so entry 0 is free.
    Record rectified = {};
    rectified.kind = LF_RECTIFIED;
    rectified.size = 32;
    records[0] = rectified;
    count = 1;
    commitRecords();
    rectifyX87Conditions();
}

// Values are shifted into place without masking, so each flag must be 0 or 1. nBits leaves out the
// higher flags: 16 includes NT but not AC or ID, and 8 also drops OF at bit 11. DF and the
// constant bits are put in at any width.
Expression* BrenmorFlagManagement::buildFlagsImage(unsigned nBits)
{
    commitRecords();
    static const unsigned kPosition[6] = {11, 7, 6, 4, 2, 0};
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* image = b.makeConstant(0x202);
    if (nBits > 21)
        image = b.makeOr(kPlainBits, image, b.makeShiftLeftImmediate(kPlainBits, state_->loadRegister(REG_ID, 0), 21));
    if (nBits > 18)
        image = b.makeOr(kPlainBits, image, b.makeShiftLeftImmediate(kPlainBits, state_->loadRegister(REG_AC, 0), 18));
    if (nBits > 14)
        image = b.makeOr(kPlainBits, image, b.makeShiftLeftImmediate(kPlainBits, state_->loadRegister(REG_NT, 0), 14));
    for (unsigned f = 0; f < 6; ++f)
        if (kPosition[f] < nBits)
            image = b.makeOr(kPlainBits, image, b.makeShiftLeftImmediate(kPlainBits, evaluateFlag(f), kPosition[f]));
    return b.makeOr(kPlainBits, image, b.makeShiftLeftImmediate(kPlainBits, state_->loadRegister(REG_DF, 0), 10));
}

void BrenmorFlagManagement::setFlagsFromImage(Expression* image, unsigned nBits)
{
    // Entry i is the bit for register REG_OF + i, so the last three follow the register order ID,
    // AC, DF. NT is assigned separately below.
    static const unsigned kPosition[9] = {11, 7, 6, 4, 2, 0, 21, 18, 10};
    GenericExpressionInterfaceIRMkI& b = B();
    // The image replaces the flags, so queued operations are discarded uncommitted. A flag whose
    // position lies beyond nBits is not assigned and keeps what its slot holds.
    count = 0;
    for (unsigned i = 0; i < 9; ++i)
        if (kPosition[i] < nBits)
            b.assignRegister(REG_OF + i,
                             b.makeAndImmediate(kPlainBits, b.makeShiftRightImmediate(kUnsigned, image, kPosition[i]), 1));
    if (nBits > 14)
        b.assignRegister(REG_NT, b.makeAndImmediate(kPlainBits, b.makeShiftRightImmediate(kUnsigned, image, 14), 1));
    // The values now sit in the slots; without this header, later reads would still compute flags
    // from the old lazy operands.
    setHeader(LF_RECTIFIED, 0);
}
