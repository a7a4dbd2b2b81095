// Registers, stack accesses, execution state and block ends at translation time.
#include "irConstructor/Sx86/X86LazyState.h"

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86FlagManagement.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X87Constants.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRContext.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "translationDataManager/common/BasicBlock.h"

namespace {

// Builds the IR for what an instruction does to registers, the stack, the lazy flags and the x87
// stack, and closes the block with its exit. The 64-bit word says where a value currently lives,
// so reads consult it before they touch a slot and writes keep it true; partialMask does the same
// for byte and word registers. startBlock comes first, and loads and stores then follow in
// instruction order. The jump methods call finishBlock before they set an exit, because the exit
// takes the word as finishBlock leaves it.
GenericExpressionInterfaceIRMkI& builder() { return expressionBuilder; }

bool isByteRegister(uint32_t reg) { return reg >= REG_AL && reg <= REG_BH; }
bool isWordRegister(uint32_t reg) { return reg >= REG_AX && reg <= REG_DI; }

} // namespace

// Resets the per-block state from the block's entry word. The partial mask can start empty because
// finishBlock merges the partial slots back into their 32-bit registers.
void X86LazyState::startBlock(BasicBlock* block, bool keepSingleInstruction)
{
    block_ = block;
    modeChanged = false;
    noExtension = false;
    partialMask = 0;
    word = block->stateWord;
    // Cleared before fallbackWord is copied, so both words agree that the block is not a
    // single-instruction one.
    if ((word & kWordSingleInstruction) && !keepSingleInstruction)
        word &= ~kWordSingleInstruction;
    fallbackWord = word;
    // Holds the bits the block has not yet depended on. popLoad and pushStore clear the stack-size
    // bit when they use it, and finishBlock hands the rest to the block.
    maskWord = kWordBlockStartMask;
    stateRecorded_ = false;
    headerDecoded = false;
    substitute_ = nullptr;
    // The IR retires and splits x87 definitions by halves only while it knows the pairs.
    registerPairs_.setHeldIn80BitForm((word & kWordX87Extended) != 0);
    // The IR context keeps a pointer to a member of this object, so this object has to live as
    // long as the context may query register pairs.
    if (IRContext* ir = builder().irContext)
        ir->frontEnd = &registerPairs_;
}

// Extension 1 sign-extends an 8- or 16-bit value, 2 zero-extends it.
Expression* X86LazyState::extend(Expression* value, unsigned size, unsigned extension)
{
    // Leaving early at 32 bits also keeps the shifts below in range. With extension 0 the bits
    // above the size stay as they are, and the caller must not rely on them.
    if (size >= 32 || extension == 0)
        return value;
    if (extension == 2)
        return builder().makeAndImmediate(kPlainBits, value, (1u << size) - 1);
    // Moving the value to the top discards whatever lay above it: the byte 0x80 becomes
    // 0x80000000, and the signed shift back gives 0xFFFFFF80.
    Expression* up = builder().makeShiftLeftImmediate(kPlainBits, value, 32 - size);
    return builder().makeShiftRightImmediate(kSigned, up, 32 - size);
}

namespace {

// The byte is masked because a partial slot may carry bits above its eight: 0x11223344 with 0xAB
// gives 0x112233AB.
Expression* replaceLowByte(Expression* value, Expression* byte)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    return b.makeOr(kPlainBits, b.makeAndImmediate(kPlainBits, value, 0xFFFFFF00u),
                    b.makeAndImmediate(kPlainBits, byte, 0xFF));
}

// The mask has to precede the shift, or stray bits of the byte would reach the upper half.
// 0x11223344 with 0xAB gives 0x1122AB44.
Expression* replaceHighByte(Expression* value, Expression* byte)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    return b.makeOr(kPlainBits, b.makeAndImmediate(kPlainBits, value, 0xFFFF00FFu),
                    b.makeShiftLeftImmediate(kPlainBits, b.makeAndImmediate(kPlainBits, byte, 0xFF), 8));
}

