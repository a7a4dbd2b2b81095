// Loads, stores, multiple words and the reservation instructions of the interpreter.
#include "targetInterpreter/PPCTargetInterpreter.h"

#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "targetInterpreter/PPCHostFloat.h"
#include "utility/pools/MemoryPool.h"

namespace {

enum AccessKindCode : uint32_t {
    LOAD_ZERO,
    LOAD_SIGN,
    LOAD_REVERSED,
    STORE,
    STORE_REVERSED,
    LOAD_SINGLE,
    LOAD_DOUBLE,
    STORE_SINGLE,
    STORE_DOUBLE,
    STORE_INTEGER_WORD,
};

enum AddressFormCode : uint32_t { FORM_D, FORM_DS, FORM_X };

constexpr uint32_t kReservationStop = 1;
constexpr uint32_t kReservationRecord = 1;

uint64_t reverse(uint64_t value, uint32_t size)
{
    switch (size) {
    case 2: return __builtin_bswap16(uint16_t(value));
    case 4: return __builtin_bswap32(uint32_t(value));
    case 8: return __builtin_bswap64(value);
    default: return value;
    }
}

uint64_t signExtend(uint64_t value, uint32_t size)
{
    switch (size) {
    case 1: return uint64_t(int64_t(int8_t(value)));
    case 2: return uint64_t(int64_t(int16_t(value)));
    case 4: return uint64_t(int64_t(int32_t(value)));
    default: return value;
    }
}

uint64_t lowBytes(uint64_t value, uint32_t size)
{
    return size == 8 ? value : value & ((uint64_t(1) << (8 * size)) - 1);
}

} // namespace

void PPCTargetInterpreter::accessMemory(Insn i, uint32_t kind, uint32_t size, uint32_t form,
                                        bool update, bool indexed)
{
    // Update forms take RA itself (no RA|0); the others read r0 as zero in the base position.
    const uint64_t base = update ? gpr(i.rA()) : raOrZero(i);
    const uint64_t offset = form == FORM_X    ? gpr(i.rB())
                            : form == FORM_DS ? uint64_t(i.ds())
                                              : uint64_t(i.d());
    const uint64_t ea = base + offset;
    const uint32_t index = indexed ? i.rA() : 0;
    const uint32_t rt = i.rS();
    // The byte order of the thread applies to whole values; the reversed forms do the opposite.
    const bool swapData = littleEndian_ != 0;
    switch (kind) {
    case LOAD_ZERO:
    case LOAD_SIGN:
    case LOAD_REVERSED: {
        uint64_t value = readSplit(ea, size, index);
        if (swapData != (kind == LOAD_REVERSED))
            value = reverse(value, size);
        gpr(rt) = kind == LOAD_SIGN ? signExtend(value, size) : value;
        break;
    }
    case STORE:
    case STORE_REVERSED: {
        uint64_t value = lowBytes(gpr(rt), size);
        if (swapData != (kind == STORE_REVERSED))
            value = reverse(value, size);
        writeSplit(ea, size, index, value);
        break;
    }
    case LOAD_SINGLE: {
        uint64_t pattern = readSplit(ea, 4, index);
        if (swapData)
            pattern = reverse(pattern, 4);
        setFprBits(rt, hostWidenSingle(uint32_t(pattern)));
        break;
    }
    case LOAD_DOUBLE: {
        uint64_t pattern = readSplit(ea, 8, index);
        setFprBits(rt, swapData ? reverse(pattern, 8) : pattern);
        break;
    }
    case STORE_SINGLE: {
        uint64_t pattern = hostStoreSingle(fprBits(rt));
        writeSplit(ea, 4, index, swapData ? reverse(pattern, 4) : pattern);
        break;
    }
    case STORE_DOUBLE:
    case STORE_INTEGER_WORD: {
        uint64_t pattern = lowBytes(fprBits(rt), size);
        writeSplit(ea, size, index, swapData ? reverse(pattern, size) : pattern);
        break;
    }
    }
    // The EA goes into RA after the access, so it wins over RT when they are the same.
    if (update)
        gpr(i.rA()) = ea;
}

#define PPC_ACCESS(Name, kind, size, form, update, indexed)                                \
    void PPCTargetInterpreter::decode##Name(Insn i)                                        \
    {                                                                                      \
        accessMemory(i, kind, size, form, update != 0, indexed != 0);                      \
    }
#include "targetInterpreter/PPCInterpretedAccesses.def"
#undef PPC_ACCESS

void PPCTargetInterpreter::decodeLmw(Insn i)
{
    // EA once, before the first word; a stop later leaves the earlier registers loaded.
    uint64_t ea = raOrZero(i) + uint64_t(i.d());
    for (uint32_t r = i.rS(); r < 32; ++r, ea += 4) {
        uint64_t value = readSplit(ea, 4, 0);
        gpr(r) = littleEndian_ ? reverse(value, 4) : value;
    }
}

void PPCTargetInterpreter::decodeStmw(Insn i)
{
    uint64_t ea = raOrZero(i) + uint64_t(i.d());
    for (uint32_t r = i.rS(); r < 32; ++r, ea += 4) {
        uint64_t value = uint32_t(gpr(r));
        writeSplit(ea, 4, 0, littleEndian_ ? reverse(value, 4) : value);
    }
}

// Stepping cannot keep a reservation: the instruction is left for the thread to run itself, and
// inside generated code the caller learns where the atomic sequence was.
void PPCTargetInterpreter::reserveStop()
{
    stopType_ = kReservationStop;
    TargetAccessRecordList* list = recordList_;
    if (list == nullptr || !preciseMechanismServices.inGeneratedCode(nip()))
        return;
    TargetAccessRecord* record = static_cast<TargetAccessRecord*>(list->pool->allocate());
    *record = TargetAccessRecord{nip(), kReservationRecord, nullptr};
    if (list->last != nullptr)
        list->last->next = record;
    else
        list->first = record;
    list->last = record;
}

void PPCTargetInterpreter::decodeLwarx(Insn)
{
    reserveStop();
}

void PPCTargetInterpreter::decodeLdarx(Insn)
{
    reserveStop();
}

void PPCTargetInterpreter::decodeStwcxDot(Insn)
{
    reserveStop();
}

void PPCTargetInterpreter::decodeStdcxDot(Insn)
{
    reserveStop();
}
