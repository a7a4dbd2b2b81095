// The split of the host environment into the subject's variables and the translator's own.
#ifndef HELIART_FUSE_COMMON_ENVIRONMENT_H
#define HELIART_FUSE_COMMON_ENVIRONMENT_H

#include "utility/pools/MemoryPool.h"

#include <stdint.h>

struct EnvVariable {
    char* name;
    uint8_t nameOwned;
    char* value;
    uint8_t valueOwned;
    uint32_t nameSize;  // strlen + 1
    uint32_t valueSize; // strlen + 1
};

// Insertion-ordered list of variables; names match exactly (strcmp).
class EnvVariableList {
public:
    struct Node {
        EnvVariable* variable;
        Node* next;
    };

    EnvVariableList();
    ~EnvVariableList();
    EnvVariableList(const EnvVariableList&) = delete;
    EnvVariableList& operator=(const EnvVariableList&) = delete;

    void append(EnvVariable* variable);
    EnvVariable* find(const char* name) const;
    // Gives the variable a new owned value in place.
    void replaceValue(EnvVariable* variable, char* ownedValue);
    // Unlinks and frees every variable of that name.
    void removeAll(const char* name);

    Node* head() const { return head_; }
    uint32_t count() const { return count_; }
    uint64_t totalSize() const { return totalSize_; }

private:
    static void destroyVariable(EnvVariable* variable);

    MemoryPool nodePool_;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    uint32_t count_ = 0;
    uint64_t totalSize_ = 0; // sum of name size + value size
};

class Environment {
public:
    static constexpr const char* kSubjectPrefix = "HELIART_SUBJECT_";
    static constexpr const char* kConfigPrefix = "HELIART_CFG_";
    static constexpr const char* kLaunchedMarker = "HELIART_LAUNCHED";
    // Where a build tree's translator finds its daemon: the translator's, never the subject's.
    static constexpr const char* kDaemonPrefixVariable = "HELIART_DAEMON_PREFIX";

    Environment();
    virtual ~Environment();

    // Fills both lists from the host environment, then prepares the subject list.
    virtual void split(char** envp);
    virtual bool isSubjectVariable(const char* entry);
    virtual void prepareSubjectEnvironment(bool firstLaunch) = 0;

    const char* getVariable(const EnvVariableList& list, const char* name) const;
    void setVariable(EnvVariableList& list, const char* name, const char* value, bool overwrite);
    void removeVariable(EnvVariableList& list, const char* name);
    // Copies the translator's variables that the subject does not define itself, except
    // configuration settings, the daemon's prefix and the host emulator's settings: those stay
    // in the translator's own list, which the next translator of an execve gets.
    void inheritTargetVariables();

    EnvVariableList& subjectList() { return subject_; }
    EnvVariableList& targetList() { return target_; }
    bool launchedMarkerMissing() const { return launchedMarkerMissing_; }

protected:
    EnvVariableList subject_;
    EnvVariableList target_;
    bool launchedMarkerMissing_ = true;
};

// "HELIART_SUBJECT_" + s, newly allocated.
char* makeSubjectPrefixed(Environment* environment, const char* s);
// name=value strings of the target (true) or subject list, with room for extraSlots more
// entries before the final NULL; the caller frees the strings and the array.
char** buildEnvironmentVector(Environment* environment, bool target, int extraSlots,
                              uint32_t* count);

#endif
