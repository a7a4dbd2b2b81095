# Helpers for unit tests (GoogleTest) and x86 test programs.

set(HELIART_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")

function(heliart_enable_gtest)
    if(TARGET gtest)
        return()
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${HELIART_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest's own sources are not ours to keep warning-free.
    foreach(t gtest gmock)
        if(TARGET ${t})
            target_compile_options(${t} PRIVATE -w)
        endif()
    endforeach()
    if(CMAKE_CROSSCOMPILING)
        # Result streaming needs getaddrinfo, which a static program cannot use cleanly.
        target_compile_definitions(gtest PRIVATE getaddrinfo=heliartGtestNoGetaddrinfo
                                                 freeaddrinfo=heliartGtestNoFreeaddrinfo)
        target_sources(gtest PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/NoNetworkLookup.c)
    endif()
endfunction()

# heliart_needs_daemon(<tests...>): tests that start translator processes, each of which talks
# to heliart-daemon: they run while the build's daemon runs (the fixture of tests/unit/daemon
# starts it before them and stops it after the last).
function(heliart_needs_daemon)
    foreach(test IN LISTS ARGN)
        set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED heliart_daemon)
    endforeach()
endfunction()

# heliart_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [NEEDS_DAEMON])
# One test executable, registered with CTest as one test; started through the runner when
# cross-compiled. NEEDS_DAEMON: its tests start the subject machine or talk to the real daemon.
function(heliart_add_gtest name)
    cmake_parse_arguments(T "NEEDS_DAEMON" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    heliart_enable_gtest()
    add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
    target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    heliart_link_startup(${name})
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_NEEDS_DAEMON)
        heliart_needs_daemon(${name})
    endif()
    heliart_register_program(${name})
    set_property(GLOBAL APPEND PROPERTY HELIART_GTESTS ${name})
endfunction()

# Every ppc64 program of the project contains the platform's start-up fix-ups.
function(heliart_link_startup target)
    if(CMAKE_CROSSCOMPILING OR CMAKE_SYSTEM_PROCESSOR MATCHES "ppc64")
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:heliart_platform_startup>)
    endif()
endfunction()

# heliart_add_program(<name> <sources...>): a program of the project (translator, daemon, tools).
function(heliart_add_program name)
    add_executable(${name} ${ARGN})
    heliart_link_startup(${name})
    heliart_register_program(${name})
endfunction()

# Records a ppc64 executable for the checks of tests/build (format and load address).
function(heliart_register_program target)
    if(CMAKE_CROSSCOMPILING)
        set_property(GLOBAL APPEND PROPERTY HELIART_PPC64_PROGRAMS ${target})
    endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/X86CaseCosts.cmake)

set(HELIART_SUBJECT_WORLD ${CMAKE_SOURCE_DIR}/build/world CACHE PATH
    "x86 subject world assembled by scripts/setup from Debian i386 packages")

# heliart_add_x86_program(<name> SOURCES <files...> [DYNAMIC] [CFLAGS <flags...>]
#                         [DEPENDS <headers...>] [LIBS <libs...>])
# Builds an x86 (i686) test program with i686-linux-gnu-gcc into ${CMAKE_BINARY_DIR}/x86/.
# Static unless DYNAMIC is given; DEPENDS names included files whose change rebuilds it.
# Sets ${name}_PATH in the parent scope.
set(HELIART_X86_CC i686-linux-gnu-gcc CACHE STRING "x86 C compiler for test programs")
# Whether the build machine itself runs i386 programs (an x86-64 kernel with 32-bit support):
# only then can a case take its expected output from this machine's own run of the program.
function(heliart_probe_native_i386)
    if(DEFINED HELIART_HOST_RUNS_I386)
        return()
    endif()
    set(result OFF)
    if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
        set(dir ${CMAKE_BINARY_DIR}/native-i386-probe)
        file(MAKE_DIRECTORY ${dir})
        file(WRITE ${dir}/probe.c "int main(void) { return 42; }\n")
        execute_process(COMMAND ${HELIART_X86_CC} -static -o ${dir}/probe ${dir}/probe.c
                        RESULT_VARIABLE built OUTPUT_QUIET ERROR_QUIET)
        if(built EQUAL 0)
            execute_process(COMMAND ${dir}/probe RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET)
            if(ran STREQUAL "42")
                set(result ON)
            endif()
        endif()
    endif()
    set(HELIART_HOST_RUNS_I386 ${result} CACHE BOOL "The build machine runs i386 programs itself")
    if(NOT result)
        message(STATUS "This machine does not run i386 programs: cases expecting its own output are left out")
    endif()
