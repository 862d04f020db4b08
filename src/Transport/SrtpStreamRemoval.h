#pragma once

namespace hv {

//! How many SRTP streams were really freed since the process started: each received source that the call forgets
//! frees one (see SrtpStreamRemoval.cpp).
int srtpStreamsRemoved();

} // namespace hv
