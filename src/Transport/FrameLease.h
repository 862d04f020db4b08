#pragma once

#include <gst/gst.h>

namespace hv {

//! A new buffer that reads `original`'s pixels and holds `original` (mapped for reading) until the last reference
//! to the new buffer goes; its flags and metadata (the video layout among them) are `original`'s. Null when
//! `original` cannot be mapped.
//!
//! A plain copy of the buffer would share its memory instead: capture's pool, finding the memory still shared when
//! the frame came back, throws the frame away and allocates a new one, a fresh mapping of several MB per frame. A
//! lease leaves the memory its pool's alone, so the pool reuses the frame once the lease ends.
GstBuffer *leaseFrame(GstBuffer *original);

} // namespace hv
