#pragma once

namespace hv {

//! Readies GStreamer for the first call: initialises it (the first start of a profile builds the plugin registry,
//! seconds on a busy machine) and loads the plugins a call's pipeline uses. Blocks the calling thread; true when
//! GStreamer started.
bool warmUpCallMedia();

//! `warmUpCallMedia` on a thread of Qt's pool, so that neither the first ring's tone nor the first call waits on
//! the main thread for what a fresh profile's GStreamer builds. Whoever needs GStreamer before it is done waits for
//! the one initialisation in progress.
void warmUpCallMediaInBackground();

} // namespace hv
