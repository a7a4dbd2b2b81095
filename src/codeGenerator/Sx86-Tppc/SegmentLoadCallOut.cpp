/*
 * Turns the verdict of segmentLoadFaultInTables into one word, which generated code compares with
 * zero and otherwise raises as a signal.
 */
#include "codeGenerator/Sx86-Tppc/SegmentLoadCallOut.h"

#include "irConstructor/Sx86/X86DescriptorImages.h"

namespace {
constexpr uint32_t kSubjectSigbus = 7, kSubjectSigsegv = 11;
constexpr uint32_t kVectorShift = 24;

const uint8_t* tableAt(uint64_t address) { return reinterpret_cast<const uint8_t*>(uintptr_t(address)); }
} // namespace

extern "C" void segmentLoadCallOut(uint64_t globalTable, uint64_t localTable, uint64_t selector,
                                   uint64_t segmentRegister, uint32_t* signalWord)
{
    const X86SegmentLoadFault fault = segmentLoadFaultInTables(tableAt(globalTable), tableAt(localTable),
                                                               uint32_t(segmentRegister), uint32_t(selector));
    if (fault == kSegmentLoadAllowed) {
        *signalWord = 0;
        return;
    }
    // The fault's numeric value serves as the vector: #GP gives 13 << 24 | 11, the same word the
    // table sequence loads for an index past the global table.
    const uint32_t signal = fault == kSegmentLoadGeneralProtection ? kSubjectSigsegv : kSubjectSigbus;
    *signalWord = uint32_t(fault) << kVectorShift | signal;
}
