#pragma once

#include <QtGlobal>

#include <malloc.h>

namespace hv {

//! Bounds glibc's heaps to two, unless MALLOC_ARENA_MAX says otherwise. Every call starts and ends threads of its own
//! (streaming, ICE, DTLS, encoders), and glibc gives threads up to eight heaps per core, each keeping its high-water
//! mark and little of it returned: resident memory then climbs call after call while what is allocated stays flat
//! (a soak of 100 join/leave cycles: 245 to 468 MB with the default heaps, 125 to 141 MB with two). The threads of a
//! call contend little for the allocator, so two heaps cost a call nothing measurable. Call it first in main(),
//! before any thread starts.
inline void limitHeapArenas()
{
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX")) {
        mallopt(M_ARENA_MAX, 2);
    }
}

} // namespace hv
