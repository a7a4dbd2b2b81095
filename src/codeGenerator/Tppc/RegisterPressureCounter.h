// The ready-list picker's register-pressure counter (only its life cycle so far: the back end
// owns one and deletes it through its virtual destructor).
#ifndef HELIART_CODEGENERATOR_TPPC_REGISTERPRESSURECOUNTER_H
#define HELIART_CODEGENERATOR_TPPC_REGISTERPRESSURECOUNTER_H

class RegisterPressureCounter {
public:
    RegisterPressureCounter() {}
    virtual ~RegisterPressureCounter() {}
};

#endif