endfunction()
heliart_probe_native_i386()

# Where the machine runs no i386 program, qemu-i386 (the oracle) cannot follow a guest's execve
# of another i386 program; scripts/run-x86-oracle-following-exec can, where the kernel gives a
# user namespace a binfmt_misc of its own. Whether it works here: a program that executes
# itself once and ends with 42.
function(heliart_probe_oracle_following_exec)
    if(DEFINED HELIART_ORACLE_FOLLOWS_EXEC)
        return()
    endif()
    set(result OFF)
    if(NOT HELIART_HOST_RUNS_I386)
        set(dir ${CMAKE_BINARY_DIR}/oracle-exec-probe)
        file(MAKE_DIRECTORY ${dir})
        file(WRITE ${dir}/probe.c "#include <unistd.h>\n"
             "int main(int argc, char **argv) {\n"
             "    if (argc > 1) return 42;\n"
             "    execl(argv[0], argv[0], \"again\", (char *)0);\n"
             "    return 1;\n"
             "}\n")
        execute_process(COMMAND ${HELIART_X86_CC} -static -o ${dir}/probe ${dir}/probe.c
                        RESULT_VARIABLE built OUTPUT_QUIET ERROR_QUIET)
        if(built EQUAL 0)
            execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-x86-oracle-following-exec ${dir}/probe
                            RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET)
            if(ran STREQUAL "42")
                set(result ON)
            endif()
        endif()
    endif()
    set(HELIART_ORACLE_FOLLOWS_EXEC ${result} CACHE BOOL
        "qemu-i386 follows an execve through a private binfmt_misc (machines that run no i386 program)")
endfunction()
heliart_probe_oracle_following_exec()

function(heliart_add_x86_program name)
    cmake_parse_arguments(X "DYNAMIC" "" "SOURCES;CFLAGS;DEPENDS;LIBS" ${ARGN})
    set(out ${CMAKE_BINARY_DIR}/x86/${name})
    set(srcs)
    foreach(s IN LISTS X_SOURCES)
        get_filename_component(abs ${s} ABSOLUTE)
        list(APPEND srcs ${abs})
    endforeach()
    set(headers)
    foreach(h IN LISTS X_DEPENDS)
        get_filename_component(abs ${h} ABSOLUTE)
        list(APPEND headers ${abs})
    endforeach()
    if(X_DYNAMIC)
        set(link)
    else()
        set(link -static)
    endif()
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/x86
        COMMAND ${HELIART_X86_CC} -O1 -g -Wall ${X_CFLAGS} ${link} -o ${out} ${srcs} ${X_LIBS}
        DEPENDS ${srcs} ${headers}
        COMMENT "x86 test program ${name}"
        VERBATIM)
    add_custom_target(x86_${name} ALL DEPENDS ${out})
    set(${name}_PATH ${out} PARENT_SCOPE)
endfunction()

