// Arguments of the next call out of generated code, and the moves that put them in place.
#ifndef HELIART_CODEGENERATOR_TPPC_PARAMETERLIST_H
#define HELIART_CODEGENERATOR_TPPC_PARAMETERLIST_H

#include "codeGenerator/common/RegisterIds.h"

#include <stdint.h>

class BackEnd;

class ParameterList {
public:
    static constexpr uint32_t kMaxArguments = 8;
    static constexpr uint32_t kFirstIntegerArgument = 3;  // r3
    static constexpr uint32_t kFirstFloatingArgument = 33; // f1

    enum SlotKind : uint32_t {
        kEmpty = 0,
        kRegister = 1,
        kFloatingRegister = 2,
        kImmediate = 3,
        kFloatingImmediate = 4,
    };
    struct Slot {
        uint32_t kind;
        uint32_t argumentRegister;
        uint32_t sourceRegister;
        uint64_t value;
    };

    explicit ParameterList(BackEnd* owner) : owner_(owner) { reset(); }

    void reset();
    // The next argument comes from `reg`, which stays busy until it has been read.
    void addRegisterArgument(TRegID reg);
    void addImmediateArgument(uint64_t value);
    // Plants the moves and loads into r3, r4, ... and empties the list.
    void setParameters();

    BackEnd* owner() const { return owner_; }
    uint32_t count() const { return integerCount_; }
    const Slot& slot(uint32_t i) const { return integerSlots_[i]; }
    bool isBusy(TRegID r) const { return r < kBusyFlags && busy_[r] != 0; }
    // Registers a call may use as the source of an argument.
    bool isArgumentSource(TRegID r) const;

private:
    static constexpr uint32_t kBusyFlags = 14;
    Slot* nextSlot();
    // Whether slot `from` or a later one still reads register r.
    bool isPendingSource(TRegID r, uint32_t from) const;
    // The highest-numbered register among r12..r0 that holds no argument set before slot
    // settingSlot, is not that slot's own, and is read by no slot from it on.
    TRegID parkingRegister(uint32_t settingSlot) const;

    BackEnd* owner_;
    uint32_t integerCount_;
    uint32_t floatingCount_;
    uint32_t nextIntegerRegister_;
    uint32_t nextFloatingRegister_;
    Slot integerSlots_[kMaxArguments];
    Slot floatingSlots_[kMaxArguments];
    uint8_t busy_[kBusyFlags];
    uint8_t floatingBusy_[kBusyFlags];
};

#endif
