#pragma once

#include <QStringList>

#include <chrono>

namespace hv::test {

//! Every GStreamer element made anywhere in the process while the census is open, held by weak references: what
//! a pipeline leaves behind once it is stopped shows up as elements still alive. One census at a time; elements
//! are seen as their factory creates them (a pipeline, and whatever webrtcbin or rtpbin makes inside).
class ElementCensus
{
public:
    ElementCensus();
    ~ElementCensus();
    ElementCensus(const ElementCensus &) = delete;
    ElementCensus &operator=(const ElementCensus &) = delete;

    //! "factory:path" of each recorded element still alive, or of those of one factory. Forgets those gone.
    QStringList alive(const char *factory = nullptr) const;
    //! Turns the event loop until no recorded element (of `factory`, when given) is alive, within `limit`:
    //! GStreamer lets go of some references from threads of its own a moment after a stop returns.
    bool waitUntilGone(const char *factory = nullptr, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    //! How many elements were made while the census was open, alive or not.
    int recorded() const;
};

//! The names of this process's threads, from /proc (at most 15 characters each).
QStringList threadNames();

} // namespace hv::test
