// The build identification names the build by the linker's hash, read from the program's own
// image: the same bytes that the program file carries in its note.
#include "translationDataManager/common/BuildIdentification.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

// The build-id of the running program, read from its file rather than its memory.
std::string buildIdOfProgramFile()
{
    FILE* f = fopen("/proc/self/exe", "rb");
    if (f == nullptr)
        return "";
    std::vector<char> bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return "";
    const Elf64_Ehdr* ehdr = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    for (unsigned i = 0; i < ehdr->e_phnum; i++) {
        const Elf64_Phdr* ph = reinterpret_cast<const Elf64_Phdr*>(
            bytes.data() + ehdr->e_phoff + i * ehdr->e_phentsize);
        if (ph->p_type != PT_NOTE)
            continue;
        size_t at = ph->p_offset;
        while (at + sizeof(Elf64_Nhdr) <= ph->p_offset + ph->p_filesz) {
            const Elf64_Nhdr* nh = reinterpret_cast<const Elf64_Nhdr*>(bytes.data() + at);
            const size_t name = at + sizeof *nh;
            const size_t desc = name + ((nh->n_namesz + 3) & ~3u);
            if (nh->n_type == NT_GNU_BUILD_ID && std::string(bytes.data() + name) == "GNU") {
                std::string hex;
                char two[3];
                for (unsigned k = 0; k < nh->n_descsz; k++) {
                    snprintf(two, sizeof two, "%02x", uint8_t(bytes[desc + k]));
                    hex += two;
                }
                return hex;
            }
            at = desc + ((nh->n_descsz + 3) & ~3u);
        }
    }
    return "";
}

TEST(BuildIdentification, NamesTheLinkersHashOfTheProgram)
{
    const std::string id = buildIdOfProgramFile();
    ASSERT_EQ(40u, id.size()) << "the program carries no sha1 build-id";
    const std::string text = buildIdentificationText();
    EXPECT_EQ(0u, text.find("heliart code id " + id + " text ")) << text;
    EXPECT_EQ(text, std::string(buildIdentificationText()));
}

} // namespace
