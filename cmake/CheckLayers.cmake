# Checks the include rules of docs/architecture.md on the sources: each folder of src (each feature area and each
# folder of src/Hovella counting as a folder of its own) includes only itself and the folders its row below names,
# a folder without a row fails, and nothing casts a port back to the store or session behind it.
#   cmake -DSOURCE_DIR=<checkout> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "CheckLayers: SOURCE_DIR is not set")
endif()

# Each folder, bottom to top, and the folders it may include (separated by commas). A row names every folder it
# includes, so an edge that is not written here (an upward include, a new sideways one between features) fails.
set(records "Async,CoreModels")
set(channels "${records},Generated,Observability,Platform,Networking")
set(services "${channels},Session")
set(media "${services},Media")
# What a feature may include: everything of the services and the feature ports, media (Media, Transport and so
# GStreamer) only where its row adds it.
set(below_features "${services},Performance,ContactsKit,Photos,Music,DesignSystem,Features/Ports")
set(below_app "${below_features},Media,Transport")
set(rules
    "Async|"
    "CoreModels|Async"
    "Generated|${records}"
    "Observability|${records}"
    "Platform|${records}"
    "Networking|${records},Generated,Observability"
    "Session|${channels}"
    "Performance|${channels}"
    "ContactsKit|${channels}"
    "Photos|${channels}"
    "Music|${services}"
    "DesignSystem|CoreModels"
    "Media|${channels}"
    "Transport|${channels},Media"
    "Features/Ports|${records}"
    # The features, with the sideways edges docs/architecture.md lists.
    "Features/Parties|${below_features}"
    "Features/Call|${below_features},Media,Transport,Features/Parties"
    "Features/CreateHang|${below_features},Features/Parties"
    "Features/Onboarding|${below_features}"
    "Features/PartyList|${below_features},Features/Parties,Features/CreateHang"
    "Features/Home|${below_features},Features/Parties,Features/Onboarding"
    "Features/Arcade|${below_features}"
    "Features/Chat|${below_features}"
    "Features/ChatUI|${below_features},Media,Features/Chat"
    "Features/Music|${below_features}"
    "Features/Settings|${below_features}"
    "Features/PartySession|${below_features},Media,Transport,Features/Arcade,Features/Chat,Features/ChatUI,Features/Music"
    "Features/Sketch|${below_features},Features/Arcade"
    # The app, its folders bottom to top, the top (main and the app commands) may include everything.
    "Hovella/Common|"
    "Hovella/tools|"
    "Hovella/Windows|${below_app},Hovella/Common"
    "Hovella/Rings|${below_app},Hovella/Common"
    "Hovella/CallScenes|${below_app},Features/*,Hovella/Common,Hovella/Windows"
    "Hovella/Composition|${below_app},Features/*,Hovella/Common,Hovella/Windows,Hovella/Rings,Hovella/CallScenes"
    "Hovella/CallSurfaces|${below_app},Features/*,Hovella/Common,Hovella/Windows,Hovella/CallScenes,Hovella/Composition"
    "Hovella/Tray|${below_app},Features/*,Hovella/Common,Hovella/Windows,Hovella/Composition"
    "Hovella/Updater|${below_app},Features/*,Hovella/Common,Hovella/Composition"
    "Hovella/Desktop|${below_app},Features/*,Hovella/Common,Hovella/Windows,Hovella/Composition"
    "Hovella/Views|${below_app},Features/*,Hovella/Common,Hovella/CallSurfaces,Hovella/Composition,Hovella/Tray,Hovella/Updater,Hovella/Desktop"
    # The test automation reads the windows from beside the product: only main() starts it, nothing else includes it.
    "Hovella/Automation|Hovella/Common,Hovella/CallSurfaces"
    "Hovella|*")

# The folder a path under src/ belongs to: its first component, or its first two under Features/ and Hovella/ when
# it lies in a folder there.
function(hv_layer_folder path out)
    string(REPLACE "/" ";" parts "${path}")
    list(LENGTH parts count)
    list(GET parts 0 top)
    if((top STREQUAL "Features" OR top STREQUAL "Hovella") AND count GREATER 2)
        list(GET parts 1 second)
        set(top "${top}/${second}")
    endif()
    set(${out} "${top}" PARENT_SCOPE)
endfunction()

set(failures)
set(ruled)
foreach(rule IN LISTS rules)
    string(REPLACE "|" ";" parts "${rule}")
    string(REPLACE "," ";" parts "${parts}")
    list(POP_FRONT parts folder)
    list(APPEND ruled "${folder}")
    set(rule_${folder} "${parts}")
endforeach()

# Every folder of src has a row: a new one is placed in the map before it is built on.
file(GLOB tops RELATIVE "${SOURCE_DIR}/src" LIST_DIRECTORIES true "${SOURCE_DIR}/src/*")
foreach(top IN LISTS tops)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/src/${top}")
        continue()
    endif()
    set(folders "${top}")
    if(top STREQUAL "Features" OR top STREQUAL "Hovella")
        file(GLOB inner RELATIVE "${SOURCE_DIR}/src" LIST_DIRECTORIES true "${SOURCE_DIR}/src/${top}/*")
        foreach(folder IN LISTS inner)
            file(GLOB_RECURSE code "${SOURCE_DIR}/src/${folder}/*.h" "${SOURCE_DIR}/src/${folder}/*.cpp")
            if(IS_DIRECTORY "${SOURCE_DIR}/src/${folder}" AND code)
                list(APPEND folders "${folder}")
            endif()
        endforeach()
        if(top STREQUAL "Features")
            list(REMOVE_ITEM folders "Features")
        endif()
    endif()
    foreach(folder IN LISTS folders)
        if(NOT folder IN_LIST ruled)
            list(APPEND failures "src/${folder}: a folder the layer map has no row for")
        endif()
    endforeach()
endforeach()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
foreach(source IN LISTS sources)
    hv_layer_folder("${source}" folder)
    if(NOT folder IN_LIST ruled)
        continue() # reported above
    endif()
    set(allowed "${rule_${folder}}")
    if("*" IN_LIST allowed)
        continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^#include \"[^\"]+/[^\"]+\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
        hv_layer_folder("${included}" target)
        string(REGEX REPLACE "/.*" "" target_top "${target}")
        # Only the tree's own folders count: Qt's and other libraries' headers (<…> or "gst/…") are not ours.
        if(NOT IS_DIRECTORY "${SOURCE_DIR}/src/${target_top}" OR target STREQUAL folder OR target IN_LIST allowed)
            continue()
        endif()
        if(target MATCHES "^Features/" AND "Features/*" IN_LIST allowed)
            continue()
        endif()
        list(APPEND failures "src/${source}: ${line} (src/${folder} may not include src/${target})")
    endforeach()
endforeach()

# A port cast back to the store or session behind it: the factory that built the store hands over what the app needs of it.
file(GLOB_RECURSE everything "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/tests/*.h"
     "${SOURCE_DIR}/tests/*.cpp")
foreach(source IN LISTS everything)
    file(STRINGS "${source}" casts
         REGEX "(dynamic|static|qobject)_cast<(const )?[A-Za-z:]*(Store|CallSession|SignedInGraph)[ ]*\\*>")
    foreach(line IN LISTS casts)
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        string(STRIP "${line}" line)
        list(APPEND failures "${shown}: ${line} (a port cast back to the class behind it)")
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "CheckLayers: the layers are crossed:\n  ${text}")
endif()
message("CheckLayers: every include goes down, no port is cast back to the class behind it")