Expression* replaceLowWord(Expression* value, Expression* word)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    return b.makeOr(kPlainBits, b.makeAndImmediate(kPlainBits, value, 0xFFFF0000u),
                    b.makeAndImmediate(kPlainBits, word, 0xFFFF));
}

} // namespace

// Tracked bytes of AX..BX overlay a 16-bit or 32-bit value.
Expression* X86LazyState::mergedWord(uint32_t reg16)
{
    // Only the low 16 bits of the result are meaningful, since the base may be the whole 32-bit
    // register; loadRegister masks it.
    GenericExpressionInterfaceIRMkI& b = builder();
    uint32_t r = reg16 & 7;
    Expression* v = tracked(reg16) ? b.readRegister32(reg16, kPlainBits) : b.readRegister32(r, kPlainBits);
    // Only the first four registers have byte parts. A tracked byte is newer than a tracked word,
    // because storePartial drops both bytes when the word is written, so bytes are laid on last.
    if (r < 4) {
        if (tracked(REG_AL + r))
            v = replaceLowByte(v, b.readRegister32(REG_AL + r, kPlainBits));
        if (tracked(REG_AH + r))
            v = replaceHighByte(v, b.readRegister32(REG_AH + r, kPlainBits));
    }
    return v;
}

// Lays the slots over the 32-bit value from oldest to newest, word first and then bytes. With
// nothing tracked it returns the plain read, which mergePartialRegisters uses to see that a
// register needs no write.
Expression* X86LazyState::mergedRegister(uint32_t reg)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    Expression* v = b.readRegister32(reg, kPlainBits);
    if (tracked(REG_AX + reg))
        v = replaceLowWord(v, b.readRegister32(REG_AX + reg, kPlainBits));
    if (reg < 4) {
        if (tracked(REG_AL + reg))
            v = replaceLowByte(v, b.readRegister32(REG_AL + reg, kPlainBits));
        if (tracked(REG_AH + reg))
            v = replaceHighByte(v, b.readRegister32(REG_AH + reg, kPlainBits));
    }
    return v;
}

// Tries the sources from most to least lazy: a status word still pending in AX, then partial
// slots, then the 32-bit register. The extension applies to byte and word registers; a 32-bit
// register ignores it.
Expression* X86LazyState::loadRegister(uint32_t reg, unsigned extension)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    // AX holds the x87 status word lazily (after FNSTSW AX).
    if ((word & kWordStatusWordInAx) && flags_ &&
        (reg == REG_AL || reg == REG_AH || reg == REG_AX || reg == REG_EAX)) {
        Expression* sw = flags_->lazyStatusWord();
        if (reg == REG_AL)
            return b.makeAndImmediate(kPlainBits, sw, 0xFF);
        if (reg == REG_AH)
            return b.makeShiftRightImmediate(kUnsigned, sw, 8);
        if (reg == REG_AX)
            return sw;
        // FNSTSW AX replaces only the low word, so the upper half still comes from the real
        // register.
        return replaceLowWord(b.readRegister32(REG_EAX, kPlainBits), sw);
    }
    if (reg <= REG_EDI)
        return markStackDerived(reg, partialMask ? mergedRegister(reg) : b.readRegister32(reg, kPlainBits));
    if ((isByteRegister(reg) || isWordRegister(reg)) && partialMask) {
        if (isWordRegister(reg))
            return extend(b.makeAndImmediate(kPlainBits, mergedWord(reg), 0xFFFF), 16, extension);
        // The newest holder of the byte is its own slot, then the slot of its word, then the
        // 32-bit register.
        Expression* v;
        if (tracked(reg))
            v = b.readRegister32(reg, kPlainBits);
        else if (tracked(REG_AX + (reg & 3)))
            v = b.readRegister32(REG_AX + (reg & 3), kPlainBits);
        else
            v = b.readRegister32(reg & 3, kPlainBits);
        // A high byte taken from its container sits in bits 8 to 15 and must come down; its own
        // slot already holds it in the low bits.
        if (reg >= REG_AH && !tracked(reg))
            v = b.makeShiftRightImmediate(kSigned, v, 8);
        return extend(v, 8, extension);
    }
    if (isByteRegister(reg)) {
        // The low two bits of a byte register's number name its container: BH is 15, and 15 & 3 is
        // 3, EBX.
        Expression* full = b.readRegister32(reg & 3, kPlainBits);
        if (reg >= REG_AH)
            full = b.makeShiftRightImmediate(kSigned, full, 8);
        return extend(full, 8, extension);
    }
    if (isWordRegister(reg)) {
        Expression* low = b.makeAndImmediate(kPlainBits, b.readRegister32(reg & 7, kPlainBits), 0xFFFF);
        return extend(low, 16, extension);
    }
    // Unless the location field is 2, the direction flag is known at translation time from bit 4
    // of the word, so it reads as a constant 0 or 1.
    if (reg == REG_DF && ((word >> kWordDfLocationShift) & 3) != 2)
        return b.makeConstant((word >> 4) & 1);
    return b.readRegister32(reg, kPlainBits);
}

