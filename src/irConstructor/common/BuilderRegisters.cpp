// Register reads and definitions, cropped addresses, access identifiers, atomic operations
// and the overlap of two memory accesses.
#include "irConstructor/common/IRPassSwitches.h"
#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRErrors.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "irConstructor/common/UpperWordFacts.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/common/WrapGuard.h"

#include <unistd.h>

using namespace folding;
using E = ExpressionType;

namespace {
bool isGeneralRegisterRead(const Expression* x)
{
    return x->hasFlag(NodeFlag::RegisterRead) && x->registerId <= 7;
}

constexpr int kCleanSearchDepth = 6;

// The count part (the first) of a whole-loop REP MOVS, STOS or LODS node: the loop leaves
// its register 0 (li) however it ends.
bool isStringLoopCount(const Expression* part)
{
    const Expression* owner = op0(part);
    return (isType(owner, E::StringMove) || isType(owner, E::StringStore) ||
            isType(owner, E::StringLods)) &&
           owner->link == part;
}

// True when the host register holding x's value has its upper word clear, judged by the
// PowerPC forms its node generates: the loads zero-extend, rlwinm, slw and srw clear the upper
// word, and/or/xor keep what their operands have there, a string loop's count ends as 0. An
// x86 register read is clean when every definition of those registers is cropped. Masks count
// only where the node stays an AND: an OR of two masked values may become an rlwimi, which
// keeps its target's upper word.
bool upperWordClear(const Expression* x, bool registersClean, bool masksCount, int depth)
{
    if (depth > kCleanSearchDepth)
        return false;
    if (isConstant(x) || isType(x, E::CroppedAddress))
        return true;
    if (x->hasFlag(NodeFlag::Load))
        return x->sizeType != kSize64 &&
               (x->destinationType == kUnsigned || x->sizeType == kSize32);
    if (isGeneralRegisterRead(x))
        return registersClean;
    const bool wide = x->sizeType == kSize64;
    const bool isSigned = x->destinationType == kSigned;
    auto clean = [&](uint32_t i, bool masks) {
        return upperWordClear(x->operands[i], registersClean, masks, depth + 1);
    };
    switch (x->expressionType) {
    case E::And:
        return clean(0, masksCount) || clean(1, masksCount);
    case E::Or:
    case E::Xor:
        return clean(0, false) && clean(1, false);
    case E::AndImm: {
        // Every mask below 2^31 but 0 is made by rldicl, andi., andis. or an and with a
        // positive word; the others keep the operand's upper word.
        const uint32_t m = x->immediates[0];
        return (masksCount && m != 0 && m < 0x80000000u) || clean(0, masksCount);
    }
    case E::OrImm:
    case E::XorImm:
        return clean(0, false);
    case E::ShiftLeftImm:
    case E::RotateLeftImm:
    case E::RotateLeft:
        return true;
    case E::ShiftRightImm:
        return !isSigned;
    case E::ShiftLeft:
        return !wide;
    case E::ShiftRight:
        return !wide && !isSigned;
    case E::ResultProjection:
        return isStringLoopCount(x);
    default:
        return false;
    }
}
} // namespace

bool upperWordKnownClear(const Expression* x, bool registersClean)
{
    return upperWordClear(x, registersClean, true, 0);
}

bool generalRegistersKeptClean(bool irModifierBasicBlocks, bool irModifierGroupBlocks)
{
    return OPTIMISE_ADDRESS_CROPPING && irModifierBasicBlocks && irModifierGroupBlocks;
}

Expression* GenericExpressionInterfaceIRMkI::readRegister(uint32_t reg, uint32_t dt,
                                                          uint32_t sizeType)
{
    IRContext& ctx = context();
    Expression* result;
    if (ctx.definitions[reg]) {
        result = static_cast<ResultDestination*>(ctx.definitions[reg])->getDefinitionExpr();
    } else if (ctx.registerReads[reg]) {
        result = ctx.registerReads[reg];
    } else {
        result = static_cast<Expression*>(ctx.createNode(E::RegisterRead));
        result->registerId = reg;
        result->destinationType = dt;
        result->sizeType = sizeType;
        result->resultCount = 1;
        result->setFlag(NodeFlag::RegisterRead);
        result->setRegisterClass(registerClassOf(dt));
        ctx.setRegisterRead(reg, result);
    }
    if (ctx.settings.groupBlockInProgress && !IRContext::testBit(ctx.written, reg))
        IRContext::setBit(ctx.readBeforeWritten, reg);
    return result;
}

