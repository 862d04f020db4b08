# Precompiled headers, off by default.
#
# Nearly every unit of ours parses the same third-party headers before its own code: Qt Core, QCoro, the standard
# library, and for tests gtest. With HOVELLA_PCH=ON two precompiled headers hold them, built once per build tree:
# hv_pch for code and hv_pch_tests for targets that link gtest. Every target of ours reuses one of them, so each is
# built once, not once per target.
#
# Why off: most of our compile time goes to instantiating and optimising our own templates (records, coroutines,
# feeds), not to parsing these headers, and GCC 12 spends seconds of CPU loading a .gch of 150-180 MB into each
# unit. Measured unit by unit, with and without, on this tree: 8% less CPU for code, 1% for tests, about 5% in
# all, with gmock in the test header it was 10% worse. That does not pay for a serial first step of every build,
# one flag set for all targets, ccache sloppiness and units that compile only because the header includes what
# they forgot. Measure again (scripts/compile-times) when the balance may have moved.
#
# GCC uses a precompiled header only when the flags that shape it match, and says so with -Winvalid-pch (an error
# under -Werror). All our targets share their flags through hv_warnings, so hv_pch_apply() gives the headers to the
# targets that link hv_warnings, and to none that change visibility. Macros that only some targets define
# (QT_QML_LIB, HV_SOURCE_DIR, …) are harmless: the headers never test them.
#
# Clang's precompiled headers refuse a differing command line outright, and the fuzz build is clang only, so the
# headers are a GCC matter.

option(HOVELLA_PCH "Precompile the heavy third-party headers (GCC)" OFF)

set(HV_PCH_HEADERS
    <algorithm> <chrono> <functional> <memory> <optional> <string> <variant> <vector>
    <QObject> <QString> <QList> <QByteArray> <QHash> <QPointer> <QUuid>
    <QCoroTask>)
set(HV_PCH_TEST_HEADERS ${HV_PCH_HEADERS} <gtest/gtest.h>)

if(HOVELLA_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT HOVELLA_FUZZ)
    set(HV_PCH_ENABLED ON)
    # -pthread defines _REENTRANT, which the headers test: with it on every target, not only those whose
    # dependencies ask for it, all of them can share one header.
    target_compile_options(hv_warnings INTERFACE -pthread)
    target_link_options(hv_warnings INTERFACE -pthread)
    # ccache needs pch_defines and time_macros, since it cannot see which macros a unit uses once they come from
    # a .gch; and it must trust a .gch newer than the compile that reads it, which it otherwise refuses.
    if(CMAKE_CXX_COMPILER_LAUNCHER STREQUAL CCACHE_PROGRAM)
        set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND}" -E env
            "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime" "${CCACHE_PROGRAM}")
    endif()
else()
    set(HV_PCH_ENABLED OFF)
endif()

# The hosts: object libraries with one empty unit, whose flags are those of the targets that reuse them.
function(_hv_pch_host name)
    cmake_parse_arguments(ARG "" "" "HEADERS;LINKS" ${ARGN})
    set(source "${CMAKE_BINARY_DIR}/pch/${name}.cpp")
    if(NOT EXISTS "${source}")
        file(WRITE "${source}" "// The unit that builds the precompiled header; it has no code of its own.\n")
    endif()
    add_library(${name} OBJECT "${source}")
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    target_link_libraries(${name} PRIVATE hv_warnings ${ARG_LINKS})
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# Whether `target` links `wanted`, directly or through what it links.
function(_hv_links_transitively target wanted result)
    set(seen "")
    set(queue "${target}")
    set(found OFF)
    while(queue AND NOT found)
        list(POP_FRONT queue current)
        if(current IN_LIST seen OR NOT TARGET "${current}")
            continue()
        endif()
        list(APPEND seen "${current}")
        if(current STREQUAL wanted)
            set(found ON)
            break()
        endif()
        get_target_property(aliased "${current}" ALIASED_TARGET)
        if(aliased)
            set(current "${aliased}")
        endif()
        if(current STREQUAL wanted)
            set(found ON)
            break()
        endif()
        get_target_property(type "${current}" TYPE)
        set(links "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(direct "${current}" LINK_LIBRARIES)
            if(direct)
                list(APPEND links ${direct})
            endif()
        endif()
        get_target_property(interface "${current}" INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND links ${interface})
        endif()
        foreach(link IN LISTS links)
            # $<LINK_ONLY:x> still brings x's usage requirements; other generator expressions are left out.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            if(NOT link MATCHES "^\\$<" AND TARGET "${link}")
                list(APPEND queue "${link}")
            endif()
        endforeach()
    endwhile()
    set(${result} ${found} PARENT_SCOPE)
endfunction()

function(_hv_targets_in dir out)
    get_directory_property(targets DIRECTORY "${dir}" BUILDSYSTEM_TARGETS)
    get_directory_property(subdirs DIRECTORY "${dir}" SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _hv_targets_in("${sub}" more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Call once, at the end of the top-level CMakeLists, when every target exists.
function(hv_pch_apply)
    if(NOT HV_PCH_ENABLED)
        return()
    endif()
    _hv_pch_host(hv_pch HEADERS ${HV_PCH_HEADERS}
        LINKS Qt6::Core QCoro6::Core)
    _hv_pch_host(hv_pch_tests HEADERS ${HV_PCH_TEST_HEADERS}
        LINKS Qt6::Core QCoro6::Core GTest::gtest)

    _hv_targets_in("${PROJECT_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$" OR target MATCHES "^hv_pch")
            continue()
        endif()
        get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
        get_target_property(own ${target} PRECOMPILE_HEADERS)
        get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        if(visibility OR own OR reused)
            continue()
        endif()
        _hv_links_transitively(${target} hv_warnings ours)
        if(NOT ours)
            continue()
        endif()
        _hv_links_transitively(${target} GTest::gtest test)
        if(test)
            target_precompile_headers(${target} REUSE_FROM hv_pch_tests)
        else()
            target_precompile_headers(${target} REUSE_FROM hv_pch)
        endif()
        # Compiled QML includes none of these headers; loading them would only cost time.
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "/\\.rcc/qmlcache/")
        if(sources)
            set_source_files_properties(${sources} TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
endfunction()
