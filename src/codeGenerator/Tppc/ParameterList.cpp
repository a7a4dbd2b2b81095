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

bool ParameterList::isPendingSource(TRegID r, uint32_t from) const
{
    for (uint32_t j = from; j < kMaxArguments && integerSlots_[j].kind != kEmpty; ++j)
        if (integerSlots_[j].kind == kRegister && integerSlots_[j].sourceRegister == r)
            return true;
    return false;
}

TRegID ParameterList::parkingRegister(uint32_t settingSlot) const
{
    // Not r10: a 64-bit immediate argument is built through it.
    for (int32_t r = kBusyFlags - 1; r >= 0; --r) {
        const TRegID t = TRegID(r);
        const bool neverArgument = t == ppcreg::kStackPointer || t == ppcreg::kToc || t == ppcreg::kThreadPointer;
        const bool setOrBeingSet = t >= kFirstIntegerArgument && t <= kFirstIntegerArgument + settingSlot;
        if (!neverArgument && !setOrBeingSet && t != ppcreg::kImmediateScratch && !isPendingSource(t, settingSlot))
            return t;
    }
    return kNoRegister;
}

void ParameterList::setParameters()
{
    // What a move must not overwrite comes from the slots: the arguments already set and the
    // sources still to be read.
    for (uint32_t i = 0; i < kMaxArguments && integerSlots_[i].kind != kEmpty; ++i) {
        Slot& slot = integerSlots_[i];
        const TRegID t = slot.argumentRegister;
        if (t != slot.sourceRegister && isPendingSource(t, i)) {
            // A later argument still needs t's value: park it first.
            const TRegID f = parkingRegister(i);
            if (f == kNoRegister) {
                // Loading t now would hand a later argument the wrong value.
                reportNoTargetRegister(HELIART_REPORT_STATE());
                return;
            }
            owner_->emit(P::mr(Gpr(f), Gpr(t)));
            for (uint32_t j = i; j < kMaxArguments; ++j)
                if (integerSlots_[j].kind == kRegister && integerSlots_[j].sourceRegister == t)
                    integerSlots_[j].sourceRegister = f;
        }
        if (slot.kind == kImmediate)
            owner_->plantLoadImmediate(t, slot.value);
        else if (slot.kind == kRegister && slot.sourceRegister != t)
            owner_->emit(P::mr(Gpr(t), Gpr(slot.sourceRegister)));
    }
    // No call of generated code passes floating arguments: those slots stay empty.
    reset();
}
