// The typed switch handlers.
#include "configuration/ConfigHandler.h"

#include "utility/ReportHooks.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Turns setting texts into values written through an untyped variable pointer, and turns such
// values back into newly allocated descriptions. The number handlers, apart from the bit mask, go
// through parseNumber and apply their own range rule before they write, so a refused text leaves
// the variable alone. Descriptions are built by newDescription from copied texts and released by
// ConfigSwitchDescription::destroy. The handlers keep no state between calls; the string handler's
// default pointer also marks the one text it must not free.
static void* checkedAllocation(void* memory)
{
    if (memory == nullptr)
        reportThroughHooks(SEVERITY_ERROR, "ConfigHandler: Failed to allocate memory.");
    return memory;
}

static char* copyText(const char* text)
{
    // A null text is copied as an empty one, so the description's fields need no null case of
    // their own.
    return static_cast<char*>(checkedAllocation(strdup(text != nullptr ? text : "")));
}

// The whole text as one number (strtoull's bases, an optional sign, blanks around it); false
// for an empty text, trailing characters or a value beyond 64 bits.
static bool parseNumber(const char* text, uint64_t* value)
{
    if (text == nullptr)
        return false;
    const char* start = text;
    while (*start == ' ' || *start == '\t')
        ++start;
    // Blanks alone count as an empty text.
    if (*start == '\0')
        return false;
    char* end = nullptr;
    // strtoull does not clear errno, and its overflow result equals what "-1" gives, so only a
    // fresh errno tells the two apart.
    errno = 0;
    // Base 0 goes by the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
    unsigned long long number = strtoull(start, &end, 0);
    if (end == start || errno == ERANGE)
        return false;
    // Trailing blanks and line ends are accepted, so "12" with a newline gives 12, while "12 13"
    // stops at the second number and is refused.
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    if (*end != '\0')
        return false;
    *value = (uint64_t)number;
    return true;
}

// Copies all three texts, so a describe method may pass a buffer from its own stack.
static ConfigSwitchDescription* newDescription(const char* name, const char* type,
                                               const char* value)
{
    ConfigSwitchDescription* description = static_cast<ConfigSwitchDescription*>(
        checkedAllocation(malloc(sizeof(ConfigSwitchDescription))));
    description->name = copyText(name);
    description->type = copyText(type);
    description->value = copyText(value);
    return description;
}

void ConfigSwitchDescription::destroy(ConfigSwitchDescription* description)
{
    if (description == nullptr)
        return;
    free(description->name);
    free(description->type);
    free(description->value);
    free(description);
}

