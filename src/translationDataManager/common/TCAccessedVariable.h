// A value that the translator writes and generated code loads directly: stored byte-reversed
// when generated code runs little-endian (swap mode 2), in host order in swap mode 1.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TCACCESSEDVARIABLE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TCACCESSEDVARIABLE_H

#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/SwapMode.h"

#include <stdint.h>
#include <string.h>

#include <type_traits>

// The location that the catalogued report names.
#define TC_ACCESSED_VARIABLE_SOURCE "../../../../src/translationDataManager/common/TCAccessedVariable"

// Rewrites "TCAccessedVariable<T>& ..." to "T& ..." into `buffer`.
const char* assignmentSignature(const char* prettyFunction, char* buffer, size_t size);

template <typename T>
class TCAccessedVariable {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "shared variables are 4 or 8 bytes");

public:
    // Records in pool memory are filled field by field; no value is stored here.
    TCAccessedVariable() = default;

    TCAccessedVariable(const T& value) : stored_()
    {
        if (!storeInSwapMode(value)) {
            reportSwapModeNotConfigured(
                ReportState{TC_ACCESSED_VARIABLE_SOURCE, __PRETTY_FUNCTION__, 26});
        }
    }

    TCAccessedVariable& operator=(const T& value)
    {
        if (!storeInSwapMode(value)) {
            // The report names the assignment as returning T&.
            char signature[512];
            reportSwapModeNotConfigured(
                ReportState{TC_ACCESSED_VARIABLE_SOURCE,
                            assignmentSignature(__PRETTY_FUNCTION__, signature, sizeof signature),
                            48});
        }
        return *this;
    }

    // The value in host order.
    operator T() const { return get(); }

    T get() const
    {
        Bits bits;
        memcpy(&bits, &stored_, sizeof bits);
        if (swapModeReversesBytes()) {
            bits = reverseBytes(bits);
        }
        T value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }

    // The stored bits as generated code sees them.
    const void* storage() const { return &stored_; }

    // Only for TCAccessedVariable<BasicBlock*>: the miss block's address in the swap mode's
    // byte order; any other mode is reported and leaves the variable as it was.
    void initToMissBlock();

private:
    typedef typename std::conditional<sizeof(T) == 4, uint32_t, uint64_t>::type Bits;

    bool storeInSwapMode(const T& value)
    {
        if (swapMode != SWAP_MODE_HOST_ORDER && swapMode != SWAP_MODE_BYTE_REVERSED) {
            return false;
        }
        Bits bits;
        memcpy(&bits, &value, sizeof bits);
        if (swapModeReversesBytes()) {
            bits = reverseBytes(bits);
        }
        memcpy(&stored_, &bits, sizeof bits);
        return true;
    }

    T stored_;
};

#endif