namespace {

bool stackMarksInForce() { return memoryConsistencyMode == 3 || memoryConsistencyMode == 4; }

} // namespace

Expression* X86LazyState::markStackDerived(uint32_t reg, Expression* value)
{
    // EBP is judged by the word at the instruction's start, so a write to EBP within the same
    // instruction does not change how its reads are marked.
    if (stackMarksInForce() &&
        (reg == REG_ESP || (reg == REG_EBP && (startWord_ & kWordEbpCopiesEsp))))
        value->setFlag(NodeFlag::StackDerived);
    return value;
}

// EBP set from ESP (or ESP plus a constant) keeps a copy of the stack pointer.
void X86LazyState::noteEbpWrite(uint32_t reg, Expression* value)
{
    if (!stackMarksInForce() || (reg != REG_EBP && reg != REG_BP))
        return;
    // A copy is recognised by node identity, so ESP has to be read as it stands now. An ESP + 16
    // node assigned to EBP sets the bit; another kind of value, or a write to BP, clears it.
    Expression* esp = builder().readRegister32(REG_ESP, kPlainBits);
    bool copiesEsp = reg == REG_EBP &&
                     (value == esp || (value->expressionType == ExpressionType::AddImm &&
                                       value->operands[0] == esp));
    if (copiesEsp)
        word |= kWordEbpCopiesEsp;
    else
        word &= ~kWordEbpCopiesEsp;
}

// With FE_OPT_REGS a partial register keeps its own slot until the block ends.
void X86LazyState::storePartial(uint32_t reg, Expression* value)
{
    if (isByteRegister(reg)) {
        // Low and high byte numbers are four apart. Once both bytes are newer than the word slot,
        // nothing in that slot is visible, so it stops being tracked.
        uint32_t other = reg >= REG_AH ? reg - 4 : reg + 4;
        if (tracked(other))
            untrack(REG_AX + (reg & 3));
        track(reg);
    } else {
        // SP, BP, SI and DI have no byte parts. Without this test a write to SI (22, and 22 & 3 is
        // 2) would drop DL and DH.
        if ((reg & 7) < 4) {
            untrack(REG_AL + (reg & 3));
            untrack(REG_AH + (reg & 3));
        }
        track(reg);
    }
    // The value is stored without masking, so merging masks it later.
    builder().assignRegister(reg, value);
}

