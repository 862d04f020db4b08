#pragma once

// The one entry point of the event-sound module (libhovella_canberra.so). The desktop's event-sound library and the
// codecs and sound-server backends it loads live in that module only, so the app maps them on the first sound it
// plays instead of before its first frame.

#include <canberra.h>

extern "C" {

struct HvEventSoundModule
{
    decltype(&ca_context_create) contextCreate;
    decltype(&ca_context_destroy) contextDestroy;
    decltype(&ca_context_open) contextOpen;
    decltype(&ca_context_change_props_full) contextChangeProps;
    decltype(&ca_context_play_full) contextPlay;
    decltype(&ca_context_cancel) contextCancel;
    decltype(&ca_proplist_create) proplistCreate;
    decltype(&ca_proplist_destroy) proplistDestroy;
    decltype(&ca_proplist_sets) proplistSets;
    decltype(&ca_strerror) errorText;
};

//! Bumped whenever HvEventSoundModule changes, so a stale module is refused rather than called wrongly.
constexpr int kHvEventSoundModuleVersion = 1;
}
