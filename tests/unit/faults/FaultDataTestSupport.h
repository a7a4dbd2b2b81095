// A code area with one generated block's code and end-of-code word, a block descriptor, and
// scripted IR and code-generator views for the fault mapper.
#ifndef HELIART_TESTS_UNIT_FAULTS_FAULTDATATESTSUPPORT_H
#define HELIART_TESTS_UNIT_FAULTS_FAULTDATATESTSUPPORT_H

#include "translationDataManager/common/TargetCodeBuffer.h"
#include "subjectMachineStateManager/exceptions/common/RectificationNeighbours.h"
#include "translationDataManager/common/BasicBlock.h"

#include <stdint.h>
#include <vector>

// Stand-ins for IR nodes: what the mapper's views answer for them.
struct FakeNode {
    uint32_t type;
    uint64_t flags;
    RegisterID reg;
    FakeNode* value;
    uint32_t constant;
    uint32_t abstractRegister;
};

class ScriptedViews : public RectificationIRView, public RectificationCodeGenView {
public:
    ScriptedViews();
    ~ScriptedViews() override;
    // Makes these the mapper's views (after the start-up hooks, which install the IR's own).
    void install();

    uint32_t expressionType(AbstractOperation* node) override { return fake(node)->type; }
    uint64_t flagWord(AbstractOperation* node) override { return fake(node)->flags; }
    RegisterID definedRegister(AbstractOperation* node) override { return fake(node)->reg; }
    AbstractOperation* definedValue(AbstractOperation* node) override;
    uint32_t constantValue(AbstractOperation* node) override { return fake(node)->constant; }
    SubjectExecutionState recordedState(AbstractOperation*) override { return recorded; }
    void pinRegisterDefinitions() override { ++pins; }
    void forEachScheduledNode(void (*visit)(AbstractOperation*, void*), void* data) override;
    uint32_t abstractRegisterOf(AbstractOperation* node) override
    {
        return fake(node)->abstractRegister;
    }
    uint32_t targetRegisterOf(uint32_t abstractRegister) override;
    void forEachRegisterNewerThanHome(void (*visit)(RegisterID, uint32_t, void*),
                                      void* data) override
    {
        for (auto& pair : newerThanHome)
            visit(pair.first, pair.second, data);
    }

    static FakeNode* fake(AbstractOperation* node) { return reinterpret_cast<FakeNode*>(node); }
    static AbstractOperation* node(FakeNode* fake)
    {
        return reinterpret_cast<AbstractOperation*>(fake);
    }

    std::vector<FakeNode*> scheduled;               // the traversal list
    std::vector<std::pair<uint32_t, uint32_t>> targetOf; // abstract -> target register
    std::vector<std::pair<RegisterID, uint32_t>> newerThanHome; // register -> target register
    SubjectExecutionState recorded;
    int pins = 0;
};

// A block's code (nops) and its end-of-code word in an area of its own, with a buffer whose write
// position is right after the end word.
class CodeArea {
public:
    explicit CodeArea(unsigned codeWords = 4, size_t bytes = 1 << 20);
    ~CodeArea();

    uint64_t codeStart() const { return start_; }
    uint64_t endOfCode() const { return endOfCode_; }
    TargetCodeBuffer& buffer() { return buffer_; }
    const uint8_t* trailer() const { return reinterpret_cast<const uint8_t*>(endOfCode_ + 4); }
    // Bytes written behind the end word.
    size_t trailerLength() const { return buffer_.cursor() - (endOfCode_ + 4); }
    // Restarts the buffer so that it ends `room` bytes after the end word.
    void limitRoom(size_t room);

private:
    uint8_t* memory_;
    size_t bytes_;
    uint64_t start_;
    uint64_t endOfCode_;
    TargetCodeBuffer buffer_;
};

#endif
