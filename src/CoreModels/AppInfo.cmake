# Generates the build's information values (app-info.json) from cache variables and embeds them in
# hv_coremodels as the resource :/hovella/app-info.json. Keys left empty are not written, so code can tell
# "not set" from a value; HovellaAssetHost is always written (empty by default).

set(HOVELLA_API_BASE_URL "" CACHE STRING "REST base address built into the app (HovellaAPIBaseURL); empty: the local development server")
set(HOVELLA_SIGNALING_URL "" CACHE STRING "Signaling address built into the app (HovellaSignalingURL); empty: derived from the API base")
set(HOVELLA_INVITE_LINK_BASE "" CACHE STRING "Base of shareable invite links (HovellaInviteLinkBase); empty: the API base")
# The desktop provider drives the player over MPRIS and never sends the identifier anywhere, but an empty one
# means a build without the provider: every build made as the README says has one.
set(_hv_spotify_default "hovella-desktop")
# A build folder configured before builds had one keeps the empty value in its cache: it gets the default once.
# An empty value chosen after that, or on a new folder, stays.
if(DEFINED CACHE{HOVELLA_RELEASE_CHANNEL} AND NOT DEFINED CACHE{HOVELLA_SPOTIFY_CLIENT_ID_SEEDED}
   AND "$CACHE{HOVELLA_SPOTIFY_CLIENT_ID}" STREQUAL "")
    set(HOVELLA_SPOTIFY_CLIENT_ID "${_hv_spotify_default}" CACHE STRING "" FORCE)
endif()
set(HOVELLA_SPOTIFY_CLIENT_ID_SEEDED ON CACHE INTERNAL "The music provider's identifier had its default")
set(HOVELLA_SPOTIFY_CLIENT_ID "${_hv_spotify_default}" CACHE STRING "Spotify client identifier (HovellaSpotifyClientID); empty: a build without shared music")
set(HOVELLA_SPOTIFY_REDIRECT_URI "" CACHE STRING "Spotify sign-in redirect (HovellaSpotifyRedirectURI); empty: the built-in one")
set(HOVELLA_ASSET_HOST "" CACHE STRING "Host that serves uploaded assets (HovellaAssetHost)")
set(HOVELLA_RELEASE_CHANNEL "appStore" CACHE STRING "Release channel of this build (HovellaReleaseChannel): testFlight or appStore")
set_property(CACHE HOVELLA_RELEASE_CHANNEL PROPERTY STRINGS testFlight appStore)
set(HOVELLA_MARKETING_VERSION "${PROJECT_VERSION}" CACHE STRING "Marketing version X.Y.Z (CFBundleShortVersionString)")
set(HOVELLA_BUILD_NUMBER "1" CACHE STRING "Build number, 1 or more (CFBundleVersion)")
set(HOVELLA_DEFAULT_UPDATE_URL "https://hovella.dev/download" CACHE STRING "Update page used when the release policy names none (HovellaDefaultUpdateURL)")

if(NOT HOVELLA_RELEASE_CHANNEL MATCHES "^(testFlight|appStore)$")
    message(FATAL_ERROR "HOVELLA_RELEASE_CHANNEL must be testFlight or appStore, not '${HOVELLA_RELEASE_CHANNEL}'")
endif()

function(hv_json_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

set(_hv_app_info "{}")
foreach(_pair
        "HovellaAPIBaseURL=HOVELLA_API_BASE_URL"
        "HovellaSignalingURL=HOVELLA_SIGNALING_URL"
        "HovellaInviteLinkBase=HOVELLA_INVITE_LINK_BASE"
        "HovellaSpotifyClientID=HOVELLA_SPOTIFY_CLIENT_ID"
        "HovellaSpotifyRedirectURI=HOVELLA_SPOTIFY_REDIRECT_URI"
        "HovellaReleaseChannel=HOVELLA_RELEASE_CHANNEL"
        "HovellaDefaultUpdateURL=HOVELLA_DEFAULT_UPDATE_URL"
        "CFBundleShortVersionString=HOVELLA_MARKETING_VERSION"
        "CFBundleVersion=HOVELLA_BUILD_NUMBER")
    string(REPLACE "=" ";" _parts "${_pair}")
    list(GET _parts 0 _key)
    list(GET _parts 1 _variable)
    if(NOT "${${_variable}}" STREQUAL "")
        hv_json_string(_value "${${_variable}}")
        string(JSON _hv_app_info SET "${_hv_app_info}" "${_key}" "${_value}")
    endif()
endforeach()
hv_json_string(_value "${HOVELLA_ASSET_HOST}")
string(JSON _hv_app_info SET "${_hv_app_info}" "HovellaAssetHost" "${_value}")

set(HV_APP_INFO_FILE "${CMAKE_CURRENT_BINARY_DIR}/app-info/app-info.json")
# Written only when it changes, so an unchanged configuration rebuilds nothing. Values are taken
# verbatim (no @VAR@ substitution: URLs may hold "@").
set(_hv_previous "")
if(EXISTS "${HV_APP_INFO_FILE}")
    file(READ "${HV_APP_INFO_FILE}" _hv_previous)
endif()
if(NOT _hv_previous STREQUAL "${_hv_app_info}\n")
    file(WRITE "${HV_APP_INFO_FILE}" "${_hv_app_info}\n")
endif()
qt_add_resources(hv_coremodels "coremodels_app_info"
    PREFIX "/hovella"
    BASE "${CMAKE_CURRENT_BINARY_DIR}/app-info"
    FILES "${HV_APP_INFO_FILE}")
