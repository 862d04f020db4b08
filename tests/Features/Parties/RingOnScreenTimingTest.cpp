#include "Features/Parties/RingOnScreenTiming.h"
#include "Performance/TraceRecorder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! What the trace says of the ring's timing: each begin, mark and end, in order, as "b:ringPresented" and so on.
std::vector<std::string> phases(const TraceRecorder &recorder)
{
    std::vector<std::string> out;
    for (const TraceRecorder::Event &event : recorder.events()) {
        out.push_back(std::string(1, event.phase) + ":" + event.name);
    }
    return out;
}

TEST(RingOnScreenTimingTest, TheIntervalEndsWhereTheUserSeesTheRing)
{
    const QUuid ring = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    struct Case
    {
        const char *what;
        std::function<void(RingOnScreenTiming &)> steps;
        std::vector<std::string> trace;
    };
    const std::vector<Case> cases{
        {"no window draws it: the notification is where it shows",
         [&](RingOnScreenTiming &t) {
             t.begin(ring);
             t.notified(ring);
             t.drawn(ring);
         },
         {"b:ringPresented", "n:notified", "e:ringPresented"}},
        {"a window draws it after the notification: its frame ends it",
         [&](RingOnScreenTiming &t) {
             t.begin(ring);
             t.expectDrawn(ring);
             t.notified(ring);
             t.drawn(ring);
         },
         {"b:ringPresented", "n:notified", "n:drawn", "e:ringPresented"}},
        {"the window draws it before the desktop answers",
         [&](RingOnScreenTiming &t) {
             t.begin(ring);
             t.expectDrawn(ring);
             t.drawn(ring);
             t.notified(ring);
         },
         {"b:ringPresented", "n:drawn", "e:ringPresented"}},
        {"another ring's reports change nothing; leaving ends it",
         [&](RingOnScreenTiming &t) {
             t.begin(ring);
             t.expectDrawn(ring);
             t.drawn(other);
             t.notified(other);
             t.left(other);
             t.left(ring);
             t.left(ring);
         },
         {"b:ringPresented", "e:ringPresented"}},
        {"a new ring ends the one still open",
         [&](RingOnScreenTiming &t) {
             t.begin(ring);
             t.begin(other);
             t.notified(other);
         },
         {"b:ringPresented", "e:ringPresented", "b:ringPresented", "n:notified", "e:ringPresented"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        TraceRecorder recorder(dir.filePath(u"trace.json"_s));
        const Signposter signposter("Ring", recorder);
        {
            RingOnScreenTiming timing(signposter);
            c.steps(timing);
            EXPECT_FALSE(timing.openAttempt().has_value());
        }
        EXPECT_EQ(phases(recorder), c.trace);
    }

    // One left open when its owner goes is ended then.
    QTemporaryDir dir;
    TraceRecorder recorder(dir.filePath(u"trace.json"_s));
    const Signposter signposter("Ring", recorder);
    {
        RingOnScreenTiming timing(signposter);
        timing.begin(ring);
        timing.expectDrawn(ring);
        timing.notified(ring);
        EXPECT_EQ(timing.openAttempt(), ring);
    }
    EXPECT_EQ(phases(recorder), (std::vector<std::string>{"b:ringPresented", "n:notified", "e:ringPresented"}));
}

} // namespace
} // namespace hv
