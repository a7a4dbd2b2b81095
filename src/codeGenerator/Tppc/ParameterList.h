// Arguments of the call out of generated code being prepared (reduced to what the back end's
// construction needs until the call planter is built).
#ifndef HELIART_CODEGENERATOR_TPPC_PARAMETERLIST_H
#define HELIART_CODEGENERATOR_TPPC_PARAMETERLIST_H

#include <stdint.h>

class BackEnd;

class ParameterList {
public:
    explicit ParameterList(BackEnd* owner) : owner_(owner), count_(0) {}
    void reset() { count_ = 0; }
    BackEnd* owner() const { return owner_; }
    uint32_t count() const { return count_; }

private:
    BackEnd* owner_;
    uint32_t count_;
};

#endif