// Every 32-bit register takes its merged value; the partial slots are no longer needed.
void X86LazyState::mergePartialRegisters()
{
    if (!partialMask)
        return;
    Expression* merged[8];
    for (uint32_t r = 0; r < 8; ++r)
        merged[r] = mergedRegister(r);
    // Registers whose merged value is just their current read are skipped, which avoids needless
    // definitions.
    for (uint32_t r = 0; r < 8; ++r)
        if (merged[r] != builder().readRegister32(r, kPlainBits))
            builder().assignRegister(r, merged[r]);
    // The merged values are built by now, so pending definitions of the partial slots can be
    // retired. This must happen before the mask is cleared, as the mask says which slots to visit.
    for (uint32_t r = REG_AL; r <= REG_DI; ++r)
        if (tracked(r))
            markWritten(r);
    partialMask = 0;
}

// Partial registers merge into their 32-bit register at once (without FE_OPT_REGS).
void X86LazyState::storeRegister(uint32_t reg, Expression* value)
{
    // Before the new value goes in, everything that still refers to the old one is settled: the
    // EBP mark, the lazy status word and the first lazy operand. Changing that order would let a
    // lazy flag be computed from the new value.
    GenericExpressionInterfaceIRMkI& b = builder();
    noteEbpWrite(reg, value);
    if ((word & kWordStatusWordInAx) &&
        (reg == REG_AL || reg == REG_AH || reg == REG_AX || reg == REG_EAX)) {
        // A byte write keeps the other byte of the status word, and a lazy operand may still
        // name AH: put the word into AX first.
        if (flags_)
            flags_->materialiseLazyStatusWord();
        word &= ~kWordStatusWordInAx;
    }
    // The first lazy operand may still name the containing register's value: keep that value.
    uint32_t container = isByteRegister(reg) ? (reg & 3) : isWordRegister(reg) ? (reg & 7) : reg;
    // Fields 4 and 5 mean "own slot" and "AH of the status word", so ESP and EBP are never named
    // there and need no rescue.
    if (container <= REG_EDI && container != 4 && container != 5 &&
        ((word & kWordFirstLazyMask) >> kWordFirstLazyShift) == container) {
        // If the field is 1, naming ECX, and ECX is about to change, the old ECX moves to the slot
        // and the field becomes 4. A second operand recorded as equal to the first stays right,
        // since it is read through the first.
        b.assignRegister(REG_LAZY0, loadRegister(container, 0));
        word = (word & ~kWordFirstLazyMask) | (4ull << kWordFirstLazyShift);
    }
    if (FE_OPT_REGS && (isByteRegister(reg) || isWordRegister(reg))) {
        storePartial(reg, value);
        return;
    }
    if (FE_OPT_REGS && reg <= REG_EDI) {
        // A full write makes the partial slots stale; left tracked, they would be laid over the
        // new value at the next read.
        untrack(REG_AX + reg);
        if (reg < 4) {
            untrack(REG_AL + reg);
            untrack(REG_AH + reg);
        }
    }
    // Registers that are neither byte nor word, temporaries included, pass through to the
    // assignment unchanged.
    uint32_t full = reg;
    Expression* merged = value;
    if (isByteRegister(reg)) {
        full = reg & 3;
        Expression* old = b.readRegister32(full, kPlainBits);
        Expression* byte = b.makeAndImmediate(kPlainBits, value, 0xFF);
        if (reg >= REG_AH) {
            merged = b.makeOr(kPlainBits, b.makeAndImmediate(kPlainBits, old, 0xFFFF00FFu),
                              b.makeShiftLeftImmediate(kPlainBits, byte, 8));
        } else {
            merged = b.makeOr(kPlainBits, b.makeAndImmediate(kPlainBits, old, 0xFFFFFF00u), byte);
        }
    } else if (isWordRegister(reg)) {
        full = reg & 7;
        Expression* old = b.readRegister32(full, kPlainBits);
        merged = b.makeOr(kPlainBits, b.makeAndImmediate(kPlainBits, old, 0xFFFF0000u),
                          b.makeAndImmediate(kPlainBits, value, 0xFFFF));
    }
    b.assignRegister(full, merged);
}