void GenericExpressionInterfaceIRMkI::setRegDef(uint32_t reg, Expression* value)
{
    IRContext& ctx = context();
    bool fullPrecise = !ctx.settings.noExactRegisterState;
    AbstractOperation* prev = ctx.definitions[reg];
    AbstractOperation* chainLink = nullptr;
    if (prev) {
        bool pinned = prev->hasFlag(NodeFlag::Pinned);
        if (pinned && fullPrecise && ctx.settings.peCodeReduction) {
            // Kept in place as a superseded definition, still generated.
            if (prev->is(E::RegDefinition)) {
                prev = reclassNode(prev, E::KeptRegDefinition);
            } else if (prev->is(E::RegDefinitionImm)) {
                prev = reclassNode(prev, E::KeptRegDefinitionImm);
                prev->setFlag(NodeFlag::HasImmediate);
            } else {
                reportIRDefaultCaseReached(ReportState{
                    "irConstructor/common/GenericExpressionInterfaceIRMkI",
                    "void GenericExpressionInterfaceIRMkI::setRegDef(RegisterID, Expression*)",
                    4939});
            }
            prev->destinationType = kPlainBits;
            prev->sizeType = kNotSized;
            prev->setFlag(NodeFlag::RegisterDefinition);
            prev->setFlag(NodeFlag::SupersededPinned);
            chainLink = prev;
        } else if (!pinned) {
            // An unused second half of an x87 pair never took the use we would give up.
            if (!(ctx.frontEndPairs(reg, false) && prev->useCount == 0))
                prev->removeUse();
            chainLink = prev->link;
        } else {
            chainLink = prev;
        }
    }

    AbstractOperation* definition;
    if (isConstant(value) && fits16(value->constantValue())) {
        definition = ctx.createNode(E::RegDefinitionImm);
        definition->heldConstant = value;
        definition->setFlag(NodeFlag::HasImmediate);
    } else {
        definition = ctx.createNode(E::RegDefinition);
        definition->operands[0] = value;
        definition->operandCount = 1;
        value->addUse();
    }
    definition->registerId = reg;
    definition->setFlag(NodeFlag::RegisterDefinition);
    definition->useCount = 1;
    ctx.setDefinition(reg, definition);
    ctx.roots.append(definition);

    if (fullPrecise) {
        ctx.listedRegisters[ctx.listedCount++] = reg;
        if (ctx.listedCount == kListedRegisterCapacity) {
            ctx.allRegistersListed = 1;
            ctx.listedCount = 0;
        }
    }
    ctx.memoryOperations.append(definition);
    if (ctx.settings.groupBlockInProgress)
        IRContext::setBit(ctx.written, reg);
    definition->link = chainLink;
}

void GenericExpressionInterfaceIRMkI::assignRegister(uint32_t reg, Expression* value)
{
    IRContext& ctx = context();
    if (value->hasFlag(NodeFlag::RegisterRead) && value->registerId == reg &&
        !ctx.frontEndPairs(reg, true)) {
        if (!ctx.definitions[reg])
            return;
        if (ctx.settings.noExactRegisterState) {
            ctx.markRegisterUnwritten(reg);
            return;
        }
    }
    setRegDef(reg, value);
}

