// The IR's switch variables at their static values (start-up writes its values over them).
#include "irConstructor/common/IRPassSwitches.h"

#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

bool OPTIMISE_ADDRESS_CROPPING = true;
bool BB_DEAD_CODE_ELIMINATION = true;
int BB_DEAD_CODE_MAX_INSTRCOUNT = 100;
bool LOAD_STORE_ALIASING = false;
bool LOAD_STORE_COMPLEX_ALIASING = false;
bool LOAD_STORE_ALIASING_LAL = false;
bool LOAD_STORE_ALIASING_LAS = false;
bool LOAD_STORE_ALIASING_SAL = false;
bool LOAD_STORE_ALIASING_SAS = false;
int LOAD_STORE_ALIASING_MAX_SHIFTS = 0;
bool GREATER_FP_COMPLIANCE = false;
bool NATIVE_BINDING_INLINING = true;
bool PE_BRANCH_COND_IN_TAG = false;
bool PE_IMPLICIT_NPC = false;
bool MC_PLANT_SHARED_ONLY_ACCESSES = false;
bool MC_DEFAULT_TO_BASE_SELECTORS = false;
bool BE_TALLIS5_PROCESSOR = false;

// The classic signal filter sits below the IR and reads the switch through this hook.
bool neighbours::optimiseAddressCropping() { return OPTIMISE_ADDRESS_CROPPING; }
