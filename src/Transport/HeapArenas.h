#pragma once

namespace hv {

//! Bounds glibc's heaps to two, unless MALLOC_ARENA_MAX says otherwise. Every call starts and ends threads of its own
//! (streaming, ICE, DTLS, encoders), and glibc gives threads up to eight heaps per core, each keeping its high-water
//! mark and little of it returned: resident memory then climbs call after call while what is allocated stays flat
//! (a member who stays while another joins and leaves 100 times: 171 to 276 MB from the 10th leave to the 100th with
//! the default heaps, 94 to 97 MB with two). The threads of a call contend little for the allocator, so two heaps
//! cost a call nothing measurable. Call it first in main(), before any thread starts.
void limitHeapArenas();

//! Gives the allocator's free memory back to the system once a call or a member's stream was let go of. A call's
//! frames and encoder buffers are large and short-lived; glibc raises its threshold for mapping blocks of their size
//! after the first few are freed, and from then on keeps them in its heaps, where their pages stay resident after
//! they are freed (in the same soak, without this: 146 MB after the 10th leave where 94 MB remain with it). Giving
//! many pages back takes milliseconds to tens of them, so it runs on a thread of Qt's pool, never on the caller's (the
//! main thread, at a call's end).
void returnFreedHeap();

} // namespace hv
