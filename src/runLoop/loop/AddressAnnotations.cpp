#include "runLoop/loop/AddressAnnotations.h"

bool AddressAnnotations::annotate(uint64_t subjectAddress, uint32_t value)
{
    for (uint32_t i = 0; i < count_; ++i) {
        if (entries_[i].address == subjectAddress) {
            entries_[i].value = value;
            return true;
        }
    }
    if (count_ == kCapacity)
        return false;
    entries_[count_++] = {subjectAddress, value};
    return true;
}

uint32_t AddressAnnotations::lookUp(uint64_t subjectAddress) const
{
    // The list is short and usually empty: the front end asks once per decoded instruction.
    for (uint32_t i = 0; i < count_; ++i) {
        if (entries_[i].address == subjectAddress)
            return entries_[i].value;
    }
    return 0;
}
