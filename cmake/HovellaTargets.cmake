# Flags shared by every target of ours.
add_library(hv_warnings INTERFACE)
target_compile_options(hv_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror=return-type)
if(HOVELLA_WERROR)
    target_compile_options(hv_warnings INTERFACE -Werror)
endif()
target_compile_definitions(hv_warnings INTERFACE
    QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_FOREACH
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_USE_QSTRINGBUILDER)
target_include_directories(hv_warnings INTERFACE "${PROJECT_SOURCE_DIR}/src")

if(HOVELLA_SANITIZE)
    # Every report halts the test (UBSAN_OPTIONS=halt_on_error=1). Null arguments are recoverable only so that
    # scripts/ubsan.supp can pass over the one in Qt's own header; a report it does not list still halts.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
        -fsanitize-recover=nonnull-attribute)
    add_link_options(-fsanitize=address,undefined)
    # GCC's flow analysis under the sanitizers reports uninitialized reads inside std::variant and
    # std::string moves that do not exist; keep the warning visible but not fatal in this build only.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(hv_warnings INTERFACE -Wno-error=maybe-uninitialized)
    endif()
endif()

# Fuzz targets (clang + libFuzzer): the flags for the target and for the code it exercises, which needs
# the coverage instrumentation too or the fuzzer is blind inside it. Clang 14 cannot emit the
# function-type check in coroutine frames ("cannot represent a difference across sections"), so that one
# check is left out.
if(HOVELLA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "HOVELLA_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    set(HV_FUZZ_COMPILE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
        -fno-omit-frame-pointer)
    set(HV_FUZZ_LINK_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize=function)
endif()

# Unity builds: a target's sources compiled a batch at a time as one unit, so the headers they share (Qt, QCoro,
# nlohmann/json, gtest) are parsed, and their templates instantiated, once per batch instead of once per file.
# Most of a unit's compile time goes there, not to the file's own code. Every file must therefore also compile
# beside its neighbours: helpers local to a file have names of their own, or live in a namespace named after it.
# A source that must stay alone sets SKIP_UNITY_BUILD_INCLUSION and says why.
option(HOVELLA_UNITY_BUILD "Compile the sources of each library and test in batches (unity build)" ON)
set(HOVELLA_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch")

function(hv_batch_sources target)
    if(HOVELLA_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HOVELLA_UNITY_BATCH_SIZE})
        # GCC warns when a type with linkage holds one from an anonymous namespace, unless both are in the main
        # file; in a batch no file is, so every coroutine frame that holds a file-local helper would warn.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
        # A batch includes its sources by absolute path, so __FILE__ (in every gtest assertion) would name the
        # checkout and a clone in another folder would miss the compiler cache; name them from the source root.
        target_compile_options(${target} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
    endif()
endfunction()

# Test code (the tests, their support libraries and the fuzz-corpus replays) is compiled with -Og in the optimised
# builds: GCC spends most of a test unit's time optimising gtest's and the coroutines' expanded code, which -Og
# mostly skips, while the code under test keeps the build type's -O2. A test unit compiles in 10-30% less time,
# and its code stays easy to follow in a debugger.
function(hv_test_code target)
    # -Og's flow analysis reports uninitialized reads inside the standard library (std::stop_source) that do not
    # exist; the code under test keeps the warning at -O2.
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og -Wno-maybe-uninitialized>)
endfunction()

