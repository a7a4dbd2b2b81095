#!/bin/sh
# Reads every #include "..." of src/ against the floors that the README's Layout lists and
# names each include that reaches a higher floor, or another folder of the same floor without
# a same-floor line that allows it. Usage: check-includes.sh <README.md> <src directory>
set -eu
# Tools come from the system's directories, never through the caller's PATH: that may hold x86
# programs, which would run through these very scripts.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH

readme=$1
src=$2

if [ ! -f "$readme" ] || [ ! -d "$src" ]; then
    echo "usage: check-includes.sh <README.md> <src directory>" >&2
    exit 2
fi

# One line per include: "<file relative to src> <included path>".
includes=$(cd "$src" && find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \
               -o -name '*.S' -o -name '*.def' \) | sed 's#^\./##' | sort |
           while read -r file; do
               sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
                   while read -r included; do
                       echo "$file $included"
                   done
           done)

printf '%s\n' "$includes" | awk -v readme="$readme" '
function strip(text) { gsub(/`/, "", text); return text }
# True when `path` is `prefix` or lies below it, component by component.
function below(path, prefix) {
    return path == prefix || substr(path, 1, length(prefix) + 1) == prefix "/"
}
function folderOf(path,    n) {
    n = split(path, parts, "/")
    if (n < 2)
        return ""
    sub(/\/[^\/]*$/, "", path)
    return path
}
# The floor of a folder: that of its longest listed prefix, or 0 when none lists it.
function floorOf(folder,    name, best, bestLength) {
    best = 0
    bestLength = -1
    for (name in floorByName)
        if (below(folder, name) && length(name) > bestLength) {
            best = floorByName[name]
            bestLength = length(name)
        }
    return best
}
function allowedSameFloor(from, to,    i) {
    for (i = 1; i <= ruleCount; i++)
        if (below(from, ruleFrom[i]) && below(to, ruleTo[i]))
            return 1
    return 0
}
BEGIN {
    section = ""
    floorCount = 0
    ruleCount = 0
    # Separate programs sit above every floor but may use floors up to this one.
    programFloor = 1000
    while ((getline line < readme) > 0) {
        if (line ~ /^#+ /) {
            section = (line ~ /^### Floors/) ? "floors" : ""
            continue
        }
        if (section != "floors")
            continue
        if (line ~ /^[0-9]+\. /) {
            floorCount++
            rest = line
            while (match(rest, /`[^`]+`/)) {
                floorByName[strip(substr(rest, RSTART, RLENGTH))] = floorCount
                rest = substr(rest, RSTART + RLENGTH)
            }
        } else if (line ~ /^Separate programs/) {
            if (match(line, /floors 1 to [0-9]+/))
                programLimit = substr(line, RSTART + 12, RLENGTH - 12) + 0
            rest = line
            while (match(rest, /`[^`]+`/)) {
                floorByName[strip(substr(rest, RSTART, RLENGTH))] = programFloor
                rest = substr(rest, RSTART + RLENGTH)
            }
        } else if (line ~ /^- `[^`]+` (->|<->) `[^`]+`/) {
            split(line, words, " ")
            ruleCount++
            ruleFrom[ruleCount] = strip(words[2])
            ruleTo[ruleCount] = strip(words[4])
            if (words[3] == "<->") {
                ruleCount++
                ruleFrom[ruleCount] = strip(words[4])
                ruleTo[ruleCount] = strip(words[2])
            }
        }
    }
    if (floorCount == 0) {
        print readme ": no floors under \"### Floors\"" > "/dev/stderr"
        failed = 1
        exit
    }
}
{
    file = $1
    included = $2
    from = folderOf(file)
    to = folderOf(included)
    if (to == "") {
        print "src/" file ": includes \"" included "\", which names no folder"
        failed = 1
        next
    }
    if (from == to)
        next
    fromFloor = floorOf(from)
    toFloor = floorOf(to)
    if (fromFloor == 0) {
        print "src/" file ": folder " from " is on no floor of the README"
        failed = 1
        next
    }
    if (toFloor == 0) {
        print "src/" file ": includes \"" included "\", whose folder is on no floor of the README"
        failed = 1
        next
    }
    if (fromFloor == programFloor && toFloor != programFloor) {
        if (toFloor > programLimit) {
            print "src/" file ": includes \"" included "\" from floor " toFloor \
                  ", above the floors a separate program may use"
            failed = 1
        }
        next
    }
    if (toFloor > fromFloor) {
        print "src/" file ": includes \"" included "\" from floor " toFloor \
              ", above its own floor " fromFloor
        failed = 1
    } else if (toFloor == fromFloor && \
               !allowedSameFloor(from, to)) {
        print "src/" file ": includes \"" included "\" from folder " to \
              " of its own floor without a same-floor line allowing it"
        failed = 1
    }
}
END { exit failed ? 1 : 0 }
'
