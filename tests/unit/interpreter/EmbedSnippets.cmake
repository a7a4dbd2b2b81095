# cmake -DBIN=<raw code> -DSYMBOLS=<nm output> -DOUT=<header> -P EmbedSnippets.cmake
# Writes the code bytes as an array and each global label as an offset constant.
file(READ ${BIN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(STRINGS ${SYMBOLS} lines)
set(offsets "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9a-fA-F]+) [Tt] ([A-Za-z0-9_]+)$")
        string(APPEND offsets "constexpr uint32_t kSnippet_${CMAKE_MATCH_2} = 0x${CMAKE_MATCH_1};\n")
    endif()
endforeach()
file(WRITE ${OUT} "// Generated from Snippets.s by the build; do not edit.\n#include <stdint.h>\n"
     "const uint8_t kSnippetCode[] = {${bytes}};\n${offsets}")