// Size is in bits. The new stack pointer is handed back through next and not written to ESP, so
// the caller decides when to commit it.
Expression* X86LazyState::popLoad(unsigned size, Expression* address, Expression** next)
{
    // The stack width now affects the generated code, so the block can no longer ignore that bit
    // of the entry word.
    maskWord &= ~kWordStack16;
    Expression* value = load(address, REG_SS, size, 0);
    *next = builder().makeAddImmediate(kPlainBits, address, size / 8);
    // SP wraps within 64 KiB on a 16-bit stack.
    if (word & kWordStack16)
        *next = builder().makeAndImmediate(kPlainBits, *next, 0xFFFF);
    return value;
}

Expression* X86LazyState::pushStore(Expression* value, unsigned size, Expression* address)
{
    maskWord &= ~kWordStack16;
    // The address is lowered before the store and wraps on a 16-bit stack: a 2-byte push at SP 0
    // gives 0xFFFFFFFE, masked to 0xFFFE. The caller receives it as the new stack pointer.
    Expression* at = builder().makeAddImmediate(kPlainBits, address, uint32_t(-int32_t(size / 8)));
    if (word & kWordStack16)
        at = builder().makeAndImmediate(kPlainBits, at, 0xFFFF);
    store(at, REG_SS, value, size);
    return at;
}

Expression* X86LazyState::readLazyOperand(uint32_t reg)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    if (reg == REG_LAZY1) {
        unsigned field = unsigned(word >> kWordSecondLazyShift) & 7;
        // Fields 0 to 5 stand for the constants -1 to 4, so field 0 reads as 0xFFFFFFFF. Field 6
        // means the same value as the first operand and 7 means the slot.
        if (field <= 5)
            return b.makeConstant(uint32_t(int32_t(field) - 1));
        if (field == 6)
            return readLazyOperand(REG_LAZY0);
        return b.readRegister32(REG_LAZY1, kPlainBits);
    }
    if (reg == REG_LAZY0) {
        unsigned field = unsigned(word >> kWordFirstLazyShift) & 7;
        if (field == 4)
            return b.readRegister32(REG_LAZY0, kPlainBits);
        if (field == 5)
            return b.makeShiftRightImmediate(kUnsigned, flags_->lazyStatusWord(), 8);
        // The remaining fields, 0 to 3, 6 and 7, are the numbers of the registers that hold the
        // operand.
        return loadRegister(field, 0);
    }
    return b.readRegister32(reg, kPlainBits);
}

void X86LazyState::setLazyOperand(uint32_t reg, Expression* value)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    // Field 6 refers to whatever the first operand is when read, so when both operands change, the
    // first must be set before the second.
    if (reg == REG_LAZY1) {
        uint64_t field = 7;
        if (value->isConstant() && int32_t(value->constantValue()) >= -1 &&
            int32_t(value->constantValue()) <= 4)
            field = uint64_t(int32_t(value->constantValue()) + 1);
        else if (((word >> kWordFirstLazyShift) & 7) != 5 && value == readLazyOperand(REG_LAZY0))
            field = 6;
        word = (word & ~kWordSecondLazyMask) | (field << kWordSecondLazyShift);
        if (field == 7)
            b.assignRegister(REG_LAZY1, value);
        else
            markSlotVoid(REG_LAZY1);
        return;
    }
    if (reg == REG_LAZY0) {
        // ESP and EBP are absent because their numbers, 4 and 5, have other meanings in this
        // field.
        static const uint32_t candidates[] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESI, REG_EDI};
        for (uint32_t r : candidates) {
            // The match is by node, so it succeeds only while the register still holds the value.
            // storeRegister keeps it true later by saving the old value before an overwrite.
            if (value == loadRegister(r, 0)) {
                word = (word & ~kWordFirstLazyMask) | (uint64_t(r) << kWordFirstLazyShift);
                markSlotVoid(REG_LAZY0);
                return;
            }
        }
        word = (word & ~kWordFirstLazyMask) | (4ull << kWordFirstLazyShift);
        b.assignRegister(REG_LAZY0, value);
        return;
    }
    b.assignRegister(reg, value);
}

