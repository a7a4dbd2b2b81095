// The switches that the IR builder and passes read, at their static values. The x86 front end
// registers them with its own (one group); the code generator registers BE_TALLIS5_PROCESSOR.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRPASSSWITCHES_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRPASSSWITCHES_H

extern bool OPTIMISE_ADDRESS_CROPPING;
extern bool BB_DEAD_CODE_ELIMINATION;
extern int BB_DEAD_CODE_MAX_INSTRCOUNT;
extern bool LOAD_STORE_ALIASING;
extern bool LOAD_STORE_COMPLEX_ALIASING;
extern bool LOAD_STORE_ALIASING_LAL;
extern bool LOAD_STORE_ALIASING_LAS;
extern bool LOAD_STORE_ALIASING_SAL;
extern bool LOAD_STORE_ALIASING_SAS;
extern int LOAD_STORE_ALIASING_MAX_SHIFTS;
extern bool GREATER_FP_COMPLIANCE;
extern bool NATIVE_BINDING_INLINING;
extern bool PE_BRANCH_COND_IN_TAG;
extern bool PE_IMPLICIT_NPC;
extern bool MC_PLANT_SHARED_ONLY_ACCESSES;
extern bool MC_DEFAULT_TO_BASE_SELECTORS;
// Parity through shifts and exclusive-ors instead of the processor's instruction.
extern bool BE_TALLIS5_PROCESSOR;

#endif
