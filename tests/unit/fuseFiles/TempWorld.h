// A temporary subject world under a mkdtemp directory, with helpers to populate it.
#ifndef HELIART_TESTS_UNIT_FUSEFILES_TEMPWORLD_H
#define HELIART_TESTS_UNIT_FUSEFILES_TEMPWORLD_H

#include <string>
#include <sys/stat.h>

class TempWorld {
public:
    // Creates <tmp>/world and <tmp>/outside, makes the world both roots.
    TempWorld();
    ~TempWorld();

    const std::string& base() const { return base_; }
    const std::string& world() const { return world_; }
    const std::string& outside() const { return outside_; }

    // Paths are relative to the world ("a/b") unless they begin with '/'.
    std::string host(const std::string& inWorld) const;
    void mkdirs(const std::string& inWorld) const;
    void file(const std::string& inWorld, const std::string& content = "x", mode_t mode = 0644) const;
    void link(const std::string& inWorld, const std::string& text) const;

private:
    std::string base_;
    std::string world_;
    std::string outside_;
};

// True when (dev, ino) of `st` is the object at some path under `root` (links not followed).
bool objectLiesUnder(const std::string& root, const struct stat& st);

#endif
