// The code stores' hooks into the back end, empty until the back end fills them.
#include "translationDataManager/common/TargetCodeCommitHooks.h"

TargetCodeCommitHooks targetCodeCommitHooks = {nullptr, nullptr, nullptr};