# hv_add_library(<name> SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# A static library hv_<name> with the alias hv::<name>.
function(hv_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
    add_library(hv_${name} STATIC ${ARG_SOURCES})
    add_library(hv::${name} ALIAS hv_${name})
    target_link_libraries(hv_${name} PUBLIC hv_warnings ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    hv_batch_sources(hv_${name})
endfunction()

# Suites defined in the given test sources (TEST, TEST_F, TEST_P), read at configure time. With WATCH, editing one
# of the sources configures again, so that a suite added to it is read.
function(_hv_test_suites out)
    cmake_parse_arguments(ARG "WATCH" "" "" ${ARGN})
    set(suites)
    foreach(source IN LISTS ARG_UNPARSED_ARGUMENTS)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        get_filename_component(path "${source}" ABSOLUTE)
        if(ARG_WATCH)
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
        endif()
        file(STRINGS "${path}" lines REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+).*" "\\2" suite "${line}")
            list(APPEND suites "${suite}")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES suites)
    set(${out} ${suites} PARENT_SCOPE)
endfunction()

# The tests that gtest_discover_tests finds in <target> (those <filter> selects, all when empty), listed in <list>,
# with their labels, timeout and lock. gtest_discover_tests passes its PROPERTIES through several layers of CMake list
# expansion, which split a property of two values ("ui;integration") into two words and so shift every name and value
# after it: the timeout after two labels was lost. So the properties are set here instead, by a file that CTest reads
# after the discovered tests, where each value is written once, quoted.
function(_hv_discover_tests target list filter labels timeout lock)
    if(NOT timeout MATCHES "^[1-9][0-9]*$")
        message(FATAL_ERROR "${target}: the tests' timeout is \"${timeout}\"; give a whole number of seconds")
    endif()
    if(filter)
        set(filter TEST_FILTER "${filter}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${list} ${filter})
    set(properties "LABELS [==[${labels}]==] TIMEOUT ${timeout}")
    if(lock)
        string(APPEND properties " RESOURCE_LOCK [==[${lock}]==]")
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${list}_properties.cmake")
    file(CONFIGURE OUTPUT "${script}" @ONLY
        CONTENT "if(${list})\n    set_tests_properties(\${${list}} PROPERTIES ${properties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# A folder's tests added with add_test each have a timeout: without one a hang runs until CI's own limit. Checked at
# the end of every folder that adds tests through hv_add_test (CMake 3.25 reads a test's properties only in its own
# folder); scripts/test checks every test CTest lists, the discovered ones too, before it runs them.
function(_hv_check_test_timeouts)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property("${test}" TIMEOUT timeout)
        if(NOT timeout)
            message(FATAL_ERROR "The test ${test} (${CMAKE_CURRENT_SOURCE_DIR}) has no TIMEOUT; set one with set_tests_properties")
        endif()
    endforeach()
endfunction()

# hv_add_test(<name> SOURCES ... LINKS ... [LABELS unit|integration|ui] [TIMEOUT s] [RESOURCE_LOCK name]
#             [INTEGRATION_SOURCES ... [INTEGRATION_TIMEOUT s]])
# One gtest executable hv_<name>_tests, discovered into CTest. Tests that hold the same RESOURCE_LOCK never run at
# the same time (e.g. "test-display" for tests whose windows and input share the test display).
#
# INTEGRATION_SOURCES compile into the same executable, since each executable's units parse Qt, gtest and our
# headers again before their own code; the suites they define are labelled integration, with their own timeout.
# A suite name belongs to one of the two lists.
function(hv_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK;INTEGRATION_TIMEOUT" "SOURCES;LINKS;LABELS;INTEGRATION_SOURCES"
                          ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(NOT ARG_INTEGRATION_TIMEOUT)
        set(ARG_INTEGRATION_TIMEOUT 120)
    endif()
    get_property(checked DIRECTORY PROPERTY HV_TEST_TIMEOUTS_CHECKED)
    if(NOT checked)
        set_property(DIRECTORY PROPERTY HV_TEST_TIMEOUTS_CHECKED ON)
        cmake_language(DEFER CALL _hv_check_test_timeouts)
    endif()
    set(target hv_${name}_tests)
    add_executable(${target} ${ARG_SOURCES} ${ARG_INTEGRATION_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LINKS} hv::testsupport GTest::gtest)
    hv_batch_sources(${target})
    hv_test_code(${target})
    if(NOT ARG_INTEGRATION_SOURCES)
        _hv_discover_tests(${target} ${target}_TESTS "" "${ARG_LABELS}" "${ARG_TIMEOUT}" "${ARG_RESOURCE_LOCK}")
        return()
    endif()
    _hv_test_suites(integration WATCH ${ARG_INTEGRATION_SOURCES})
    _hv_test_suites(others ${ARG_SOURCES})
    set(shared ${integration})
    list(JOIN others "|" alternatives)
    list(FILTER shared INCLUDE REGEX "^(${alternatives})$")
    if(NOT integration OR (others AND shared))
        message(FATAL_ERROR "${target}: suites in both SOURCES and INTEGRATION_SOURCES (${shared}), or none in the latter")
    endif()
    # A suite's tests, also when a parameterized suite's instantiation puts its prefix in front ("Prefix/Suite.Test/0").
    list(TRANSFORM integration REPLACE "^(.+)$" "\\1.*:*/\\1.*" OUTPUT_VARIABLE patterns)
    list(JOIN patterns ":" filter)
    _hv_discover_tests(${target} ${target}_TESTS "-${filter}" "${ARG_LABELS}" "${ARG_TIMEOUT}" "${ARG_RESOURCE_LOCK}")
    _hv_discover_tests(${target} ${target}_INTEGRATION_TESTS "${filter}" integration "${ARG_INTEGRATION_TIMEOUT}"
        "${ARG_RESOURCE_LOCK}")
endfunction()

# hv_add_app_module(<name> SOURCES ... LINKS ... OPENED_BY <library> <source> <macro>)
# A module of the app's own (Platform/AppModule.h): a shared object that carries a library the launch should not map,
# installed to lib/hovella. <source> of <library> opens it and is compiled with its path in the build tree as <macro>;
# only that unit gets the path, so a checkout in another folder misses the compiler cache there only.
function(hv_add_app_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;OPENED_BY" ${ARGN})
    list(GET ARG_OPENED_BY 0 user)
    list(GET ARG_OPENED_BY 1 source)
    list(GET ARG_OPENED_BY 2 macro)
    add_library(${name} MODULE ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF CXX_VISIBILITY_PRESET hidden)
    target_link_libraries(${name} PRIVATE hv_warnings ${ARG_LINKS})
    install(TARGETS ${name} LIBRARY DESTINATION lib/hovella)
    set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS ${macro}="$<TARGET_FILE:${name}>")
    add_dependencies(${user} ${name})
endfunction()
