// The event-sound module: libcanberra's calls behind the table of EventSoundModule_p.h, built as its own shared
// object and opened when the first event sound is played.

#include "Platform/EventSoundModule_p.h"

namespace {

constexpr HvEventSoundModule kModule{
    ca_context_create,
    ca_context_destroy,
    ca_context_open,
    ca_context_change_props_full,
    ca_context_play_full,
    ca_context_cancel,
    ca_proplist_create,
    ca_proplist_destroy,
    ca_proplist_sets,
    ca_strerror,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const HvEventSoundModule *hv_event_sound_module(int version)
{
    return version == kHvEventSoundModuleVersion ? &kModule : nullptr;
}
