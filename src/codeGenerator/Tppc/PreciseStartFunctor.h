// The handler of the switches that turn precise mode on from the start.
#ifndef HELIART_CODEGENERATOR_TPPC_PRECISESTARTFUNCTOR_H
#define HELIART_CODEGENERATOR_TPPC_PRECISESTARTFUNCTOR_H

#include "configuration/ConfigHandler.h"

// "Y" sets PRECISE_MODE and clears DYNAMIC_PRECISE_EXCEPTIONS; "N" changes nothing. The
// records carry no variable of their own; they show as a boolean that reads "n".
class PreciseStartFunctor : public ConfigHandler::ConfigSwitchFunctor {
public:
    constexpr PreciseStartFunctor() {}
    int set(const char* text, void* variable) const override;
    ConfigSwitchDescription* describe(const char* name, void* variable) const override;
    void reset(void* variable) const override;
};

extern const PreciseStartFunctor preciseStartFunctor;

#endif