Expression* GenericExpressionInterfaceIRMkI::makeCroppedAddress(Expression* address,
                                                                uint8_t allowSplit)
{
    IRContext& ctx = context();
    const bool registersClean =
        generalRegistersKeptClean(ctx.settings.irModifierBB, ctx.settings.irModifierGB);
    if (upperWordClear(address, registersClean, true, 0))
        return address;
    if (isType(address, E::Add) && address->sizeType == kSize32) {
        Expression* x = nullptr;
        if (Expression* c = constantOperand(address, &x)) {
            uint64_t maskX = x->getPossibleBitsMask();
            if (((uint64_t(c->constantValue()) + maskX) >> 32) == 0 && (maskX >> 32) == 0)
                return address; // the sum cannot carry out of 32 bits
        }
    }
    if (OPTIMISE_ADDRESS_CROPPING && allowSplit && ctx.settings.irModifierBB &&
        ctx.settings.irModifierGB) {
        if (isType(address, E::AddImm)) {
            int32_t k = int32_t(address->immediates[0]);
            int32_t page = int32_t(getpagesize());
            if (-page < k && k < page) {
                Expression* x = op0(address);
                if (isGeneralRegisterRead(x))
                    return address;
                return makeAddImmediate(address->destinationType,
                                        makeCroppedAddress(x, !isType(x, E::AddImm)), uint32_t(k));
            }
        }
        if (isGeneralRegisterRead(address))
            return address;
        // Two clean terms, one below a page: a sum past 4 GB lands in the page beyond the
        // window, whose fault is taken as the wrapped access's.
        if (isType(address, E::Add) && address->sizeType == kSize32) {
            const uint64_t page = uint64_t(getpagesize());
            Expression* a = op0(address);
            Expression* b = op1(address);
            if ((a->getPossibleBitsMask() < page || b->getPossibleBitsMask() < page) &&
                upperWordClear(a, registersClean, true, 0) &&
                upperWordClear(b, registersClean, true, 0))
                return address;
        }
    }
    return makeNode(E::CroppedAddress, kPlainBits, kPlainBits, kNotSized, {address}, {}, false);
}

namespace {
// A 32-bit constant that x86 code means as a negative displacement (-0x34fd4(%ebx) for a
// position-independent program's read-only data): its sum wraps for nearly every base.
bool isNegativeDisplacement(const Expression* x)
{
    return isConstant(x) && (uint32_t(x->constantValue()) & 0x80000000u) != 0;
}

// A 64-bit sum of two terms whose host registers hold them zero-extended: below 8 GB. One
// that would wrap at nearly every run is left out: each wrap costs a fault.
bool isSumOfCleanTerms(const Expression* x, bool registersClean)
{
    return isType(x, E::Add) && x->sizeType == kSize32 &&
           upperWordClear(op0(x), registersClean, true, 0) &&
           upperWordClear(op1(x), registersClean, true, 0) && !isNegativeDisplacement(op0(x)) &&
           !isNegativeDisplacement(op1(x));
}
// The base and constant of x + c (an add of a constant, or an immediate one), or false.
bool baseAndConstant(Expression* sum, Expression** base, uint32_t* c)
{
    if (isType(sum, E::AddImm) && sum->operandCount == 1) {
        *base = op0(sum);
        *c = sum->immediates[0];
        return true;
    }
    if (!isType(sum, E::Add) || sum->sizeType != kSize32)
        return false;
    Expression* k = constantOperand(sum, base);
    if (!k)
        return false;
    *c = uint32_t(k->constantValue());
    return true;
}

// The address of an earlier plain access of this block to x + c2, where address is x + c
// less than 4 KiB away: its host value lies in [0, 8 GB). That value plus the difference
// needs no crop of its own, as the distance keeps the sum in the guard or the host's top page
// whenever the x86 sum wraps. PIC code reads its constants at x + c with c a negative
// displacement that is cropped in each access otherwise.
__attribute__((noinline)) Expression* nearbyAccessAddress(IRContext& ctx, Expression* address,
                                                          bool registersClean, int32_t* difference)
{
    Expression* x = nullptr;
    uint32_t c = 0;
    if (!isType(address, E::Add) || !baseAndConstant(address, &x, &c))
        return nullptr;
    for (uint32_t i = ctx.loadStores.count; i-- > 0;) {
        AbstractOperation* earlier = ctx.loadStores.items[i];
        if (!earlier || !(earlier->is(E::Load) || earlier->is(E::FloatLoad) ||
                          earlier->is(E::Store) || earlier->is(E::FloatStore)))
            continue;
        Expression* at = earlier->operands[0];
        Expression* sum = isType(at, E::CroppedAddress) ? op0(at) : at;
        if (sum == at && (!isType(sum, E::Add) || (!isSumOfCleanTerms(sum, registersClean) &&
                                                   !upperWordClear(sum, registersClean, true, 0))))
            continue;
        Expression* y = nullptr;
        uint32_t c2 = 0;
        if (!baseAndConstant(sum, &y, &c2) || y != x)
            continue;
        const int32_t d = int32_t(c - c2);
        if (-4096 < d && d < 4096) {
            *difference = d;
            return at;
        }
    }
    return nullptr;
}
} // namespace

