// Loads and stores of subject memory with segment bases.
#include "irConstructor/Sx86/X86DataManagement.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRContext.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

namespace {

// Turns subject memory operands into IR loads and stores, for integers and for x87 values. Every
// access takes the same path: the precise point of the instruction is noted, the segment base is
// added, and the node is built, with a format conversion around it for x87 where needed. The state
// word decides which segment bases are applied and whether x87 values are doubles or 80-bit, and
// bits cleared in maskWord record that the block depends on them. Loads and conversions that must
// keep their place are also appended to the IR context.
bool sizeTypeOf(unsigned size, uint32_t* sizeType)
{
    switch (size) {
    case 8: *sizeType = kSize8; return true;
    case 16: *sizeType = kSize16; return true;
    case 32: *sizeType = kSize32; return true;
    case 64: *sizeType = kSize64; return true;
    default: return false;
    }
}

} // namespace

void X86DataManagement::noteMemoryAccess()
{
    // One record serves the whole instruction. A later access of the same instruction must not
    // move the point, since a fault there still restarts from the start word and EIP.
    if (stateRecorded_)
        return;
    // The precise point of the instruction: its state before anything of it ran.
    if (subjectRectificationTable != nullptr)
        subjectRectificationTable->notePrecisePoint(SubjectExecutionState(startWord_, startEip_));
    stateRecorded_ = true;
}

Expression* X86DataManagement::addSegmentBase(Expression* address, uint32_t segment)
{
    // A segment outside ES to GS means no base applies, and the address comes back unchanged.
    if (segment < REG_ES || segment > REG_GS)
        return address;
    // Relies on the base registers following the same order as the segment registers: segment
    // REG_ES + 2 uses REG_ES_BASE + 2 and mark bit kWordSegmentBaseShift + 2.
    uint32_t base = REG_ES_BASE + (segment - REG_ES);
    // FS and GS skip the mark and always get their base added, so a block using them does not come
    // to depend on a base mark here.
    if (segment != REG_FS && segment != REG_GS) {
        // The block depends on the mark either way: one made without the base must not run
        // for a segment that has one.
        uint64_t bit = 1ull << (kWordSegmentBaseShift + (segment - REG_ES));
        maskWord &= ~bit;
        if (!(word & bit))
            return address;
    }
    GenericExpressionInterfaceIRMkI& b = expressionBuilder;
    return b.makeAdd(kPlainBits, address, b.readRegister32(base, kPlainBits));
}

Expression* X86DataManagement::load(Expression* address, uint32_t segment, unsigned size,
                                    unsigned extension)
{
    // The preset size is what remains if the switch rejects the value, so sizeType is never read
    // uninitialised.
    uint32_t sizeType = kSize32;
    if (!sizeTypeOf(size, &sizeType))
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Default case reached in X86DataManagement::load (%d).\n",
                                         int(size));
    // Must come before the load node is made, so that a fault in it finds the precise point
    // already recorded.
    noteMemoryAccess();
    Expression* at = addSegmentBase(address, segment);
    // Only extension 1 asks for a signed load: a byte 0x80 then reads as 0xFFFFFF80, while 0 and 2
    // both load it unsigned, as 0x80.
    Expression* value = expressionBuilder.makeLoad(at, sizeType, extension == 1 ? kSigned : kUnsigned);
    // A precise fault needs every load made, in program order, even when its value is unused.
    if (services_->orderedLoads() && expressionBuilder.irContext)
        expressionBuilder.irContext->appendLoadStore(value);
    return value;
}

// Same order as load: precise point, segment base, then the node. The store goes straight into the
// IR through the builder, so there is nothing to return.
void X86DataManagement::store(Expression* address, uint32_t segment, Expression* value,
                              unsigned size)
{
    uint32_t sizeType = kSize32;
    if (!sizeTypeOf(size, &sizeType))
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Default case reached in X86DataManagement::store (%d).\n",
                                         int(size));
    noteMemoryAccess();
    Expression* at = addSegmentBase(address, segment);
    expressionBuilder.makeStore(at, value, sizeType, kPlainBits);
}

namespace {

// Kept in program order at the precise exception level, like every integer load of `load`.
Expression* orderedLoad(X86TranslationServices* services, Expression* at, uint32_t sizeType,
                        uint32_t dt)
{
    // The raw load is appended, not the conversion the caller wraps around it, because the memory
    // access is what can fault.
    Expression* value = expressionBuilder.makeLoad(at, sizeType, dt);
    if (services->orderedLoads() && expressionBuilder.irContext)
        expressionBuilder.irContext->appendLoadStore(value);
    return value;
}

Expression* invalidFloatSize(const char* where, unsigned sizeType)
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "X86DataManagement::%s: Reached an invalid code path (%u).",
                                     where, sizeType);
    // The null return lets loadFP report and return in one statement; storeFP ignores it and makes
    // no store.
    return nullptr;
}

} // namespace