namespace ConfigHandler {

// The constexpr constructors make these objects constant-initialised, so they are ready before any
// file's dynamic initialisers run.
const NullConfigSwitchFunctor nullConfigSwitch;
const BoolConfigSwitchFunctor boolConfigSwitch;
const IntConfigSwitchFunctor intConfigSwitch;
const Int64ConfigSwitchFunctor int64ConfigSwitch;
const SubjectAddressConfigSwitchFunctor subjectAddressConfigSwitch;
// Its default is null, so a variable it serves must start as null or as malloc'd text: set frees
// any other pointer it finds there.
const StringConfigSwitchFunctor stringConfigSwitch;
const StringConfigRawFunctor stringConfigRaw;

// Refuses every text, so a switch with this handler is known by name but cannot be set.
int NullConfigSwitchFunctor::set(const char*, void*) const { return -1; }
ConfigSwitchDescription* NullConfigSwitchFunctor::describe(const char*, void*) const
{
    return nullptr;
}
void NullConfigSwitchFunctor::reset(void*) const {}

int BoolConfigSwitchFunctor::set(const char* text, void* variable) const
{
    uint8_t* flag = static_cast<uint8_t*>(variable);
    // Only the first letter counts: "yes" and "Y" give 1, "no" gives 0, and "1" or "true" is
    // refused.
    char first = text != nullptr ? text[0] : '\0';
    if (first == 'Y' || first == 'y' || first == 'N' || first == 'n') {
        *flag = (first == 'Y' || first == 'y') ? 1 : 0;
        return 1;
    }
    return -1;
}
ConfigSwitchDescription* BoolConfigSwitchFunctor::describe(const char* name, void* variable) const
{
    return newDescription(name, "B", *static_cast<uint8_t*>(variable) != 0 ? "y" : "n");
}
// The handler knows no default, so a reset leaves the last value in place; the other empty resets
// behave the same way.
void BoolConfigSwitchFunctor::reset(void*) const {}

int IntConfigSwitchFunctor::set(const char* text, void* variable) const
{
    // Accepts 0 to 0xffffffff and -0x80000000 to -1. The gap between them in 64 bits is refused:
    // 0x100000000 fails instead of being cut to 0.
    uint64_t number = 0;
    // A negative number keeps its two's complement (-1 is 0xffffffff), as strtoul gives.
    if (!parseNumber(text, &number) ||
        (number > 0xffffffffull && number < 0xffffffff80000000ull))
        return -1;
    *static_cast<uint32_t*>(variable) = (uint32_t)number;
    return 1;
}
int IntChoiceConfigSwitchFunctor::set(const char* text, void* variable) const
{
    uint64_t number = 0;
    if (!parseNumber(text, &number))
        return -1;
    // Compares as signed 64-bit numbers, so a choice of -1 is matched by "-1" but not by
    // "0xffffffff", which is 4294967295 here. An empty list refuses everything.
    for (int32_t i = 0; i < count_; ++i) {
        if ((int64_t)number == (int64_t)choices_[i]) {
            *static_cast<uint32_t*>(variable) = (uint32_t)choices_[i];
            return 1;
        }
    }
    return -1;
}

ConfigSwitchDescription* IntConfigSwitchFunctor::describe(const char* name, void* variable) const
{
    char value[32];
    // The 0x prefix lets set read the text back to the same value: 255 becomes "0xff".
    snprintf(value, sizeof value, "0x%x", *static_cast<uint32_t*>(variable));
    return newDescription(name, "I", value);
}
void IntConfigSwitchFunctor::reset(void*) const {}

int RangedIntConfigSwitchFunctor::set(const char* text, void* variable) const
{
    uint64_t number = 0;
    if (!parseNumber(text, &number))
        return -1;
    // "-1" reads as the 64-bit two's complement, i.e. as -1 here.
    int64_t value = (int64_t)number;
    // Both bounds are allowed values. The test is made on 64 bits before the cut to 32, so with
    // bounds 0 and 10 the text "0x100000001" is refused rather than stored as 1.
    if (value < minimum_ || value > maximum_)
        return -1;
    *static_cast<uint32_t*>(variable) = (uint32_t)value;
    return 1;
}

int Int64ConfigSwitchFunctor::set(const char* text, void* variable) const
{
    uint64_t number = 0;
    if (!parseNumber(text, &number))
        return -1;
    *static_cast<uint64_t*>(variable) = number;
    return 1;
}
ConfigSwitchDescription* Int64ConfigSwitchFunctor::describe(const char* name,
                                                            void* variable) const
{
    char value[32];
    snprintf(value, sizeof value, "0x%llx",
             (unsigned long long)*static_cast<uint64_t*>(variable));
    return newDescription(name, "I", value);
}
void Int64ConfigSwitchFunctor::reset(void*) const {}

int SubjectAddressConfigSwitchFunctor::set(const char* text, void* variable) const
{
    // A 64-bit address names its place in the 32-bit subject space by its low half.
    uint64_t number = 0;
    // No range test follows, because high bits are dropped on purpose: "0x7f0012345678" stores
    // 0x12345678.
    if (!parseNumber(text, &number))
        return -1;
    *static_cast<uint32_t*>(variable) = (uint32_t)number;
    return 1;
}
ConfigSwitchDescription* SubjectAddressConfigSwitchFunctor::describe(const char* name,
                                                                     void* variable) const
{
    char value[32];
    snprintf(value, sizeof value, "0x%x", *static_cast<uint32_t*>(variable));
    return newDescription(name, "J", value);
}
void SubjectAddressConfigSwitchFunctor::reset(void*) const {}

int EnumConfigSwitchFunctor::set(const char* text, void* variable) const
{
    uint32_t* value = static_cast<uint32_t*>(variable);
    // A null table has no names, so every text is refused.
    for (const ConfigEnumEntry* entry = table_; entry != nullptr && entry->name != nullptr;
         ++entry) {
        if (strcmp(entry->name, text) == 0) {
            *value = entry->value;
            return 1;
        }
    }
    return -1;
}
ConfigSwitchDescription* EnumConfigSwitchFunctor::describe(const char* name, void* variable) const
{
    uint32_t value = *static_cast<uint32_t*>(variable);
    // If several names share a value, the first in the table is reported, which may differ from
    // the name that was set.
    for (const ConfigEnumEntry* entry = table_; entry != nullptr && entry->name != nullptr;
         ++entry) {
        if (entry->value == value)
            return newDescription(name, "E", entry->name);
    }
    return newDescription(name, "E", "INVALID DATA");
}
void EnumConfigSwitchFunctor::reset(void*) const {}

int StringConfigSwitchFunctor::set(const char* text, void* variable) const
{
    char** slot = static_cast<char**>(variable);
    // Compares pointers, not contents: the default itself was never allocated, while a copy that
    // merely reads the same was and must be freed.
    if (*slot != nullptr && *slot != defaultText_)
        free(*slot);
    // Null and the default are stored without a copy, which is why the test above must spare both.
    if (text == nullptr || text == defaultText_)
        *slot = const_cast<char*>(text);
    else
        *slot = copyText(text);
    return 1;
}
ConfigSwitchDescription* StringConfigSwitchFunctor::describe(const char* name,
                                                             void* variable) const
{
    const char* text = *static_cast<char**>(variable);
    return newDescription(name, "S", text != nullptr ? text : "");
}
// Going through set frees an owned copy before the default pointer returns, so repeated resets are
// harmless.
void StringConfigSwitchFunctor::reset(void* variable) const { set(defaultText_, variable); }

int StringConfigRawFunctor::set(const char* text, void* variable) const
{
    // The cast from void* adjusts nothing, so the record must hold a pointer to the
    // ConfigRawString base, not to a derived class laid out differently.
    static_cast<ConfigRawString*>(variable)->setText(text);
    return 1;
}
ConfigSwitchDescription* StringConfigRawFunctor::describe(const char* name, void*) const
{
    return newDescription(name, "M", "UNSUPPORTED");
}
void StringConfigRawFunctor::reset(void*) const {}

int Bitfield64ConfigSwitchFunctor::set(const char* text, void* variable) const
{
    // Built in a copy: a bad number leaves the switch as it was.
    int wordCount = bitCount_ / 64 + 1;
    // The variable must have all these words, since the whole size is copied both ways: 63 bits
    // take one word, 64 take two.
    size_t size = (size_t)wordCount * sizeof(uint64_t);
    uint64_t* words = static_cast<uint64_t*>(checkedAllocation(malloc(size)));
    memcpy(words, variable, size);
    const char* cursor = text;
    if (strncasecmp(cursor, "ALL", 3) == 0) {
        // Fills whole words, including the bits of the last word beyond bitCount_. Numbers after
        // "ALL" then adjust this, while without it they change the current mask.
        for (int i = 0; i < wordCount; ++i)
            words[i] = ~0ull;
        cursor += 3;
    }
    for (;;) {
        while (*cursor == ' ' || *cursor == '\t' || *cursor == '/')
            ++cursor;
        if (*cursor == '\0') {
            // Only a text read to its end reaches the variable; an empty one writes back the same
            // words.
            memcpy(variable, words, size);
            free(words);
            return 1;
        }
        char* end = nullptr;
        // The cast turns strtoul's wrapped result for "-5" back into -5. A sign needs no separator
        // before it, so "3-5" is not a range: it sets bit 3 and clears bit 5.
        long number = (long)strtoul(cursor, &end, 0);
        // A character that starts no number would stall the parse: it is as bad as a bit
        // outside the mask.
        if (end == cursor || number >= bitCount_ || number <= -(long)bitCount_) {
            free(words);
            return -1;
        }
        cursor = end;
        // With 128 bits, "3/-70" sets bit 3 of word 0 and clears bit 6 of word 1, as 70 is 64 + 6.
        // "-0" reads as 0 and so sets bit 0.
        if (number >= 0)
            words[number / 64] |= 1ull << (number % 64);
        else
            words[-number / 64] &= ~(1ull << (-number % 64));
    }
}
ConfigSwitchDescription* Bitfield64ConfigSwitchFunctor::describe(const char* name, void*) const
{
    return newDescription(name, "M", "UNSUPPORTED");
}
void Bitfield64ConfigSwitchFunctor::reset(void*) const {}

} // namespace ConfigHandler