Expression* GenericExpressionInterfaceIRMkI::makeAccessAddress(Expression* address)
{
    IRContext& ctx = context();
    const bool registersClean =
        generalRegistersKeptClean(ctx.settings.irModifierBB, ctx.settings.irModifierGB);
    if (!registersClean || !WrapGuard::inForce())
        return makeCroppedAddress(address, 1);
    // Past 4 GB the sum lands in the guard, below 0 in the host's top page: the fault there
    // makes the access the x86 makes, at the wrapped address.
    if (isSumOfCleanTerms(address, registersClean))
        return address;
    if (isType(address, E::AddImm)) {
        const int32_t k = int32_t(address->immediates[0]);
        const int32_t page = int32_t(getpagesize());
        if (-page < k && k < page && isSumOfCleanTerms(op0(address), registersClean))
            return address;
    }
    if (!isType(address, E::Add))
        return makeCroppedAddress(address, 1);
    int32_t difference = 0;
    if (Expression* near = nearbyAccessAddress(ctx, address, registersClean, &difference))
        return difference == 0 ? near : makeNode(E::AddImm, kPlainBits, kPlainBits, kSize32, {near},
                                                 {uint32_t(difference)}, false);
    Expression* cropped = makeCroppedAddress(address, 1);
    // x + c, c past 16 bits, cropped: addi and addis form the low word, with no constant of
    // its own to build and add.
    Expression* x = nullptr;
    uint32_t c = 0;
    if (isType(cropped, E::CroppedAddress) && op0(cropped) == address && isType(address, E::Add) &&
        baseAndConstant(address, &x, &c) && !fits16(c))
        return makeNode(E::CroppedAddress, kPlainBits, kPlainBits, kNotSized,
                        {makeNode(E::AddImm, kPlainBits, kPlainBits, kSize32, {x}, {c}, false)}, {},
                        false);
    return cropped;
}

