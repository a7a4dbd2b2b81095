// The argument list of a call out of generated code.
#include "codeGenerator/Tppc/ParameterList.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/tamber/ErrorCatalogue.h"

#include <cstring>

namespace {
typedef PpcInstructions P;
}

void ParameterList::reset()
{
    integerCount_ = 0;
    floatingCount_ = 0;
    nextIntegerRegister_ = kFirstIntegerArgument;
    nextFloatingRegister_ = kFirstFloatingArgument;
    std::memset(integerSlots_, 0, sizeof integerSlots_);
    std::memset(floatingSlots_, 0, sizeof floatingSlots_);
    std::memset(busy_, 0, sizeof busy_);
    std::memset(floatingBusy_, 0, sizeof floatingBusy_);
    // The stack pointer, the TOC and the thread pointer never carry arguments.
    busy_[1] = busy_[2] = busy_[13] = 1;
}

ParameterList::Slot* ParameterList::nextSlot()
{
    if (integerCount_ >= kMaxArguments) {
        reportInvalidCodePath(HELIART_REPORT_STATE());
        return nullptr;
    }
    Slot* s = &integerSlots_[integerCount_++];
    s->argumentRegister = nextIntegerRegister_++;
    return s;
}

void ParameterList::addRegisterArgument(TRegID reg)
{
    Slot* s = nextSlot();
    s->kind = kRegister;
    s->sourceRegister = reg;
    s->value = 0;
    if (reg < kBusyFlags)
        busy_[reg] = 1;
}

void ParameterList::addImmediateArgument(uint64_t value)
{
    Slot* s = nextSlot();
    s->kind = kImmediate;
    s->sourceRegister = kNoRegister;
    s->value = value;
}

bool ParameterList::isArgumentSource(TRegID r) const
{
    for (uint32_t i = 0; i < integerCount_; ++i)
        if (integerSlots_[i].kind == kRegister && integerSlots_[i].sourceRegister == r)
            return true;
    return false;
}

TRegID ParameterList::highestFreeRegister() const
{
    for (int32_t r = kBusyFlags - 1; r >= 0; --r)
        if (!busy_[r])
            return TRegID(r);
    return kNoRegister;
}

void ParameterList::setParameters()
{
    for (uint32_t i = 0; i < kMaxArguments && integerSlots_[i].kind != kEmpty; ++i) {
        Slot& slot = integerSlots_[i];
        const TRegID t = slot.argumentRegister;
        if (isBusy(t) && t != slot.sourceRegister) {
            // A later argument still needs t's value: park it first.
            const TRegID f = highestFreeRegister();
            if (f == kNoRegister) {
                // Loading t now would hand a later argument the wrong value.
                reportNoTargetRegister(HELIART_REPORT_STATE());
                return;
            }
            owner_->emit(P::mr(Gpr(f), Gpr(t)));
            busy_[f] = 1;
            for (uint32_t j = 0; j < kMaxArguments; ++j)
                if (integerSlots_[j].kind == kRegister && integerSlots_[j].sourceRegister == t)
                    integerSlots_[j].sourceRegister = f;
        }
        if (slot.kind == kImmediate) {
            owner_->plantLoadImmediate(t, slot.value);
        } else if (slot.kind == kRegister && slot.sourceRegister != t) {
            const TRegID s = slot.sourceRegister;
            owner_->emit(P::mr(Gpr(t), Gpr(s)));
            if (s <= 7)
                busy_[s] = 0;
        }
    }
    // No call of generated code passes floating arguments: those slots stay empty.
    reset();
}