void X86LazyState::markLazyOperandIsAH(uint32_t reg)
{
    markSlotVoid(reg);
    // No value is stored: readLazyOperand takes the byte from the lazy status word, shifted right
    // by 8.
    word = (word & ~kWordFirstLazyMask) | (5ull << kWordFirstLazyShift);
}

// A value kept in the word instead of the slot: an older definition of the slot is void.
void X86LazyState::markWritten(uint32_t reg)
{
    IRContext* ir = builder().irContext;
    if (!ir || !ir->getPendingDefinitionValue(reg))
        return;
    // A pinned definition stays even though its value is superseded.
    if (!ir->definitions[reg]->hasFlag(NodeFlag::Pinned))
        ir->retireRegisterDefinition(reg);
}

void X86LazyState::markSlotVoid(uint32_t reg)
{
    markWritten(reg);
    IRContext* ir = builder().irContext;
    // Set even when no definition was pending, so a value from an earlier block of the group
    // counts as dead too.
    if (ir && ir->settings.groupBlockInProgress)
        IRContext::setBit(ir->written, reg);
}

namespace {

bool isX87Register(uint32_t reg) { return reg >= REG_FP0 && reg < REG_FP0 + 32; }
// Each physical register covers four ids, so both halves of an 80-bit value map to the same
// number: offsets 4 and 6 both give 1.
unsigned physicalOf(uint32_t reg) { return ((reg - REG_FP0) >> 2) & 7; }

} // namespace

uint32_t X86LazyState::floatDestinationType() const
{
    return (word & kWordX87Extended) ? kExtendedFloat : kDoubleFloat;
}

// An empty register reads as the indefinite value and raises the stack fault (invalid).
Expression* X86LazyState::readFloatRegister(uint32_t reg, bool* underflow)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    *underflow = false;
    // Only stack registers have a valid bit; other ids are read without an emptiness check.
    if (isX87Register(reg) && !((word >> (24 + physicalOf(reg))) & 1)) {
        *underflow = true;
        word |= kWordStackFault;
        b.assignRegister(REG_FPIE, b.makeConstant(1));
        return makeX87Constant(kX87IndefiniteKind, (word & kWordX87Extended) ? 5 : 4);
    }
    Expression* value = b.readRegister(reg, floatDestinationType(), kSize64);
    // The second half's read is what the IR pairs with the first when it splits the value.
    if (isX87Register(reg) && (word & kWordX87Extended))
        b.readRegister(reg + 2, kUnsigned, kSize64);
    return value;
}

void X86LazyState::writeFloatRegister(uint32_t reg, Expression* value, bool overflow, bool check)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    // Registers outside the x87 stack have no valid or integer bits to maintain.
    if (!isX87Register(reg)) {
        b.assignRegister(reg, value);
        return;
    }
    unsigned p = physicalOf(reg);
    uint64_t valid = 1ull << (24 + p);
    // The integer image no longer matches the register; pushFloat sets the bit again when it
    // supplies a new image.
    word &= ~(1ull << (8 + p));
    // A push passes check, so an occupied register counts as overflow. An ordinary overwrite of a
    // valid register must leave check false or its value would be replaced by the indefinite one.
    bool indefinite = overflow || ((word & valid) && check);
    if (indefinite) {
        word |= kWordStackFault;
        value = makeX87Constant(kX87IndefiniteKind, (word & kWordX87Extended) ? 5 : 4);
    }
    // The register becomes valid even when the indefinite value was written.
    word |= valid;
    b.assignRegister(reg, value);
    // Both halves get a definition; the IR gives the second half its own part when it splits.
    if (word & kWordX87Extended)
        b.assignRegister(reg + 2, value);
}

