// A process-wide hooks object that tests may replace: the process's own until another is set,
// and the process's own again when null is set.
#ifndef HELIART_UTILITY_REPLACEABLEHOOKS_H
#define HELIART_UTILITY_REPLACEABLEHOOKS_H

template <typename Hooks>
class ReplaceableHooks {
public:
    // Constant-initialised, so that the hooks are in place before any constructor runs.
    explicit constexpr ReplaceableHooks(Hooks* processHooks)
        : processHooks_(processHooks), current_(processHooks)
    {
    }
    Hooks* current() const { return current_; }
    void replace(Hooks* hooks) { current_ = hooks != nullptr ? hooks : processHooks_; }

private:
    Hooks* processHooks_;
    Hooks* current_;
};

#endif
