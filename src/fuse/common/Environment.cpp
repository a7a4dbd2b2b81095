// The split of the host environment into the subject's variables and the translator's own.
#include "fuse/common/Environment.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostEmulatorVariables.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The length excludes the NUL, which is added here, so a name can be cut out of the middle of a
// "name=value" entry.
char* copyOrDie(const char* text, size_t length)
{
    char* copy = (char*)malloc(length + 1);
    if (!copy) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemoryPool::addArray:Failed to allocate memory");
    }
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Stores the pointers as given; the two flags tell destroyVariable which of them to free. Both
// sizes include the NUL, so "PATH" with "/bin" gives 5 and 5.
EnvVariable* newVariable(char* name, bool nameOwned, char* value, bool valueOwned)
{
    EnvVariable* variable = (EnvVariable*)malloc(sizeof(EnvVariable));
    if (!variable) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemoryPool::addArray:Failed to allocate memory");
    }
    variable->name = name;
    variable->nameOwned = nameOwned;
    variable->value = value;
    variable->valueOwned = valueOwned;
    variable->nameSize = (uint32_t)strlen(name) + 1;
    variable->valueSize = (uint32_t)strlen(value) + 1;
    return variable;
}

// Splits "name=value" (the part behind any prefix): the name is copied, the value points into
// the entry. Entries without '=' are dropped.
EnvVariable* variableFromEntry(const char* text)
{
    // The first '=' splits the entry, so "A=b=c" becomes name "A" with value "b=c".
    const char* equals = strchr(text, '=');
    if (!equals) {
        return nullptr;
    }
    char* name = copyOrDie(text, (size_t)(equals - text));
    // The value is not copied, so the environment entry must outlive the variable.
    return newVariable(name, true, const_cast<char*>(equals + 1), false);
}

} // namespace

EnvVariableList::EnvVariableList() : nodePool_(sizeof(Node), 7) {}

// Destroys the variables with the strings they own; the nodes themselves belong to nodePool_.
EnvVariableList::~EnvVariableList()
{
    for (Node* node = head_; node; node = node->next) {
        destroyVariable(node->variable);
    }
}

// The variable must already be off the list, or the list must be going away, because its node
// would otherwise point to freed memory.
void EnvVariableList::destroyVariable(EnvVariable* variable)
{
    if (variable->nameOwned) {
        free(variable->name);
    }
    if (variable->valueOwned) {
        free(variable->value);
    }
    free(variable);
}

// The list takes over the variable and later destroys it. Names are not checked for duplicates
// here. The size added equals the bytes of the finished "name=value" string, as the '=' takes the
// place of the name's NUL: HOME with "/" adds 5 + 2 = 7.
void EnvVariableList::append(EnvVariable* variable)
{
    Node* node = (Node*)nodePool_.allocate();
    node->variable = variable;
    node->next = nullptr;
    if (tail_) {
        tail_->next = node;
    } else {
        head_ = node;
    }
    tail_ = node;
    count_++;
    totalSize_ += variable->nameSize + variable->valueSize;
}

// The new value must come from malloc, since the list frees it later. The old size has to leave
// the total before valueSize is overwritten.
void EnvVariableList::replaceValue(EnvVariable* variable, char* ownedValue)
{
    totalSize_ -= variable->valueSize;
    if (variable->valueOwned) {
        free(variable->value);
    }
    variable->value = ownedValue;
    variable->valueOwned = true;
    variable->valueSize = (uint32_t)strlen(ownedValue) + 1;
    totalSize_ += variable->valueSize;
}

EnvVariable* EnvVariableList::find(const char* name) const
{
    // Names of another length differ: only those of the same length are compared. Start-up
    // looks up each inherited variable among the subject's, so this runs some thousand times.
    const size_t size = strlen(name) + 1;
    // The size includes the NUL, so memcmp covers the terminator as well and a match is exact.
    // With duplicate names the first one in the list is returned.
    for (Node* node = head_; node; node = node->next) {
        const EnvVariable* variable = node->variable;
        if (variable->nameSize == size && memcmp(variable->name, name, size) == 0) {
            return node->variable;
        }
    }
    return nullptr;
}

void EnvVariableList::removeAll(const char* name)
{
    // The last node kept. It does not move when a node is removed, so several matches in a row are
    // unlinked correctly.
    Node* previous = nullptr;
    Node* node = head_;
    while (node) {
        Node* next = node->next;
        if (strcmp(node->variable->name, name) == 0) {
            if (previous) {
                previous->next = next;
            } else {
                head_ = next;
            }
            // When the last node goes, tail_ falls back to the last one kept, or to null if the
            // list is now empty.
            if (tail_ == node) {
                tail_ = previous;
            }
            count_--;
            // The sizes must be read before destroyVariable frees the variable.
            totalSize_ -= node->variable->nameSize + node->variable->valueSize;
            destroyVariable(node->variable);
            nodePool_.release(node);
        } else {
            previous = node;
        }
        node = next;
    }
}

Environment::Environment() {}

Environment::~Environment() {}

bool Environment::isSubjectVariable(const char* entry)
{
    return strncmp(entry, kSubjectPrefix, strlen(kSubjectPrefix)) == 0;
}

