#pragma once

#include "Async/Clock.h"
#include "Transport/IcePolicy.h"

#include <QCoroTask>

#include <QString>

#include <chrono>

namespace hv {

//! Checks this machine's WebRTC stack end to end without a server: two peers inside the process gather
//! candidates under `policy`, connect through ICE and DTLS, open a data channel and pass one message across.
//! Returns how long that took, from the offer to the message's arrival; throws `std::runtime_error` with the
//! step that failed, or `TimeoutError` when it takes longer than `timeout`. Main thread; the media work runs on
//! GStreamer's threads.
QCoro::Task<std::chrono::milliseconds> probeTransport(IcePolicy policy, Clock &clock, Clock::Duration timeout);

} // namespace hv
