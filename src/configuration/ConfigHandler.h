// Typed switch handlers: parse a text into a switch variable, describe it, reset it.
#ifndef HELIART_CONFIGURATION_CONFIGHANDLER_H
#define HELIART_CONFIGURATION_CONFIGHANDLER_H

#include <stdint.h>

// What describe() returns: three new texts (free with ConfigSwitchDescription::destroy).
struct ConfigSwitchDescription {
    char* name;
    char* type;
    char* value;

    static void destroy(ConfigSwitchDescription* description);
};

// One row of an enumeration table; a null name ends the table.
struct ConfigEnumEntry {
    const char* name;
    uint32_t value;
};

// An object whose text a StringRaw switch sets through its own operation.
class ConfigRawString {
public:
    virtual ~ConfigRawString() {}
    virtual void setText(const char* text) = 0;
};

namespace ConfigHandler {

class ConfigSwitchFunctor {
public:
    constexpr ConfigSwitchFunctor() {}
    virtual ~ConfigSwitchFunctor() {}
    // 1 accepted, -1 bad value: a refused text leaves the variable as it was.
    virtual int set(const char* text, void* variable) const = 0;
    // Null when the handler has nothing to describe.
    virtual ConfigSwitchDescription* describe(const char* name, void* variable) const = 0;
    virtual void reset(void* variable) const = 0;
};

class NullConfigSwitchFunctor : public ConfigSwitchFunctor {
public:
    constexpr NullConfigSwitchFunctor() {}
    int set(const char* text, void* variable) const override;
    ConfigSwitchDescription* describe(const char* name, void* variable) const override;
    void reset(void* variable) const override;
};

// A byte, 0 or 1: Y/y sets it, N/n clears it, anything else is bad.
class BoolConfigSwitchFunctor : public ConfigSwitchFunctor {
public:
    constexpr BoolConfigSwitchFunctor() {}
    int set(const char* text, void* variable) const override;
    ConfigSwitchDescription* describe(const char* name, void* variable) const override;
    void reset(void* variable) const override;
};

// A u32 written in strtoul's bases (a negative number as its two's complement); text that is
// not one number, or beyond 32 bits, is bad.
class IntConfigSwitchFunctor : public ConfigSwitchFunctor {
public:
    constexpr IntConfigSwitchFunctor() {}
    int set(const char* text, void* variable) const override;
    ConfigSwitchDescription* describe(const char* name, void* variable) const override;
    void reset(void* variable) const override;
};

// An int switch (32 bits, signed or not) whose value must lie in [minimum, maximum]: a number
// outside is bad, as is text that is no number, and the variable keeps its value.
class RangedIntConfigSwitchFunctor : public IntConfigSwitchFunctor {
public:
    constexpr RangedIntConfigSwitchFunctor(int64_t minimum, int64_t maximum)
        : minimum_(minimum), maximum_(maximum) {}
    int set(const char* text, void* variable) const override;

    int64_t minimum() const { return minimum_; }
    int64_t maximum() const { return maximum_; }

private:
    int64_t minimum_;
    int64_t maximum_;
};

// An int switch that takes one of a list of numbers (count of them); any other is bad.
class IntChoiceConfigSwitchFunctor : public IntConfigSwitchFunctor {
public:
    constexpr IntChoiceConfigSwitchFunctor(const int32_t* choices, int32_t count)
        : choices_(choices), count_(count) {}
    int set(const char* text, void* variable) const override;

private:
    const int32_t* choices_;
    int32_t count_;
};

// A u64 written in strtoull's bases.
class Int64ConfigSwitchFunctor : public ConfigSwitchFunctor {
public:
    constexpr Int64ConfigSwitchFunctor() {}
    int set(const char* text, void* variable) const override;
    ConfigSwitchDescription* describe(const char* name, void* variable) const override;
    void reset(void* variable) const override;
};

// A u32 subject address: the low half of the number written.
class SubjectAddressConfigSwitchFunctor : public ConfigSwitchFunctor {
public:
    constexpr SubjectAddressConfigSwitchFunctor() {}
    int set(const char* text, void* variable) const override;
    ConfigSwitchDescription* describe(const char* name, void* variable) const override;
    void reset(void* variable) const override;
};

// A u32 named by an exact (case-sensitive) table entry; a text no entry names is bad.
class EnumConfigSwitchFunctor : public ConfigSwitchFunctor {
public:
    constexpr explicit EnumConfigSwitchFunctor(const ConfigEnumEntry* table) : table_(table) {}
    int set(const char* text, void* variable) const override;
    ConfigSwitchDescription* describe(const char* name, void* variable) const override;
    void reset(void* variable) const override;

private:
    const ConfigEnumEntry* table_;
};

// A char* that owns a copy of its text, except when it holds the default text itself.
class StringConfigSwitchFunctor : public ConfigSwitchFunctor {
public:
    constexpr explicit StringConfigSwitchFunctor(const char* defaultText = nullptr)
        : defaultText_(defaultText) {}
    int set(const char* text, void* variable) const override;
    ConfigSwitchDescription* describe(const char* name, void* variable) const override;
    // Frees an owned copy and puts the default back.
    void reset(void* variable) const override;

    const char* defaultText() const { return defaultText_; }

private:
    const char* defaultText_;
};

// The variable is a ConfigRawString.
class StringConfigRawFunctor : public ConfigSwitchFunctor {
public:
    constexpr StringConfigRawFunctor() {}
    int set(const char* text, void* variable) const override;
    ConfigSwitchDescription* describe(const char* name, void* variable) const override;
    void reset(void* variable) const override;
};

// An array of bitCount / 64 + 1 u64 words: "ALL", then numbers n (set) and -k (clear)
// separated by blanks or '/'; a bit outside the mask or a text that is no number is bad.
class Bitfield64ConfigSwitchFunctor : public ConfigSwitchFunctor {
public:
    constexpr explicit Bitfield64ConfigSwitchFunctor(int32_t bitCount) : bitCount_(bitCount) {}
    int set(const char* text, void* variable) const override;
    ConfigSwitchDescription* describe(const char* name, void* variable) const override;
    void reset(void* variable) const override;

    int32_t bitCount() const { return bitCount_; }

private:
    int32_t bitCount_;
};

// The shared handlers of the kinds without parameters.
extern const NullConfigSwitchFunctor nullConfigSwitch;
extern const BoolConfigSwitchFunctor boolConfigSwitch;
extern const IntConfigSwitchFunctor intConfigSwitch;
extern const Int64ConfigSwitchFunctor int64ConfigSwitch;
extern const SubjectAddressConfigSwitchFunctor subjectAddressConfigSwitch;
extern const StringConfigSwitchFunctor stringConfigSwitch;
extern const StringConfigRawFunctor stringConfigRaw;

} // namespace ConfigHandler

#endif
