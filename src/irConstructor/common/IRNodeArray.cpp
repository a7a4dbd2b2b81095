// Node arrays grow by doubling; a failed growth ends the process as every IR allocation does.
#include "irConstructor/common/IRNodeArray.h"

#include "errorManager/tamber/ErrorCatalogue.h"

#include <cstdlib>

IRNodeArray::~IRNodeArray()
{
    std::free(items_);
}

void IRNodeArray::append(AbstractOperation* node)
{
    if (count_ == capacity_) {
        const uint32_t grown = capacity_ ? capacity_ * 2 : 16;
        void* p = std::realloc(items_, sizeof(AbstractOperation*) * grown);
        if (p == nullptr) {
            reportAllocationFailure(HELIART_REPORT_STATE());
            return;
        }
        items_ = static_cast<AbstractOperation**>(p);
        capacity_ = grown;
    }
    items_[count_++] = node;
}