bool X86LazyState::pushFloat(Expression* value, Expression* integerImage)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    // The stack grows downward modulo 8, so a push with top 0 goes to physical register 7.
    unsigned p = (x87StackTop() - 1) & 7;
    // Sampled before the write, which sets the valid bit and would make each push look like an
    // overflow.
    bool overflow = (word >> (24 + p)) & 1;
    if (overflow)
        word |= kWordStackFault;
    uint32_t reg = REG_FP0 + 4 * p;
    // Overflow is passed as false because the check finds the same valid bit, still unchanged, and
    // substitutes the indefinite value itself.
    writeFloatRegister(reg, value, false, true);
    // Only a register loaded together with its integer image counts as an exact integer: the
    // shadow slots of any other push still hold an older register's integer.
    word |= 1ull << (24 + p);
    if (integerImage) {
        b.assignRegister(REG_FP_INT_0_L + 2 * p, integerImage); // 64 bits over the slot pair
        // Must follow writeFloatRegister, which clears this bit.
        word |= 1ull << (8 + p);
    }
    // The top moves on overflow as well; the caller learns of it from the result.
    word = (word & ~(7ull << kWordTopShift)) | (uint64_t(p) << kWordTopShift);
    return !overflow;
}

void X86LazyState::storeExecutionState(const X86Instruction& in)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    bool restart = in.restartAtInstruction != 0;
    // For a two-byte instruction at 0x1000, a restart stores 0x1000 with the word of its start;
    // otherwise 0x1002 is stored with the current word.
    uint32_t eip = restart ? in.address : in.address + in.length;
    uint64_t w = restart ? startWord_ : word;
    b.assignRegister(REG_EIP, b.makeConstant(eip));
    b.assignRegister(REG_COMPTAG1, b.makeConstant(uint32_t(w >> 32)));
    b.assignRegister(REG_COMPTAG2, b.makeConstant(uint32_t(w)));
}

void X86LazyState::callSubstitute(void (*function)(ThreadContext*, BasicBlock*), X86Instruction& in,
                                  bool restartWithStartWord)
{
    // Only records the call; finishBlock emits it. The instruction is copied here, so its restart
    // mark must be set before this call.
    substitute_ = function;
    substituteRestartsWithStartWord_ = restartWithStartWord;
    substituteInstruction_ = in;
    context_->stop = 1;
}

// Settles the flags first, then stores the state a substitute or pre-exit expression needs, and
// merges partial registers afterwards, so a partial slot written while the flags settle is still
// included.
void X86LazyState::finishBlock(const X86Instruction& in)
{
    if (flags_) {
        // The status word's host flags are read here, before any x87 instruction of a later
        // block raises more.
        flags_->materialiseLazyStatusWord();
        flags_->rectifyFlags();
        // A substitute reads and writes the condition codes in their slots: a compare still
        // pending would hide them from it, and from the next block its writes.
        if (substitute_)
            flags_->rectifyX87Conditions();
    }
    if (block_)
        block_->stateMask = maskWord;
    IRContext* ir = builder().irContext;
    if (substitute_) {
        // The substitute sees the flags in their slots and EIP and the word where the
        // instruction stops (its own address when it restarts there).
        GenericExpressionInterfaceIRMkI& b = builder();
        const X86Instruction& at = substituteInstruction_;
        uint32_t eip = at.restartAtInstruction ? at.address : at.address + at.length;
        // A restarting substitute gets the current word with the instruction's own address unless
        // it asked for the starting word.
        uint64_t w = at.restartAtInstruction && substituteRestartsWithStartWord_ ? startWord_ : word;
        b.assignRegister(REG_EIP, b.makeConstant(eip));
        b.assignRegister(REG_COMPTAG1, b.makeConstant(uint32_t(w >> 32)));
        b.assignRegister(REG_COMPTAG2, b.makeConstant(uint32_t(w)));
        if (ir)
            ir->pendingBlockHelper = substitute_;
    }
    // A side effect that ends the block (a system call, say) runs with EIP and the word of
    // its instruction in the thread, so whatever it calls sees the subject where it stopped.
    if (context_->hasPreExitExpression()) {
        storeExecutionState(in);
        if (ir)
            ir->preExitExpression = context_->preExitExpression;
    }
    mergePartialRegisters();
    // A changed mode has to reach the thread through the word's slots. With a pre-exit expression
    // storeExecutionState has already filled them, and for a restart this would replace the
    // starting word.
    if (modeChanged && block_ && !(ir && ir->preExitExpression)) {
        GenericExpressionInterfaceIRMkI& b = builder();
        b.assignRegister(REG_COMPTAG1, b.makeConstant(uint32_t(word >> 32)));
        b.assignRegister(REG_COMPTAG2, b.makeConstant(uint32_t(word)));
    }
}

