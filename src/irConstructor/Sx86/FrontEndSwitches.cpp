// The front-end switch variables at their static values, and the registration of the
// front-end and IR switches (the IR's variables are its own).
#include "irConstructor/Sx86/FrontEndSwitches.h"

#include "configuration/ConfigSwitch.h"

// Defines the front-end switches as plain globals and lists them, with the IR's switches, in two
// tables that tie a name to a variable, a value handler and the sources allowed to set it. A
// file-scope object registers both tables as one group during static initialisation.
// setFrontEndDefaultSwitchValues later overwrites many of the variables, so an initial value here
// is not necessarily the one in force after start-up.
int FE_OPT_MAXINSTRUCTIONS = 200;
bool FE_OPT_FLAGS = false;
bool FE_OPT_REGS = false;
bool FE_EXTENDED_BLOCK = false;
bool FE_X87_FAST_STSW = false;
bool FE_X87_CONVERSION_WARN = false;
bool FE_ENABLE_SEGMENT_LIMIT_CHECKING = false;
// Not the same variable as FE_X87_FAST_STSW: this one starts true and is left alone by
// setFrontEndDefaultSwitchValues, while the other starts false and is set to true there.
bool X87_FAST_FSTSW = true;
bool X87_LAZY_FSTSW_AX = false;
bool FE_ENABLE_LEAVE_STATE_FALLBACK = false;
// This switch and the next are not assigned by setFrontEndDefaultSwitchValues, so they stay false
// unless the configuration file or the environment sets them.
bool FE_INT_DIVS_IN_SUBSTITUTES = false;
bool FE_INT_DIVS_IN_OWN_BLOCK = false;
bool FE_80BIT_IR = false;


namespace {

// The handler in a row has to match the type of its variable, kBool for bool and kInt for int, as
// one column takes pointers to both.
const ConfigHandler::ConfigSwitchFunctor* const kBool = &ConfigHandler::boolConfigSwitch;
const ConfigHandler::ConfigSwitchFunctor* const kInt = &ConfigHandler::intConfigSwitch;
// Where a user may choose how divides are generated, as with the back end's switches.
constexpr uint64_t kFileAndEnvironment = CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT;

// Source flags 0 but for the divide forms: these values belong to the translator, not to its
// users.
ConfigSwitchRecord frontEndSwitches[] = {
    {"FE_OPT_MAXINSTRUCTIONS", &FE_OPT_MAXINSTRUCTIONS, kInt, 0},
    {"FE_OPT_FLAGS", &FE_OPT_FLAGS, kBool, 0},
    {"FE_OPT_REGS", &FE_OPT_REGS, kBool, 0},
    {"FE_EXTENDED_BLOCK", &FE_EXTENDED_BLOCK, kBool, 0},
    {"FE_X87_FAST_STSW", &FE_X87_FAST_STSW, kBool, 0},
    {"FE_X87_CONVERSION_WARN", &FE_X87_CONVERSION_WARN, kBool, 0},
    {"FE_ENABLE_SEGMENT_LIMIT_CHECKING", &FE_ENABLE_SEGMENT_LIMIT_CHECKING, kBool, 0},
    {"X87_FAST_FSTSW", &X87_FAST_FSTSW, kBool, 0},
    {"X87_LAZY_FSTSW_AX", &X87_LAZY_FSTSW_AX, kBool, 0},
    {"FE_ENABLE_LEAVE_STATE_FALLBACK", &FE_ENABLE_LEAVE_STATE_FALLBACK, kBool, 0},
    {"FE_INT_DIVS_IN_SUBSTITUTES", &FE_INT_DIVS_IN_SUBSTITUTES, kBool, kFileAndEnvironment},
    {"FE_INT_DIVS_IN_OWN_BLOCK", &FE_INT_DIVS_IN_OWN_BLOCK, kBool, kFileAndEnvironment},
    {"OPTIMISE_ADDRESS_CROPPING", &OPTIMISE_ADDRESS_CROPPING, kBool, 0},
    {"FE_80BIT_IR", &FE_80BIT_IR, kBool, 0},
    {nullptr, nullptr, nullptr, 0},
};

// The row of nulls closes the table, so new switches go above it.
ConfigSwitchRecord irSwitches[] = {
    {"BB_DEAD_CODE_ELIMINATION", &BB_DEAD_CODE_ELIMINATION, kBool, 0},
    {"BB_DEAD_CODE_MAX_INSTRCOUNT", &BB_DEAD_CODE_MAX_INSTRCOUNT, kInt, 0},
    {"LOAD_STORE_ALIASING", &LOAD_STORE_ALIASING, kBool, 0},
    {"LOAD_STORE_COMPLEX_ALIASING", &LOAD_STORE_COMPLEX_ALIASING, kBool, 0},
    {"LOAD_STORE_ALIASING_LAL", &LOAD_STORE_ALIASING_LAL, kBool, 0},
    {"LOAD_STORE_ALIASING_LAS", &LOAD_STORE_ALIASING_LAS, kBool, 0},
    {"LOAD_STORE_ALIASING_SAL", &LOAD_STORE_ALIASING_SAL, kBool, 0},
    {"LOAD_STORE_ALIASING_SAS", &LOAD_STORE_ALIASING_SAS, kBool, 0},
    {"LOAD_STORE_ALIASING_MAX_SHIFTS", &LOAD_STORE_ALIASING_MAX_SHIFTS, kInt, 0},
    {"GREATER_FP_COMPLIANCE", &GREATER_FP_COMPLIANCE, kBool, 0},
    {"NATIVE_BINDING_INLINING", &NATIVE_BINDING_INLINING, kBool, 0},
    {"PE_BRANCH_COND_IN_TAG", &PE_BRANCH_COND_IN_TAG, kBool, 0},
    {"PE_IMPLICIT_NPC", &PE_IMPLICIT_NPC, kBool, 0},
    {"MC_PLANT_SHARED_ONLY_ACCESSES", &MC_PLANT_SHARED_ONLY_ACCESSES, kBool, 0},
    {"MC_DEFAULT_TO_BASE_SELECTORS", &MC_DEFAULT_TO_BASE_SELECTORS, kBool, 0},
    {nullptr, nullptr, nullptr, 0},
};

// Defined below both tables, so they are initialised before its constructor receives them.
ConfigSwitchGroupRegistration registration(irPassesAndFrontEndSwitchGroup, irSwitches,
                                           frontEndSwitches);

} // namespace

// Assigns the variables directly, whatever source flags their rows carry. applyFrontEndSwitches
// copies values, so it has to run after this to see, for example, FE_EXTENDED_BLOCK as true.
void setFrontEndDefaultSwitchValues()
{
    FE_EXTENDED_BLOCK = true;
    FE_OPT_FLAGS = true;
    FE_OPT_MAXINSTRUCTIONS = 200;
    FE_OPT_REGS = false;
    FE_ENABLE_SEGMENT_LIMIT_CHECKING = false;
    FE_ENABLE_LEAVE_STATE_FALLBACK = true;
    X87_LAZY_FSTSW_AX = true;
    FE_80BIT_IR = true;
    FE_X87_FAST_STSW = true;
    LOAD_STORE_ALIASING_MAX_SHIFTS = 2;
    LOAD_STORE_COMPLEX_ALIASING = false;
    LOAD_STORE_ALIASING_SAL = false;
    LOAD_STORE_ALIASING = true;
    LOAD_STORE_ALIASING_LAL = true;
    LOAD_STORE_ALIASING_LAS = true;
    LOAD_STORE_ALIASING_SAS = true;
}