// Sends each entry to one of the two lists: those with the subject prefix go to subject_ without
// it, the others to target_. A null envp is accepted and leaves only the launch marker to be
// added.
void Environment::split(char** envp)
{
    for (char** entry = envp; entry && *entry; entry++) {
        if (isSubjectVariable(*entry)) {
            EnvVariable* variable = variableFromEntry(*entry + strlen(kSubjectPrefix));
            if (variable) {
                subject_.append(variable);
            }
            continue;
        }
        EnvVariable* variable = variableFromEntry(*entry);
        if (variable) {
            target_.append(variable);
            // Compared over the marker's length only, as a later translator of the chain does.
            if (strncmp(*entry, kLaunchedMarker, strlen(kLaunchedMarker)) == 0) {
                launchedMarkerMissing_ = false;
            }
        }
    }
    // Both strings are constants, so neither is marked as owned and destroyVariable leaves them
    // alone.
    if (launchedMarkerMissing_) {
        target_.append(newVariable(const_cast<char*>(kLaunchedMarker), false,
                                   const_cast<char*>("YES"), false));
    }
    // Runs last because both lists are filled by now. The marker is in target_ either way, so only
    // the flag still tells whether it arrived with envp.
    prepareSubjectEnvironment(launchedMarkerMissing_);
}

// The result points into the list's variable and lasts only until that value is replaced or
// removed. Null means the variable is absent; an empty value gives an empty string.
const char* Environment::getVariable(const EnvVariableList& list, const char* name) const
{
    EnvVariable* variable = list.find(name);
    return variable ? variable->value : nullptr;
}

// Name and value are copied, so the caller keeps its own strings. The overwrite flag matters only
// when the name already exists; of several with that name, the first is changed.
void Environment::setVariable(EnvVariableList& list, const char* name, const char* value,
                              bool overwrite)
{
    EnvVariable* variable = list.find(name);
    if (!variable) {
        list.append(newVariable(copyOrDie(name, strlen(name)), true,
                                copyOrDie(value, strlen(value)), true));
        return;
    }
    if (!overwrite) {
        return;
    }
    // The copy is made before replaceValue frees the old value, so the new text may even lie
    // inside the old one.
    list.replaceValue(variable, copyOrDie(value, strlen(value)));
}

void Environment::removeVariable(EnvVariableList& list, const char* name)
{
    list.removeAll(name);
}

// Adds the target's variables to the subject's list, leaving out the translator's configuration,
// the daemon prefix and the host emulator variables. A value the subject already has wins. If
// target_ holds a name twice, the first is added and the second then finds it present. It needs
// the lists that split fills.
void Environment::inheritTargetVariables()
{
    size_t configPrefixLength = strlen(kConfigPrefix);
    for (EnvVariableList::Node* node = target_.head(); node; node = node->next) {
        EnvVariable* variable = node->variable;
        if (strncmp(variable->name, kConfigPrefix, configPrefixLength) == 0 ||
            strcmp(variable->name, kDaemonPrefixVariable) == 0 ||
            isHostEmulatorVariable(variable->name)) {
            continue;
        }
        EnvVariable* own = subject_.find(variable->name);
        if (own && own->value) {
            continue;
        }
        // The new variable borrows both strings from the one in target_, so that one must keep
        // them for as long as subject_ uses them.
        subject_.append(newVariable(variable->name, false, variable->value, false));
    }
}

// The caller gets a new malloc string and must free it.
char* makeSubjectPrefixed(Environment*, const char* s)
{
    size_t prefixLength = strlen(Environment::kSubjectPrefix);
    size_t length = strlen(s);
    char* result = (char*)malloc(prefixLength + length + 1);
    if (!result) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemoryPool::addArray:Failed to allocate memory");
    }
    memcpy(result, Environment::kSubjectPrefix, prefixLength);
    memcpy(result + prefixLength, s, length + 1);
    return result;
}

// Builds an array of "name=value" strings for one list; the caller owns the array and each string
// in it. The extra slots follow the terminating null and are zeroed by calloc: with 3 variables
// and 2 extra slots there are 6 pointers, so two entries can be added from index 3 and index 5
// still ends the array. *count leaves the extra slots out.
char** buildEnvironmentVector(Environment* environment, bool target, int extraSlots,
                              uint32_t* count)
{
    EnvVariableList& list = target ? environment->targetList() : environment->subjectList();
    uint32_t n = list.count();
    char** vector = (char**)calloc((size_t)n + (size_t)extraSlots + 1, sizeof(char*));
    if (!vector) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemoryPool::addArray:Failed to allocate memory");
    }
    uint32_t i = 0;
    for (EnvVariableList::Node* node = list.head(); node; node = node->next, i++) {
        EnvVariable* variable = node->variable;
        // This is an exact fit: the name's NUL makes room for the '=', and the value's own NUL
        // ends the entry.
        char* entry = (char*)malloc(variable->nameSize + variable->valueSize);
        if (!entry) {
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "MemoryPool::addArray:Failed to allocate memory");
        }
        size_t nameLength = variable->nameSize - 1;
        memcpy(entry, variable->name, nameLength);
        entry[nameLength] = '=';
        memcpy(entry + nameLength + 1, variable->value, variable->valueSize);
        vector[i] = entry;
    }
    vector[n] = nullptr;
    *count = n;
    return vector;
}
