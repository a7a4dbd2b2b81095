// The locks' hooks into the thread layer, empty until that layer fills them.
#include "utility/ThreadLockHooks.h"

ThreadLockHooks threadLockHooks = {nullptr, nullptr, nullptr, nullptr};
