// A reference evaluator of IR nodes by the semantics of their node types, with a little-endian
// subject memory that a block's loads, stores and atomic nodes use in program order.
#ifndef HELIART_TESTS_UNIT_IR_REFERENCEEVALUATOR_H
#define HELIART_TESTS_UNIT_IR_REFERENCEEVALUATOR_H

#include "irConstructor/common/IRNode.h"

#include <cstdint>
#include <map>
#include <vector>

// 32-bit results are held zero-extended; sign extensions and 64-bit shifts give 64-bit values;
// compares give 0 or 1.
class ReferenceEvaluator {
public:
    std::map<uint32_t, uint64_t> registers;
    std::map<uint32_t, uint8_t> memory; // bytes absent read as 0

    uint64_t evaluate(Expression* node);
    // The condition that a conditional branch's type tests on its operands (the one it plants
    // with the bool false): ordered and equality tests on the operands' low 32 bits.
    bool branchCondition(AbstractOperation* branch);
    // Runs a block's memory operations in program order (null entries are deleted ones): loads
    // take their values, stores and atomic nodes write memory.
    void runMemoryOperations(AbstractOperation* const* items, uint32_t count);
    uint64_t readMemory(uint32_t address, unsigned bytes) const;
    void writeMemory(uint32_t address, uint64_t value, unsigned bytes);

    // Set when a node of a kind the evaluator does not know is met.
    bool unknownNodeSeen = false;
    ExpressionType unknownType = ExpressionType::Add;
    // Set when a divide meets a zero divisor, where generated code raises the divide error.
    bool divideByZeroSeen = false;
    // The time base the time-stamp node reads.
    uint64_t timeBase = 0;
    // Set when a string compare or scan node starts with a count of 0, which its loop (a
    // do-while on the count) does not expect.
    bool stringLoopStartedAtZero = false;

private:
    void runAtomic(AbstractOperation* node);
    // The x86 nodes with several results (ReferenceEvaluatorX86.cpp): their parts by index.
    bool isX86MultiResult(const AbstractOperation* node) const;
    void runX86MultiResult(AbstractOperation* node);
    void runStringTransfer(AbstractOperation* node, std::vector<uint64_t>& parts);
    void runStringCompare(AbstractOperation* node, std::vector<uint64_t>& parts);
    void runDescriptorLookup(AbstractOperation* node, std::vector<uint64_t>& parts);
    std::map<const AbstractOperation*, std::vector<uint64_t>> parts_;
    uint64_t divideByZero();
    uint64_t resultPart(Expression* part);
    std::map<Expression*, uint64_t> memo_;
};

#endif
