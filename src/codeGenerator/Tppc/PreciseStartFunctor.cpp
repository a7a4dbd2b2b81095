// The precise-from-start action: two boolean switches set through their own parser.
#include "codeGenerator/Tppc/PreciseStartFunctor.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "errorManager/tamber/ErrorCatalogue.h"

#include <stdlib.h>
#include <string.h>

// Reads a switch by its first letter and passes a yes on to two other switches through
// boolConfigSwitch, keeping no state of its own.
const PreciseStartFunctor preciseStartFunctor;

int PreciseStartFunctor::set(const char* text, void* variable) const
{
    (void)variable;
    if (!text)
        return -1;
    // Only the first character counts, so "yes" works like "Y"; an empty string matches neither
    // letter and returns -1.
    if (text[0] == 'Y' || text[0] == 'y') {
        ConfigHandler::boolConfigSwitch.set("y", &PRECISE_MODE);
        ConfigHandler::boolConfigSwitch.set("n", &DYNAMIC_PRECISE_EXCEPTIONS);
        return 1;
    }
    // Accepted, but an earlier "Y" stays in force.
    if (text[0] == 'N' || text[0] == 'n')
        return 1;
    return -1;
}

ConfigSwitchDescription* PreciseStartFunctor::describe(const char* name, void* variable) const
{
    (void)variable;
    // The record and its three strings are separate heap blocks, which pass to the caller.
    ConfigSwitchDescription* d =
        static_cast<ConfigSwitchDescription*>(malloc(sizeof(ConfigSwitchDescription)));
    if (d == nullptr)
        reportAllocationFailure(HELIART_REPORT_STATE());
    d->name = strdup(name ? name : "");
    d->type = strdup("B");
    d->value = strdup("n");
    if (d->name == nullptr || d->type == nullptr || d->value == nullptr)
        reportAllocationFailure(HELIART_REPORT_STATE());
    return d;
}

// Switches already changed by set() keep their values.
void PreciseStartFunctor::reset(void* variable) const
{
    (void)variable;
}
