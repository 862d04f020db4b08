# Plants one crossing include in a small tree per case and expects CheckLayers.cmake to refuse each, and to pass the
# same tree without it: a folder the check stops covering, or an edge it stops seeing, fails this test.
#   cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -P CheckLayersSelfTest.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT WORK_DIR)
    message(FATAL_ERROR "CheckLayersSelfTest: SOURCE_DIR and WORK_DIR must be set")
endif()

# folder that includes | header it includes (each an upward or unlisted edge)
set(cases
    "Photos|Features/Chat/ChatStore.h"
    "Music|Features/Music/MusicSheetModel.h"
    "Music|Transport/CallTransport.h"
    "Features/Music|Transport/CallTransport.h"
    "Observability|Platform/UserDefaults.h"
    "Generated|Networking/Rest/APIClient.h"
    "Platform|Networking/Rest/APIClient.h"
    "DesignSystem|Networking/Rest/APIClient.h"
    "Media|Transport/CallTransport.h"
    "Features/Ports|Networking/Rest/APIClient.h"
    "Features/Arcade|Features/Chat/ChatStore.h"
    "Features/Settings|Transport/CallTransport.h"
    "Features/Parties|Hovella/Composition/AppServices.h"
    "Features/Sketch|Features/PartySession/GameSurfaces.h"
    "Features/Arcade|Features/Sketch/DrawingGameStore.h"
    "Hovella/Windows|Hovella/Composition/AppServices.h"
    "Hovella/Rings|Hovella/Composition/AppServices.h"
    "Hovella/CallScenes|Hovella/CallSurfaces/SessionSurface.h"
    "Hovella/Composition|Hovella/CallSurfaces/SessionSurface.h"
    "Hovella/Composition|Hovella/Tray/MenuBarTray.h"
    "Hovella/Common|Hovella/Windows/WindowRouter.h"
    "Unmapped|CoreModels/Identifier.h")

set(failures)
set(index 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 folder)
    list(GET parts 1 header)
    math(EXPR index "${index} + 1")
    set(tree "${WORK_DIR}/case${index}")
    file(REMOVE_RECURSE "${tree}")
    # The included header's folder exists, as in the real tree.
    get_filename_component(header_dir "${header}" DIRECTORY)
    file(WRITE "${tree}/src/${header}" "#pragma once\n")
    file(WRITE "${tree}/src/${folder}/Planted.cpp" "#include \"${folder}/Planted.h\"\n")
    file(WRITE "${tree}/src/${folder}/Planted.h" "#pragma once\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${SOURCE_DIR}/cmake/CheckLayers.cmake
                    RESULT_VARIABLE clean OUTPUT_QUIET ERROR_VARIABLE clean_text)
    file(APPEND "${tree}/src/${folder}/Planted.cpp" "#include \"${header}\"\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${SOURCE_DIR}/cmake/CheckLayers.cmake
                    RESULT_VARIABLE planted OUTPUT_QUIET ERROR_VARIABLE planted_text)
    if(folder STREQUAL "Unmapped")
        # A folder with no row fails even before it includes anything.
        if(clean EQUAL 0)
            list(APPEND failures "src/${folder}: a folder without a row passed")
        endif()
    elseif(NOT clean EQUAL 0)
        list(APPEND failures "src/${folder}: the tree without the planted include failed:\n${clean_text}")
    elseif(planted EQUAL 0)
        list(APPEND failures "src/${folder}: #include \"${header}\" was not refused")
    else()
        string(REGEX MATCH "src/${folder}/Planted.cpp: [^\n]*" shown "${planted_text}")
        message("refused as it should be: ${shown}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "CheckLayersSelfTest:\n  ${text}")
endif()
message("CheckLayersSelfTest: every planted crossing was refused")
