#pragma once

namespace hv {

//! Readies GStreamer for the first call: initialises it (the first start of a profile builds the plugin registry,
//! seconds on a busy machine) and loads the plugins a call's pipeline uses. Blocks the calling thread; true when
//! GStreamer started.
bool warmUpCallMedia();

//! Picks the backend of Qt's video sinks before anything makes one, unless the environment already names one
//! (QT_MEDIA_BACKEND). Every frame a VideoOutput here shows is one we hand it, so its backend only holds the sink;
//! the GStreamer backend's sink makes a GL context of its own for each VideoOutput, which blocks the main thread for
//! a fifth of a second to a second as each tile appears. The FFmpeg backend's sink makes nothing. Call it first in
//! main, before any thread reads the environment.
void chooseVideoSinkBackend();

//! Makes Qt's multimedia backend, which the first video sink of the process would otherwise make on the main thread
//! as the call screen builds (its plugin, the libraries behind it, the codecs it lists), on the calling thread.
//! Thread-safe; part of `warmUpCallMedia`.
void warmUpVideoSinks();

//! `warmUpCallMedia` on a thread of Qt's pool, so that neither the first ring's tone nor the first call waits on
//! the main thread for what a fresh profile's GStreamer builds. Whoever needs GStreamer before it is done waits for
//! the one initialisation in progress.
void warmUpCallMediaInBackground();

} // namespace hv
