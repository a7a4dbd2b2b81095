// The ready-list picker of the scheduler: models four-wide issue, the cycle at which each
// result is ready, and the free registers of each bank, and picks the next node to generate.
#ifndef HELIART_CODEGENERATOR_TPPC_REGISTERPRESSURECOUNTER_H
#define HELIART_CODEGENERATOR_TPPC_REGISTERPRESSURECOUNTER_H

#include <stdint.h>

class AbstractOperation;
class NodeList;
class TraversalOrdering;

class RegisterPressureCounter {
public:
    static constexpr uint16_t kIssueWidth = 4;
    static constexpr uint32_t kNoSlot = 32;

    RegisterPressureCounter() {}
    virtual ~RegisterPressureCounter() {}

    virtual void reset();
    // Chooses a node of `ready`, removes it from the list and advances the issue state.
    virtual AbstractOperation* pick(NodeList* ready);
    // Notes whether the traversal stages values for floating registers, before a schedule starts.
    virtual void beginHook(TraversalOrdering* traversal);
    virtual void afterPickHook(AbstractOperation* node, NodeList* ready)
    {
        (void)node;
        (void)ready;
    }

    uint16_t groupCount() const { return groupCount_; }
    uint16_t cycle() const { return cycle_; }
    int16_t freeIntegerRegisters() const { return freeInteger_; }
    int16_t freeFloatingRegisters() const { return freeFloating_; }
    void setFreeRegisters(int16_t integer, int16_t floating)
    {
        freeInteger_ = integer;
        freeFloating_ = floating;
    }

private:
    void computeDeltas(AbstractOperation* node);
    AbstractOperation* prefer(AbstractOperation* a, AbstractOperation* b);
    bool dependsOnGroup(AbstractOperation* node) const;
    bool storeInGroupConflictsWith(AbstractOperation* load) const;

    uint16_t groupCount_ = 0;
    uint16_t cycle_ = 0;
    int16_t freeInteger_ = 0;
    int16_t freeFloating_ = 0;
    uint32_t slotMask_ = 0;
    // The block may stage values for floating registers: bits into slots, integers made
    // floating (true until beginHook looks).
    bool stagesFloats_ = true;
    AbstractOperation* group_[kIssueWidth] = {};
};

#endif
