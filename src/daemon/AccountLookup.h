// Account look-ups from the local account files. A static program cannot load the C library's
// name-service modules, so the daemon reads /etc/passwd and /etc/group itself.
#ifndef HELIART_DAEMON_ACCOUNTLOOKUP_H
#define HELIART_DAEMON_ACCOUNTLOOKUP_H

#include <stddef.h>
#include <sys/types.h>

bool lookUpUserId(const char* name, uid_t* uid);
bool lookUpGroupId(const char* name, gid_t* gid);
// The user's name, or "unknown", cut to `size` - 1 characters.
void lookUpUserName(uid_t uid, char* name, size_t size);
// Becomes the account: root first gives up its supplementary groups (setgid and setuid leave
// them), then the group, then the user. False when a step fails.
bool changeToAccount(uid_t uid, gid_t gid);

#endif
