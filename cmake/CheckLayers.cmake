# Checks the include rules of docs/architecture.md on the sources: a folder includes only the layers below it
# (a feature never the app), and nothing casts a port back to the store or session behind it.
#   cmake -DSOURCE_DIR=<checkout> -P CheckLayers.cmake
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "CheckLayers: SOURCE_DIR is not set")
endif()

# Each folder, bottom to top, and the top-level folders its sources may not include.
set(above_features "Features/" "Hovella/")
set(rules
    "Async|CoreModels/;Networking/;Session/;Platform/;Media/;Transport/;${above_features}"
    "CoreModels|Networking/;Session/;Platform/;Media/;Transport/;${above_features}"
    "Platform|Networking/;Session/;Media/;Transport/;${above_features}"
    "Networking|Session/;Media/;Transport/;${above_features}"
    "Session|Media/;Transport/;${above_features}"
    "Performance|Media/;Transport/;${above_features}"
    "ContactsKit|Media/;Transport/;${above_features}"
    "Music|Transport/;Media/;${above_features}"
    "Media|Transport/;${above_features}"
    "Transport|${above_features}"
    "DesignSystem|${above_features}"
    "Features|Hovella/")

set(failures)
foreach(rule IN LISTS rules)
    string(REPLACE "|" ";" parts "${rule}")
    list(POP_FRONT parts folder)
    file(GLOB_RECURSE sources "${SOURCE_DIR}/src/${folder}/*.h" "${SOURCE_DIR}/src/${folder}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^#include \"")
        foreach(line IN LISTS includes)
            foreach(banned IN LISTS parts)
                string(FIND "${line}" "#include \"${banned}" at)
                if(at EQUAL 0)
                    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
                    list(APPEND failures "${shown}: ${line} (src/${folder} may not include ${banned})")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

# A port cast back to the store or session behind it: the factory that built the store hands over what the app needs of it.
file(GLOB_RECURSE everything "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/tests/*.h"
     "${SOURCE_DIR}/tests/*.cpp")
foreach(source IN LISTS everything)
    file(STRINGS "${source}" casts REGEX "(dynamic|static)_cast<(const )?[A-Za-z:]*(Store|CallSession)[ ]*\\*>")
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