void X86LazyState::jump(X86Instruction& in, Expression* target)
{
    bool known = target->isConstant();
    // noExtension forces a real block end even for a known target.
    if (FE_EXTENDED_BLOCK && known && !noExtension) {
        // Decoding goes on at the target in the same block.
        context_->targetAddress = target->constantValue();
        context_->endKind = X86E_JUMP;
        context_->decoding = 0;
        return;
    }
    in.markBlockEnd();
    context_->stop = 1;
    finishBlock(in);
    if (known) {
        context_->lazyFlagsWord = word; // the successor's entry state
        context_->setDirectJumpExit(target->constantValue());
    }
    else
        context_->setComputedExit(context_->block, target, word);
    // After a mode change even a constant target is flagged as a computed exit.
    if (modeChanged && block_)
        block_->flags |= kBlockComputedExit;
}

void X86LazyState::loopJump(X86Instruction& in, uint32_t reg, Expression* target,
                            Expression* fallThrough, unsigned kind, bool decrement)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    Expression* count = loadRegister(reg, 0);
    if (decrement) {
        // Adding 0xFFFFFFFF subtracts one: a count of 1 becomes 0 and falls through, while 0
        // becomes nonzero and loops.
        count = b.makeAddImmediate(kPlainBits, count, 0xFFFFFFFFu);
        storeRegister(reg, count);
    }
    Expression* condition = b.makeNotEqualImmediate(kPlainBits, count, 0);
    if (kind == 2 || kind == 3) {
        // The count update above bypasses the flags, so this is still the zero flag of the
        // preceding code. LOOPE needs it set and LOOPNE needs it clear, each together with a
        // nonzero count.
        Expression* zf = flags_->getFlag(2);
        if (kind == 3)
            zf = b.makeEqualImmediate(kPlainBits, zf, 0);
        condition = b.makeLogicalAnd(kPlainBits, condition, zf);
    }
    conditionalJump(in, condition, target, fallThrough);
}

void X86LazyState::endBlockAtInstruction(Expression* exit)
{
    // Whatever the exit calls finds full registers and x87 conditions in their slots. The integer
    // flags are left for finishBlock.
    mergePartialRegisters();
    if (flags_) {
        flags_->materialiseLazyStatusWord();
        flags_->rectifyX87Conditions();
    }
    context_->setPreExitFallThrough(exit);
    context_->stop = 1;
}

void X86LazyState::conditionalJump(X86Instruction& in, Expression* condition, Expression* target,
                                   Expression* fallThrough)
{
    // A condition known at translation time becomes a plain jump, so decoding can go on along the
    // one path taken.
    if (condition->isConstant() && FE_EXTENDED_BLOCK && !(word & kWordCsBase)) {
        jump(in, condition->constantValue() ? target : fallThrough);
        return;
    }
    in.markBlockEnd();
    context_->stop = 1;
    finishBlock(in);
    // Both targets are read as constants here, so callers must pass constant expressions.
    context_->setConditionalExit(context_->block, condition, target->constantValue(),
                                 fallThrough->constantValue(), word);
}
