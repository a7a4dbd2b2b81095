#include "fuse/syscalls-Slinux/AccountLineMerge.h"

#include "fuse/common/TextFileBuffer.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct LineRecord {
    std::string name;
    int32_t id = 0;
    bool nis = false;
    bool wellFormed = false;
    bool host = false;
    bool dropped = false;
};

bool startsNis(const char* line) { return line[0] == '+' || line[0] == '-'; }

// The line at `at` through its newline (the last may have none).
std::string lineAt(const TextFileBuffer& text, uint64_t at)
{
    const char* start = text.data + at;
    const char* newline = static_cast<const char*>(memchr(start, '\n', text.length - at));
    const size_t length = newline != nullptr ? size_t(newline - start) + 1 : text.length - at;
    return std::string(start, length);
}

LineRecord parse(const AccountFileFormat& format, const std::string& line, bool host)
{
    LineRecord record;
    record.host = host;
    if (startsNis(line.c_str())) {
        record.nis = true;
        record.wellFormed = true;
        return record;
    }
    if (line.empty() || line.back() != '\n')
        return record;
    // Exactly the separating colons: a further colon makes one field too many.
    std::vector<std::string> fields;
    size_t start = 0;
    const size_t end = line.size() - 1;
    for (;;) {
        const size_t colon = line.find(':', start);
        if (colon == std::string::npos || colon >= end) {
            fields.push_back(line.substr(start, end - start));
            break;
        }
        fields.push_back(line.substr(start, colon - start));
        start = colon + 1;
    }
    if (fields.size() != format.fieldCount)
        return record;
    for (uint32_t i = 0; i < format.fieldCount; ++i)
        if ((format.requiredFields >> i & 1) && fields[i].empty())
            return record;
    record.name = fields[0];
    if (format.idField >= 0)
        record.id = int32_t(strtol(fields[size_t(format.idField)].c_str(), nullptr, 10));
    record.wellFormed = true;
    return record;
}

void addRecords(const AccountFileFormat& format, const TextFileBuffer& text, bool host,
                std::vector<LineRecord>* records)
{
    for (uint64_t at = 0; at < text.length;) {
        const std::string line = lineAt(text, at);
        records->push_back(parse(format, line, host));
        at += line.size();
    }
}

bool comparable(const LineRecord& a, const LineRecord& b)
{
    return a.wellFormed && b.wellFormed && !a.dropped && !b.dropped && !a.nis && !b.nis &&
           a.host != b.host;
}

// A name both files list: by the ids where the format has them (the same account keeps the
// host's line, another account under the name keeps the world's), else by the switch.
void namePass(const AccountFileFormat& format, std::vector<LineRecord>& records, bool worldWins)
{
    for (size_t i = 0; i < records.size(); ++i) {
        for (size_t j = i + 1; j < records.size() && !records[i].dropped; ++j) {
            if (!comparable(records[i], records[j]) || records[i].name != records[j].name)
                continue;
            const bool dropHost = format.idField >= 0 ? records[i].id != records[j].id : worldWins;
            (dropHost ? records[i] : records[j]).dropped = true;
        }
    }
}

// One id under two names: the world's line goes.
void idPass(std::vector<LineRecord>& records)
{
    for (size_t i = 0; i < records.size(); ++i)
        for (size_t j = i + 1; j < records.size(); ++j)
            if (comparable(records[i], records[j]) && records[i].id == records[j].id)
                records[j].dropped = true;
}

} // namespace

const AccountFileFormat passwdFormat = {7, 0x2F, 2};       // name, password, uid, gid, home
const AccountFileFormat groupFormat = {4, 0x5, 2};         // name, gid
const AccountFileFormat shadowFormat = {9, 0x3, -1};       // name, password
const AccountFileFormat groupShadowFormat = {4, 0x1, -1};  // name

void mergeAccountLines(const AccountFileFormat& format, TextFileBuffer* world,
                       TextFileBuffer* host, bool worldWins)
{
    // A host file without a final newline would join its last line with the world's first.
    if (host->length > 0 && host->data[host->length - 1] != '\n')
        host->append("\n", 1);

    host->cursor = 0;
    while (host->cursor < host->length) {
        if (startsNis(host->data + host->cursor))
            host->deleteLine();
        else
            host->cursor += lineAt(*host, host->cursor).size();
    }

    std::vector<LineRecord> records;
    addRecords(format, *host, true, &records);
    if (world->length > 0) {
        addRecords(format, *world, false, &records);
        world->cursor = world->length;
        host->append(world->data, size_t(world->length));
    }

    namePass(format, records, worldWins);
    if (format.idField >= 0)
        idPass(records);

    host->cursor = 0;
    for (size_t k = 0; host->cursor < host->length; ++k) {
        if (k < records.size() && records[k].wellFormed && records[k].dropped)
            host->deleteLine();
        else
            host->cursor += lineAt(*host, host->cursor).size();
    }
    host->cursor = 0;
}
