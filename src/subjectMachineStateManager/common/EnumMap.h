// A table of one value per enumerator, checked once to cover every enumerator exactly once.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_ENUMMAP_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_ENUMMAP_H

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <stdint.h>

// validate() registers every mapping through registerEnumMappings(EnumMap&), which each
// instantiation's enumeration provides, then reports any enumerator left without one.
template <typename EnumName, EnumName lastEnumValue, typename T>
class EnumMap {
public:
    EnumMap() : validated(false) {
        for (unsigned i = 0; i < unsigned(lastEnumValue); ++i) {
            values[i] = T();
        }
    }
    virtual ~EnumMap() {}

    void addMapping(EnumName id, T value);
    void validate();
    T getMapping(EnumName id) const {
        return unsigned(id) < unsigned(lastEnumValue) ? values[id] : T();
    }
    bool isValidated() const { return validated; }

    // The function texts of the reports; each instantiation provides its own.
    static const char* const kAddMappingSignature;
    static const char* const kValidateSignature;

private:
    T values[unsigned(lastEnumValue)];
    bool validated;
};

template <typename EnumName, EnumName lastEnumValue, typename T>
void EnumMap<EnumName, lastEnumValue, T>::addMapping(EnumName id, T value) {
    if (values[id] != T()) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Enum value for %d remapped from %s to %s in %s\n",
                                         int(id), values[id], value, kAddMappingSignature);
    }
    values[id] = value;
}

template <typename EnumName, EnumName lastEnumValue, typename T>
void EnumMap<EnumName, lastEnumValue, T>::validate() {
    registerEnumMappings(*this);
    for (unsigned i = 0; i < unsigned(lastEnumValue); ++i) {
        if (values[i] == T()) {
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "No mapping for enum value %d in %s\n", int(i),
                                             kValidateSignature);
        }
    }
    validated = true;
}

#endif
