#pragma once

#include <functional>
#include <stop_token>
#include <thread>

namespace hv {

//! Readies GStreamer for the first call: initialises it (the first start of a profile builds the plugin registry,
//! seconds on a busy machine), loads the plugins a call's pipeline uses, makes the DTLS key every call shares. Blocks
//! the calling thread; true when GStreamer started. Once `stop` is requested the steps not yet begun are left out; the
//! one under way runs to its end.
bool warmUpCallMedia(std::stop_token stop = {});

//! `warmUpCallMedia` on a thread of its own, so that neither the first ring's tone nor the first call waits on the
//! main thread for what a fresh profile's GStreamer builds; whoever needs GStreamer before it is done waits for the
//! one initialisation in progress. `finish()`, called as the event loop ends (or else the destructor), leaves out
//! the steps not yet begun and waits for the one under way: the warm-up never runs beside the application's
//! teardown, Qt's own or the libraries' exit handlers (OpenSSL's among them, whose key the warm-up may be making).
class CallMediaWarmUp
{
public:
    using Work = std::function<void(std::stop_token)>;

    //! `work` stands in for the warm-up in tests.
    explicit CallMediaWarmUp(Work work = {});
    ~CallMediaWarmUp();
    CallMediaWarmUp(const CallMediaWarmUp &) = delete;
    CallMediaWarmUp &operator=(const CallMediaWarmUp &) = delete;

    //! Starts the warm-up; once only, and never after `finish()`.
    void start();
    //! Asks the warm-up to stop and waits for it to end.
    void finish();

private:
    Work m_work;
    bool m_finished = false;
    std::jthread m_thread;
};

} // namespace hv
