// The command line of the translator that an execve starts: the hand-over options, the
// subject's argv[0] behind "-argv0", the program and the subject's arguments.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_EXECVECOMMANDLINE_H
#define HELIART_FUSE_SYSCALLS_SLINUX_EXECVECOMMANDLINE_H

class ArgumentList;

// The list's first string s (the subject's argv[0], or a script's interpreter name) is taken
// off and the list becomes "-argv0", s, path, then the rest; an empty list becomes "-argv0",
// "", path.
void insertArgv0Option(ArgumentList* list, const char* path, bool owned);

// Puts "<option><value in lower-case hexadecimal>" (as "-F%x") at the head of the list.
void insertHexOption(ArgumentList* list, const char* option, int value);

// The descriptor a host path names when it is a descriptor path of the own process inside the
// world root (<world>/proc/self/fd/<n> or <world>/proc/<own pid>/fd/<n>); -1 otherwise.
int ownProgramDescriptorOf(const char* canonicalPath);

#endif
