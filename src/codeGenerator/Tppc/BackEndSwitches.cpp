// The back end's switches with their start-up values, and their registration.
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "irConstructor/common/IRPassSwitches.h"

#include "codeGenerator/Tppc/PreciseStartFunctor.h"

// Defines the switch variables with their start-up values and ties them by name to the
// configuration system. A row of the two tables pairs a name with a variable's address, a handler
// matching its type and a mask of the outside sources allowed to set it. The two precise-start
// rows carry no address and share one functor instead. The initialisers here are constants, so the
// values are in place before any constructor runs, including that of the registration object at
// the end, which hands both tables to the code generator's group.
uint32_t BE_FLOATING_POINT_GENERATOR = 1;
bool PRECISE_MODE = false;
bool DYNAMIC_PRECISE_EXCEPTIONS = true;
bool GB_IN_ORDER_GENERATE = false;
bool FULL_BLOWN_BB_GENERATION = false;
bool AGGRESSIVE_REG_REUSE = true;
uint32_t SPILL_POLICY = 0;
bool GENERATE_FULL_IMMEDIATES = false;
bool IR_MODIFIER_GB = true;
bool IR_MODIFIER_BB = true;
bool PE_CODE_REDUCTION = false;
uint32_t MAX_HARDCODED_COMPUTED_SUCCESSORS = 20;
bool REGISTER_ALLOC_DEBUG = false;
bool X87_GROUP_REGISTERS = true;
bool GROUP_HELD_VALUES = true;

namespace {
// No source bit is set, so neither the configuration file nor the environment is admitted.
constexpr uint64_t kProgramOnly = 0;
// The source flags are bits of one mask, so a row admits several by or-ing them.
constexpr uint64_t kFileAndEnvironment = CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT;
} // namespace

// Only EXTRA_DEBUG_SUPPORT_FROM_START may come from the configuration file or environment.
ConfigSwitchRecord backEndSwitchRecords[] = {
    {"BE_FLOATING_POINT_GENERATOR", &BE_FLOATING_POINT_GENERATOR, &ConfigHandler::intConfigSwitch, kProgramOnly},
    {"BE_TALLIS5_PROCESSOR", &BE_TALLIS5_PROCESSOR, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"PRECISE_MODE", &PRECISE_MODE, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"PRECISE_FROM_START", nullptr, &preciseStartFunctor, kProgramOnly},
    {"EXTRA_DEBUG_SUPPORT_FROM_START", nullptr, &preciseStartFunctor, kFileAndEnvironment},
    {"DYNAMIC_PRECISE_EXCEPTIONS", &DYNAMIC_PRECISE_EXCEPTIONS, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {nullptr, nullptr, nullptr, 0},
};

// A new row goes before the all-null one, which ends the table. Rows for uint32_t variables need
// intConfigSwitch and those for bool need boolConfigSwitch, since the two differ in size.
ConfigSwitchRecord codeGenerationSwitchRecords[] = {
    {"GB_IN_ORDER_GENERATE", &GB_IN_ORDER_GENERATE, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"FULL_BLOWN_BB_GENERATION", &FULL_BLOWN_BB_GENERATION, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"AGGRESSIVE_REG_REUSE", &AGGRESSIVE_REG_REUSE, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"SPILL_POLICY", &SPILL_POLICY, &ConfigHandler::intConfigSwitch, kProgramOnly},
    {"GENERATE_FULL_IMMEDIATES", &GENERATE_FULL_IMMEDIATES, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"IR_MODIFIER_GB", &IR_MODIFIER_GB, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"IR_MODIFIER_BB", &IR_MODIFIER_BB, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"PE_CODE_REDUCTION", &PE_CODE_REDUCTION, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"MAX_HARDCODED_COMPUTED_SUCCESSORS", &MAX_HARDCODED_COMPUTED_SUCCESSORS, &ConfigHandler::intConfigSwitch, kProgramOnly},
    {"REGISTER_ALLOC_DEBUG", &REGISTER_ALLOC_DEBUG, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"X87_GROUP_REGISTERS", &X87_GROUP_REGISTERS, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {"GROUP_HELD_VALUES", &GROUP_HELD_VALUES, &ConfigHandler::boolConfigSwitch, kProgramOnly},
    {nullptr, nullptr, nullptr, 0},
};

// Nothing uses this object by name: constructing it during static initialisation does the work.
// Keep it below both tables, as objects within one source file are initialised in order of
// definition.
static ConfigSwitchGroupRegistration backEndSwitchRegistration(codeGeneratorSwitchGroup,
                                                               backEndSwitchRecords,
                                                               codeGenerationSwitchRecords);
