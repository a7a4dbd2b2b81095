// Register manager: the fixed identities of the x86 registers and the scratch-register service.
#ifndef HELIART_CODEGENERATOR_COMMON_GENERICREGISTERMANAGEMENT_H
#define HELIART_CODEGENERATOR_COMMON_GENERICREGISTERMANAGEMENT_H

#include "codeGenerator/common/RegisterIds.h"

class GenericRegisterManagement {
public:
    virtual ~GenericRegisterManagement() {}

    // EAX..EDI live permanently in r24..r31 (x86 encoding order).
    static TRegID subjectRegisterHome(uint32_t n) { return n < 8 ? 24 + n : kNoRegister; }
    static uint32_t subjectRegisterOfHome(TRegID t)
    {
        return isSubjectHomeRegister(t) ? t - 24 : kNoRegister;
    }
    static uint32_t subjectRegisterIndex(ARegID a) { return isSubjectRegister(a) ? a : kNoRegister; }
    static bool isSubjectHomeRegister(TRegID t) { return t >= 24 && t <= 31; }
    static bool isSubjectRegister(ARegID a) { return a < 8; }

    // ECX of a REP string loop lives in CTR.
    static TRegID getCounterRegister() { return kCounterTReg; }
    static bool isCounterRegister(TRegID t) { return t == kCounterTReg; }
    // The slot of a register in a saved Linux PowerPC machine context (CTR is slot 35).
    static uint32_t savedContextSlot(TRegID t) { return isCounterRegister(t) ? 35 : t; }

    // A fresh temporary of class c placed in a target register, and its release.
    virtual TRegID allocateAbstractRegister(FrontEndRegType c) = 0;
    virtual ARegID getAbstractRegister(TRegID t) = 0;
    virtual void releaseAbstractRegister(ARegID a) = 0;
};

// The one register manager of the process.
extern GenericRegisterManagement* genericRegisterManagement;

#endif
