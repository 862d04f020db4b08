#pragma once

namespace hv {

//! Called first thing in main, before anything loads OpenSSL: the process exits without tearing OpenSSL down.
//! Its clean-up at exit runs on the exiting thread while threads that are not ours still use it or end: the
//! streaming threads GStreamer's DTLS decrypts on go back to GLib's pool and end there as the process exits, and the
//! clean-up frees each thread's OpenSSL state unlocked while an ending thread frees its own (a double free on that
//! thread, or a crash inside the clean-up). The system frees it all when the process ends.
void keepCryptoThroughExit();

} // namespace hv
