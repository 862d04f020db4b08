#pragma once

namespace hv {

//! Bounds glibc's heaps to two, unless MALLOC_ARENA_MAX says otherwise. Every call starts and ends threads of its own
//! (streaming, ICE, DTLS, encoders), and glibc gives threads up to eight heaps per core, each keeping its high-water
//! mark and little of it returned: resident memory then climbs call after call while what is allocated stays flat
//! (a member who stays while another joins and leaves 100 times: 171 to 276 MB from the 10th leave to the 100th with
//! the default heaps, 94 to 97 MB with two). The threads of a call contend little for the allocator, so two heaps
//! cost a call nothing measurable.
//!
//! It also fixes the size from which a block gets a mapping of its own at glibc's 128 KB default. Left dynamic, the
//! first frame-sized block freed (a 1280×720 frame is 3.6 MB) raises that size to its own and the trim threshold to
//! twice it, so later frames land inside the heaps, and `malloc_trim` never shrinks the top of a heap other than the
//! main one: with a member who stays while another joins and leaves 100 times, the second heap ended with 19 to 26 MB
//! resident of which 4 to 11 MB were allocated, and resident memory moved by ±6 MB from run to run; fixed, it ends
//! with 5 to 7 MB resident. A frame mapped on its own goes back to the system when it is freed; the price is a mapping
//! per frame where a frame's memory is allocated anew each time rather than taken from a pool. Setting any of the
//! allocator's thresholds fixes this one too (the launch's top pad does); here it is deliberate and the same in
//! every process that calls this. MALLOC_MMAP_THRESHOLD_ (or its tunable), when set, wins. Call it first in main(),
//! before any thread starts.
void limitHeapArenas();

//! The size from which a block gets a mapping of its own: glibc's default, no longer raised by what is freed.
inline constexpr int kOwnMappingThreshold = 128 * 1024;

//! Gives the allocator's free memory back to the system once a call or a member's stream was let go of. What a
//! stream's elements, packets and descriptions freed leaves whole free pages between blocks still in use, and glibc
//! gives back only what is free at a heap's top (before the mapping threshold was fixed, frames landed in the heaps
//! too: without this, 146 MB after the 10th leave where 94 MB remained with it). Giving many pages back takes
//! milliseconds to tens of them, so it runs on a thread of Qt's pool, never on the caller's (the main thread, at a
//! call's end).
void returnFreedHeap();

} // namespace hv