Expression* GenericExpressionInterfaceIRMkI::makeZeroExtendedWord(Expression* value)
{
    IRContext& ctx = context();
    const bool registersClean =
        generalRegistersKeptClean(ctx.settings.irModifierBB, ctx.settings.irModifierGB);
    // A constant stays behind the crop: the folds of constants are 32-bit ones, and a 64-bit
    // value made of it (an MMX register) would lose or gain its upper half in them.
    if (!isConstant(value) && upperWordKnownClear(value, registersClean))
        return value;
    return makeNode(E::CroppedAddress, kPlainBits, kPlainBits, kNotSized, {value}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeAccessIdentifier(Expression* address,
                                                                  uint8_t strip, int32_t offset)
{
    if (isType(address, E::AccessIdentifier))
        return address;
    if (strip) {
        if (isType(address, E::CroppedAddress))
            return makeAccessIdentifier(op0(address), 1, offset);
        if (isType(address, E::AddImm)) {
            int64_t sum = int64_t(offset) + int32_t(address->immediates[0]);
            if (sum >= -1023 && sum <= 1023)
                return makeAccessIdentifier(op0(address), 1, int32_t(sum));
        }
    }
    return makeNode(E::AccessIdentifier, kPlainBits, kPlainBits, kSize64, {address}, {}, false);
}

// ---- atomic operations ----

Expression* GenericExpressionInterfaceIRMkI::makeAtomic(ExpressionType type, uint32_t sizeType,
                                                        std::initializer_list<Expression*> operands)
{
    IRContext& ctx = context();
    Expression* node = static_cast<Expression*>(ctx.createNode(type));
    node->sizeType = sizeType;
    node->resultCount = 1;
    node->operandCount = uint32_t(operands.size());
    uint32_t i = 0;
    for (Expression* operand : operands)
        node->operands[i++] = operand;
    node->setRegisterClass(0);
    ctx.appendLoadStore(node);
    return node;
}

Expression* GenericExpressionInterfaceIRMkI::makeAtomicNot(uint32_t, Expression* address,
                                                           uint32_t sizeType)
{
    return makeAtomic(E::AtomicNot, sizeType, {address});
}

Expression* GenericExpressionInterfaceIRMkI::makeAtomicNegate(uint32_t, Expression* address,
                                                              uint32_t sizeType)
{
    return makeAtomic(E::AtomicNegate, sizeType, {address});
}

#define HELIART_ATOMIC_WITH_VALUE(name, type)                                                   \
    Expression* GenericExpressionInterfaceIRMkI::name(uint32_t, Expression* address,          \
                                                      Expression* value, uint32_t sizeType)   \
    {                                                                                         \
        return makeAtomic(type, sizeType, {makeCroppedAddress(address, 1), value});          \
    }
HELIART_ATOMIC_WITH_VALUE(makeAtomicAdd, E::AtomicAdd)
HELIART_ATOMIC_WITH_VALUE(makeAtomicSubtract, E::AtomicSubtract)
HELIART_ATOMIC_WITH_VALUE(makeAtomicAnd, E::AtomicAnd)
HELIART_ATOMIC_WITH_VALUE(makeAtomicOr, E::AtomicOr)
HELIART_ATOMIC_WITH_VALUE(makeAtomicXor, E::AtomicXor)
HELIART_ATOMIC_WITH_VALUE(makeAtomicExchange, E::AtomicExchange)
#undef HELIART_ATOMIC_WITH_VALUE

Expression* GenericExpressionInterfaceIRMkI::makeAtomicCompareExchange(uint32_t, Expression* address,
                                                                       Expression* value1,
                                                                       Expression* value2,
                                                                       uint32_t sizeType)
{
    return makeAtomic(E::AtomicCompareExchange, sizeType,
                      {makeCroppedAddress(address, 1), value1, value2});
}

// ---- overlap of two accesses ----

namespace {
// The same base plus constant offsets s1 and s2, in the shapes the alias search knows.
bool sameBase(Expression* a1, Expression* a2, int32_t* s1, int32_t* s2)
{
    Expression* x1 = nullptr;
    Expression* x2 = nullptr;
    if (isType(a1, E::AddImm) && isType(a2, E::AddImm) && op0(a1) == op0(a2)) {
        *s1 = int32_t(a1->immediates[0]);
        *s2 = int32_t(a2->immediates[0]);
        return true;
    }
    if (isConstant(a1) && isConstant(a2)) {
        *s1 = int32_t(a1->constantValue());
        *s2 = int32_t(a2->constantValue());
        return true;
    }
    // Offsets of add (c + x) and subtract (x - c) nodes with a constant c.
    auto offsetOf = [](Expression* a, Expression** base, int32_t* s) {
        if (isType(a, E::Add)) {
            if (Expression* c = constantOperand(a, base)) {
                *s = int32_t(c->constantValue());
                return true;
            }
        }
        if (isType(a, E::Subtract) && isConstant(op1(a))) {
            *base = op0(a);
            *s = -int32_t(op1(a)->constantValue());
            return true;
        }
        return false;
    };
    bool has1 = offsetOf(a1, &x1, s1);
    bool has2 = offsetOf(a2, &x2, s2);
    if (has1 && has2)
        return x1 == x2;
    if (isType(a1, E::RegisterRead) && has2 && x2 == a1) {
        *s1 = 0;
        return true;
    }
    if (isType(a2, E::RegisterRead) && has1 && x1 == a2) {
        *s2 = 0;
        return true;
    }
    return false;
}
} // namespace

int GenericExpressionInterfaceIRMkI::compareAddresses(Expression* address1, uint32_t size1,
                                                      int32_t, int32_t space1,
                                                      Expression* address2, uint32_t size2,
                                                      int32_t, int32_t space2, int32_t* distance,
                                                      uint8_t* contained)
{
    *distance = 0;
    *contained = 0;
    if (space1 != space2)
        return 1;
    if (address1 == address2 && size1 <= size2) {
        *contained = 1;
        return 0;
    }
    int32_t s1 = 0;
    int32_t s2 = 0;
    if (!sameBase(address1, address2, &s1, &s2))
        return 1;
    // Relative to access 1, so that offsets near the ends of the address space do not wrap.
    int64_t d = int32_t(uint32_t(s2) - uint32_t(s1));
    *distance = int32_t(d);
    int64_t length1 = int64_t(1) << size1;
    int64_t length2 = int64_t(1) << size2;
    if (d <= 0 && length1 <= d + length2) {
        *contained = 1;
        return 0;
    }
    if (d >= length1 || d + length2 <= 0)
        return 2;
    return 1;
}