// In 80-bit mode a conversion can raise x87 exception flags, so it is appended to the IR to be
// carried out in program order even if its value is unused. In double mode, without an IR context,
// or when the node is already marked as ordered, nothing is appended. The node is returned so that
// the call can wrap an expression.
Expression* X86DataManagement::holdForExceptionFlags(Expression* node)
{
    IRContext* ir = expressionBuilder.irContext;
    if (ir != nullptr && (word & kWordX87Extended) && !node->hasFlag(NodeFlag::OrderedMemory))
        ir->appendLoadStore(node);
    return node;
}

// x87 values are doubles, or in 80-bit mode extended values made by the x87 conversion nodes.
Expression* X86DataManagement::loadFP(Expression* address, uint32_t segment, unsigned sizeType,
                                      bool arithmeticOperand)
{
    // The size codes are 16, 32 and 64 for integers, and 23 and 52 for single and double floats,
    // after the width of their fraction fields.
    noteMemoryAccess();
    Expression* at = addSegmentBase(address, segment);
    GenericExpressionInterfaceIRMkI& b = expressionBuilder;
    if (word & kWordX87Extended) {
        switch (sizeType) {
        case 16:
            return makeFloatFormat(ExpressionType::X87Op56, b.makeLoad(at, kSize16, kSigned));
        case 32:
            return makeFloatFormat(ExpressionType::X87Op56, b.makeLoad(at, kSize32, kSigned));
        case 64:
            return makeFloatFormat(ExpressionType::X87Op57, b.makeLoad(at, kSize64, kPlainBits));
        case 23:
            // An arithmetic operand gets its own format node and is not held here, unlike a plain
            // load, whose conversion stands alone and has to be kept for its flags.
            if (arithmeticOperand)
                return makeArithmeticOperandFormat(ExpressionType::X87Op60, b.makeLoad(at, kSize32, kPlainBits));
            return holdForExceptionFlags(makeFloatFormat(ExpressionType::X87Op60, b.makeLoad(at, kSize32, kPlainBits)));
        case 52:
            if (arithmeticOperand)
                return makeArithmeticOperandFormat(ExpressionType::X87Op61, b.makeLoad(at, kSize64, kPlainBits));
            return holdForExceptionFlags(makeFloatFormat(ExpressionType::X87Op61, b.makeLoad(at, kSize64, kPlainBits)));
        default:
            return invalidFloatSize("loadFP", sizeType);
        }
    }
    switch (sizeType) {
    case 16:
        // Loaded signed, so a 16-bit 0xFFFF enters the conversion as -1 and not as 65535.
        return makeFloatFormat(ExpressionType::FpLoadFormat261, orderedLoad(services_, at, kSize16, kSigned));
    case 32:
        return makeFloatFormat(ExpressionType::FpLoadFormat261, orderedLoad(services_, at, kSize32, kSigned));
    case 64:
        return makeInt64ToFloat(b.makeLoad(at, kSize64, kPlainBits));
    case 23:
        // Register values are doubles in this mode, so a single is widened here; a double below
        // needs no conversion.
        return b.makeFloatToDouble(b.makeLoad(at, kSize32, kSingleFloat));
    case 52:
        return b.makeLoad(at, kSize64, kDoubleFloat);
    default:
        return invalidFloatSize("loadFP", sizeType);
    }
}

void X86DataManagement::storeFP(Expression* address, uint32_t segment, Expression* value,
                                unsigned sizeType)
{
    noteMemoryAccess();
    Expression* at = addSegmentBase(address, segment);
    GenericExpressionInterfaceIRMkI& b = expressionBuilder;
    if (word & kWordX87Extended) {
        // Each conversion back to a memory format is held, since narrowing an 80-bit value can
        // round or overflow and so raise flags. It is built before the store that consumes it.
        switch (sizeType) {
        case 32:
            b.makeStore(at, holdForExceptionFlags(makeFloatFormat(ExpressionType::X87Op58, value)), kSize32, kPlainBits);
            return;
        case 64:
            b.makeStore(at, holdForExceptionFlags(makeFloatFormat(ExpressionType::X87Op59, value)), kSize64, kPlainBits);
            return;
        case 23:
            b.makeStore(at, holdForExceptionFlags(makeFloatFormat(ExpressionType::X87Op74, value)), kSize32, kPlainBits);
            return;
        case 52:
            b.makeStore(at, holdForExceptionFlags(makeFloatFormat(ExpressionType::X87Op75, value)), kSize64, kPlainBits);
            return;
        default: // 16 included: no 16-bit integer store of an 80-bit value is made here
            invalidFloatSize("storeFP", sizeType);
            return;
        }
    }
    switch (sizeType) {
    case 32:
        b.makeStore(at, makeFloatFormat(ExpressionType::FpStoreFormat260, value), kSize32, kSigned);
        return;
    case 23:
        // Narrows to single first, which rounds: 0.1 as a double loses its low fraction bits. The
        // double case stores the value as it stands.
        b.makeStore(at, b.makeFloatToSingle(value), kSize32, kSingleFloat);
        return;
    case 52:
        b.makeStore(at, value, kSize64, kDoubleFloat);
        return;
    default: // 16 and 64 included
        invalidFloatSize("storeFP", sizeType);
    }
}
