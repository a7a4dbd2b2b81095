# Build settings of heliart-daemon and its channel: the prefix of the daemon's fixed paths and
# the account the daemon runs as. Needs HELIART_PREFIX (the configuration prefix) set first.
set(HELIART_PREFIX "" CACHE PATH "Prefix of the translator's configuration and log paths")

# Below this prefix lie every fixed path of the daemon and its channel; production builds have
# none. A build that keeps its configuration in its own tree (HELIART_PREFIX) gets a short
# directory of its own under /tmp: the client-socket paths must stay within sockaddr_un's 107
# characters, and the daemon's account must be able to reach them.
if(HELIART_PREFIX)
    string(MD5 _daemon_prefix_hash "${CMAKE_BINARY_DIR}")
    string(SUBSTRING "${_daemon_prefix_hash}" 0 10 _daemon_prefix_hash)
    set(_daemon_prefix_default "/tmp/heliart-${_daemon_prefix_hash}")
else()
    set(_daemon_prefix_default "")
endif()
set(HELIART_DAEMON_PREFIX "${_daemon_prefix_default}" CACHE PATH
    "Prefix of the daemon's socket, client directory, lock, log and cache paths")

# A client socket is the directory path and a pid of up to 7 digits.
string(LENGTH "${HELIART_DAEMON_PREFIX}/var/opt/heliart/daemon/heliart-daemon/1234567" _length)
if(_length GREATER 107)
    message(FATAL_ERROR "HELIART_DAEMON_PREFIX '${HELIART_DAEMON_PREFIX}' makes a client socket "
                        "path of ${_length} characters; at most 107 fit a socket address")
endif()

# The daemon's account: "daemon" in production; a test build run by another account runs the
# same set-id code with that account.
if(HELIART_PREFIX)
    execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_uid STREQUAL "0")
        set(_daemon_user daemon)
        set(_daemon_group daemon)
    else()
        execute_process(COMMAND id -un OUTPUT_VARIABLE _daemon_user OUTPUT_STRIP_TRAILING_WHITESPACE)
        execute_process(COMMAND id -gn OUTPUT_VARIABLE _daemon_group OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
else()
    set(_daemon_user daemon)
    set(_daemon_group daemon)
endif()
set(HELIART_DAEMON_USER "${_daemon_user}" CACHE STRING "Account heliart-daemon runs as")
set(HELIART_DAEMON_GROUP "${_daemon_group}" CACHE STRING "Group heliart-daemon runs as")

# The account must reach the prefix: every existing directory on the way must let others pass.
if(HELIART_DAEMON_PREFIX AND HELIART_DAEMON_USER STREQUAL "daemon")
    set(_walk "${HELIART_DAEMON_PREFIX}")
    while(NOT _walk STREQUAL "/" AND NOT _walk STREQUAL "")
        if(IS_DIRECTORY "${_walk}")
            execute_process(COMMAND stat -c %A "${_walk}" OUTPUT_VARIABLE _mode
                            OUTPUT_STRIP_TRAILING_WHITESPACE)
            string(SUBSTRING "${_mode}" 9 1 _others_pass)
            if(NOT _others_pass MATCHES "[xt]")
                message(FATAL_ERROR "HELIART_DAEMON_PREFIX: the daemon's account cannot pass "
                                    "'${_walk}'; choose a short directory under /tmp")
            endif()
        endif()
        get_filename_component(_walk "${_walk}" DIRECTORY)
    endwhile()
endif()