# heliart_add_x86_case(<name> PROGRAM <x86 program target name | world:<path>>
#                      [ARGS <arguments...>] [INTERPRETED_ARGS <arguments...>]
#                      [INPUT <file>] [FILES <files...>]
#                      [EXPECTED_OUTPUT <file> [APPROXIMATE] [NO_ORACLE]] [SETTINGS <NAME=value...>]
#                      [HOT] [GROUP_BLOCKS] [SINKING] [SHORT_CUTS] [RESERVED] [COMPARE_BRANCHES]
#                      [AGAINST_INTERPRETED] [NEEDS_ROOT] [NEEDS_DEVICES <paths...>]
#                      [SHARED_DAEMON] [WORLD <directory>] [TIME_LIMIT <seconds>]
#                      [EXPECT_LOG <extended regexes...>] [MODES <modes...>]
#                      [DISABLED <reason> [DISABLED_MODES <modes...>]])
# An end-to-end case, registered in three modes: x86_<name>_default (the translator as users
# start it), _interpreted (INTERPRET_ONLY on) and _translated (TRANSLATION_THRESHOLD 0: every
# block translated at its first entry). Each run is compared with qemu-i386 (tests/x86/run-case),
# each run with a daemon of its own, so that it starts with empty hints and block caches and no
# other case's runs change what it does. A SHARED_DAEMON case (one about what runs leave each
# other through the daemon) talks to the test run's daemon instead, the program's persistent
# hints reset first.
# WORLD runs the case in another i386 root (e.g. "/") instead of the build's subject world: its
# directory lies there, the translator's FU_OPT_SUBJECT_WORLD_ROOT and qemu-i386's -L name it.
# APPROXIMATE compares the expected output's "~" values within their tolerances.
# SETTINGS are translator switches of the case (set through the test program in every mode).
# A HOT case runs its blocks often enough that its default run must translate some; a
# GROUP_BLOCKS case runs loops hot enough that its default and translated runs must make group
# blocks; a SINKING case also shows nodes generated at one exit of a group member only; a
# SHORT_CUTS case shows short cuts between group members made, and exits that, once theirs was
# made, went through it instead of calling for it again; a RESERVED case shows registers
# reserved for whole group blocks by their prologues; a COMPARE_BRANCHES case shows members'
# two-way exits that test a compare's operands in the branch itself.
# EXPECT_LOG: each pattern matches a line of the translator's log of the run. MODES registers
# only the modes named.
# INTERPRETED_ARGS replace ARGS in the interpreted mode (and its oracle run): a smaller size of
# the same work, for a case whose full size runs every instruction form many times over; the
# interpreter then still meets each form and edge case, at a fraction of the cost.
# NO_ORACLE (with EXPECTED_OUTPUT) leaves qemu-i386 out, for programs it cannot run: the case
# expects the exit status 0 and an empty standard error.
# An AGAINST_INTERPRETED case is registered in the translated mode only, and compared with the
# same program interpreted by the test translator instead of qemu-i386.
# A case that waits for something not built yet is registered DISABLED, its reason printed;
# with DISABLED_MODES only those modes wait.
# NEEDS_ROOT and NEEDS_DEVICES: where the run is not root's or a device is missing, the case
# is skipped with the reason (CTest shows it as skipped), and runs wherever it can.
# TIME_LIMIT: a translator run still going after that many seconds is killed and the case fails
# as hung (for cases whose fault would be a hang).
# ORACLE_EXECS: the program executes another i386 program, which the oracle must follow; where
# the machine runs no i386 program, the oracle runs through a private binfmt_misc (or the
# case is disabled where that is not to be had).
function(heliart_add_x86_case name)
    cmake_parse_arguments(C "HOT;GROUP_BLOCKS;SINKING;SHORT_CUTS;RESERVED;COMPARE_BRANCHES;APPROXIMATE;AGAINST_INTERPRETED;NO_ORACLE;NEEDS_ROOT;SHARED_DAEMON;ORACLE_EXECS" "PROGRAM;INPUT;EXPECTED_OUTPUT;DISABLED;WORLD;TIME_LIMIT"
                          "ARGS;INTERPRETED_ARGS;FILES;SETTINGS;DISABLED_MODES;EXPECT_LOG;MODES;NEEDS_DEVICES" ${ARGN})
    if(NOT C_DISABLED_MODES)
        set(C_DISABLED_MODES default interpreted translated)
    endif()
    if(C_PROGRAM MATCHES "^world:")
        set(program ${C_PROGRAM})
    else()
        set(program ${CMAKE_BINARY_DIR}/x86/${C_PROGRAM})
    endif()
    set(options)
    if(C_INPUT)
        list(APPEND options --input ${C_INPUT})
    endif()
    if(C_EXPECTED_OUTPUT)
        list(APPEND options --expected-output ${C_EXPECTED_OUTPUT})
        if(C_NO_ORACLE)
            list(APPEND options --no-oracle)
        endif()
    endif()
    if(C_APPROXIMATE)
        list(APPEND options --approximate)
    endif()
    foreach(f IN LISTS C_FILES)
        list(APPEND options --file ${f})
    endforeach()
    set(world ${HELIART_SUBJECT_WORLD})
    if(C_WORLD)
        set(world ${C_WORLD})
        list(APPEND options --setting FU_OPT_SUBJECT_WORLD_ROOT=${C_WORLD})
    endif()
    foreach(s IN LISTS C_SETTINGS)
        list(APPEND options --setting ${s})
    endforeach()
    foreach(pattern IN LISTS C_EXPECT_LOG)
        list(APPEND options --expect-log ${pattern})
    endforeach()
    if(C_HOT)
        list(APPEND options --expect-translation)
    endif()
    if(C_GROUP_BLOCKS)
        list(APPEND options --expect-group-blocks)
    endif()
    if(C_SINKING)
        list(APPEND options --expect-sinking)
    endif()
    if(C_SHORT_CUTS)
        list(APPEND options --expect-short-cuts)
    endif()
    if(C_RESERVED)
        list(APPEND options --expect-reserved-registers)
    endif()
    if(C_COMPARE_BRANCHES)
        list(APPEND options --expect-compare-branches)
    endif()
    if(C_NEEDS_ROOT)
        list(APPEND options --needs-root)
    endif()
    if(NOT C_SHARED_DAEMON)
        list(APPEND options --own-daemon ${CMAKE_BINARY_DIR})
    endif()
    foreach(device IN LISTS C_NEEDS_DEVICES)
        list(APPEND options --needs-device ${device})
    endforeach()
    if(C_TIME_LIMIT)
        list(APPEND options --time-limit ${C_TIME_LIMIT})
    endif()
    set(oracle ${CMAKE_SOURCE_DIR}/scripts/run-x86-oracle)
    if(C_ORACLE_EXECS AND NOT HELIART_HOST_RUNS_I386)
        if(HELIART_ORACLE_FOLLOWS_EXEC)
            set(oracle ${CMAKE_SOURCE_DIR}/scripts/run-x86-oracle-following-exec)
        elseif(NOT C_DISABLED)
            set(C_DISABLED "qemu-i386 cannot follow an execve here (no i386 programs, no private binfmt_misc)")
        endif()
    endif()
    set(modes default interpreted translated)
    if(C_MODES)
        set(modes ${C_MODES})
    endif()
    if(C_AGAINST_INTERPRETED)
        list(APPEND options --against-interpreted)
        set(modes translated)
    endif()
    if(C_DISABLED)
        message(STATUS "x86 case ${name} disabled (${C_DISABLED_MODES}): ${C_DISABLED}")
    endif()
    foreach(mode IN LISTS modes)
        set(args ${C_ARGS})
        if(mode STREQUAL "interpreted" AND DEFINED C_INTERPRETED_ARGS)
            set(args ${C_INTERPRETED_ARGS})
        endif()
        add_test(NAME x86_${name}_${mode}
                 COMMAND ${CMAKE_SOURCE_DIR}/tests/x86/run-case --mode ${mode}
                         --translator $<TARGET_FILE:heliart>
                         --test-translator $<TARGET_FILE:heliart-test>
                         --world ${world}
                         --log-dir ${HELIART_PREFIX}/var/opt/heliart/log
                         --oracle ${oracle}
                         --runner ${CMAKE_SOURCE_DIR}/scripts/run-target
                         --hints-tool $<TARGET_FILE:heliart-hints-tool>
                         --program ${program} ${options} -- ${args})
        heliart_needs_daemon(x86_${name}_${mode})
        set(cost ${HELIART_X86_COST_MODE_${mode}})
        if(DEFINED HELIART_X86_COST_x86_${name}_${mode})
            set(cost ${HELIART_X86_COST_x86_${name}_${mode}})
        endif()
        set_tests_properties(x86_${name}_${mode} PROPERTIES SKIP_RETURN_CODE 77 COST ${cost})
        if(C_TIME_LIMIT)
            # CTest's own limit only in case the driver itself stalls.
            math(EXPR ctestLimit "${C_TIME_LIMIT} + 120")
            set_tests_properties(x86_${name}_${mode} PROPERTIES TIMEOUT ${ctestLimit})
        endif()
        # The driver tells its run's logs by the case directory they name, so cases run side
        # by side.
        if(C_DISABLED AND mode IN_LIST C_DISABLED_MODES)
            set_tests_properties(x86_${name}_${mode} PROPERTIES DISABLED TRUE)
        endif()
    endforeach()
endfunction()
