// The three register requests an expression shape makes, on the Lite or the Heavy path.
#ifndef HELIART_CODEGENERATOR_COMMON_SHAPEALLOCATOR_H
#define HELIART_CODEGENERATOR_COMMON_SHAPEALLOCATOR_H

#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/TraversalOrdering.h"

class ShapeAllocator {
public:
    explicit ShapeAllocator(bool heavy) : heavy_(heavy), m_(*genericRegisterManagement) {}

    bool heavy() const { return heavy_; }
    GenericRegisterManagement& manager() { return m_; }

    // An operand's current value, only read.
    TRegID read(ARegID a) { return request(a, false); }
    // An operand whose register becomes the result.
    TRegID reuse(ARegID a) { return request(a, true); }
    // A fresh abstract register of class c (0 integer, 1 floating), placed in a register.
    ARegID fresh(uint32_t c)
    {
        if (heavy_) {
            const ARegID a = m_.allocateAbstractRegisterInPool(FrontEndRegType(c));
            m_.allocateResultRegister(a, kNoRegister, kNoRegister);
            return a;
        }
        const ARegID a = m_.allocateAbstractRegisterLite(FrontEndRegType(c));
        m_.allocateResultRegisterLite(a);
        return a;
    }
    ARegID freshId(uint32_t c)
    {
        return heavy_ ? m_.allocateAbstractRegisterInPool(FrontEndRegType(c))
                      : m_.allocateAbstractRegisterLite(FrontEndRegType(c));
    }
    void bindResult(ARegID a)
    {
        if (heavy_)
            m_.allocateResultRegister(a, kNoRegister, kNoRegister);
        else
            m_.allocateResultRegisterLite(a);
    }

    // The result ARegID of an operand, from its traversal record.
    static ARegID resultOf(const AbstractOperation* operand)
    {
        const TraversalRecord* r = recordOf(operand);
        return r ? r->resultReg : kNoRegister;
    }

private:
    TRegID request(ARegID a, bool write)
    {
        return heavy_ ? m_.allocateTargetRegisterHeavy(a, true, write, kNoRegister, true, kNoRegister)
                      : m_.allocateTargetRegisterLite(a, true, write, kNoRegister, true, kNoRegister);
    }

    bool heavy_;
    GenericRegisterManagement& m_;
};

#endif
