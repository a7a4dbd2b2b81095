// STAND-IN: what the stand-in signal raise leaves behind, until the call planters are built.
#ifndef HELIART_CODEGENERATOR_TPPC_CALLOUTSTANDINS_H
#define HELIART_CODEGENERATOR_TPPC_CALLOUTSTANDINS_H

#include <stdint.h>

namespace standin {

// Written by the planted code when it runs: the arguments and a count of raises.
struct SignalRaiseRecord {
    uint32_t signal;
    uint32_t errorNumber;
    uint32_t code;
    uint32_t raises;
};
extern SignalRaiseRecord signalRaiseRecord;

// Counted when a raise is planted.
extern uint32_t plantedSignalRaises;

} // namespace standin

#endif
