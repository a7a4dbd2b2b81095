// Account look-ups through the account files.
#include "daemon/AccountLookup.h"

#include <grp.h>
#include <unistd.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

// Resolves users and groups by reading the local account files directly, so accounts known only to
// other name services are not found, and switches the process to a given account. A failed look-up
// by name returns false and leaves the output unwritten.
bool lookUpUserId(const char* name, uid_t* uid)
{
    FILE* file = fopen("/etc/passwd", "re");
    if (file == nullptr)
        return false;
    bool found = false;
    while (passwd* entry = fgetpwent(file))
        if (strcmp(entry->pw_name, name) == 0) {
            *uid = entry->pw_uid;
            found = true;
            break;
        }
    fclose(file);
    return found;
}

bool lookUpGroupId(const char* name, gid_t* gid)
{
    FILE* file = fopen("/etc/group", "re");
    if (file == nullptr)
        return false;
    bool found = false;
    while (group* entry = fgetgrent(file))
        if (strcmp(entry->gr_name, name) == 0) {
            *gid = entry->gr_gid;
            found = true;
            break;
        }
    fclose(file);
    return found;
}

void lookUpUserName(uid_t uid, char* name, size_t size)
{
    // Stays in place if the file cannot be opened or no entry has this uid.
    snprintf(name, size, "unknown");
    FILE* file = fopen("/etc/passwd", "re");
    if (file == nullptr)
        return;
    while (passwd* entry = fgetpwent(file))
        if (entry->pw_uid == uid) {
            snprintf(name, size, "%s", entry->pw_name);
            break;
        }
    fclose(file);
}

bool changeToAccount(uid_t uid, gid_t gid)
{
    // Root's supplementary groups would survive the change of ids, so they are dropped first,
    // while the process still has the privilege.
    if (geteuid() == 0 && setgroups(0, nullptr) != 0)
        return false;
    // The group must change first: once setuid gives up root, setgid to another group would be
    // refused.
    return setgid(gid) == 0 && setuid(uid) == 0;
}
