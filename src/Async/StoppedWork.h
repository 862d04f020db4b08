#pragma once

#include <cstdint>

namespace hv {

namespace detail {

// How many posted resumptions and calls the calling thread's context objects have run so far.
std::uint64_t postedRunOnThisThread();

} // namespace detail

//! Delivers the events already posted to this thread, deferred deletions included. Work that was stopped (a
//! cancelled wait, a one-shot whose producer went) resumes through such events and ends; once no event loop runs
//! (the application's loop has returned, a test has ended) it would otherwise stay suspended for ever.
void finishStoppedWork();

//! Calls `finishStoppedWork()` when it goes. Declared right after the application object, it runs once every
//! object declared after it has gone, so their stopped work ends before the process does.
class StoppedWorkFinisher
{
public:
    StoppedWorkFinisher() = default;
    ~StoppedWorkFinisher() { finishStoppedWork(); }
    StoppedWorkFinisher(const StoppedWorkFinisher &) = delete;
    StoppedWorkFinisher &operator=(const StoppedWorkFinisher &) = delete;
};

} // namespace hv
