/*
 * Tests trace intervals from the signposter that emits them, through the recorder that buffers
 * them, to the JSON file that flush writes. The cold-launch interval is a one-way state machine,
 * from not started through running to ended, and calls that do not fit its state leave no event.
 * Some tests look at the buffered events and others parse the file, which needs a flush first.
 */
#include "Performance/Signposts.h"
#include "Performance/TraceRecorder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

using State = ColdLaunchInterval::State;

// Member order matters: the path comes from the directory, the recorder takes the path and the
// signposter uses the recorder.
class SignpostsTest : public ::testing::Test
{
protected:
    // Reads the file and not the recorder's buffer, so events not yet flushed are missing here.
    QJsonArray traceEvents()
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        return document.object().value("traceEvents"_L1).toArray();
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(u"trace.json"_s);
    TraceRecorder recorder{path};
    Signposter launch{"Launch", recorder};
};

TEST_F(SignpostsTest, TheColdLaunchIntervalOpensAndClosesOnce)
{
    ColdLaunchInterval interval(launch);
    interval.end(); // before any begin: nothing, and a later begin still opens it
    interval.mark("firstFrame");
    EXPECT_EQ(interval.state(), State::NotStarted);
    interval.begin();
    interval.begin();
    EXPECT_EQ(interval.state(), State::Running);
    interval.mark("firstFrame");
    interval.end();
    interval.end();
    interval.mark("firstFrame"); // after the end: nothing
    // An ended interval cannot be opened again.
    interval.begin();
    EXPECT_EQ(interval.state(), State::Ended);
    EXPECT_TRUE(interval.duration().has_value());

    auto events = recorder.events();
    // Nine calls leave three events: one begin, one mark and one end.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].phase, 'n');
    EXPECT_EQ(events[1].name, "firstFrame");
    EXPECT_EQ(events[1].id, events[0].id);
    // Works on the local list. With the mark gone, the end moves to index 1 beside its begin.
    events.erase(events.begin() + 1);
    EXPECT_EQ(events[0].phase, 'b');
    EXPECT_EQ(events[1].phase, 'e');
    EXPECT_EQ(events[0].name, "coldLaunch");
    EXPECT_EQ(events[0].category, "Launch");
    EXPECT_EQ(events[0].id, events[1].id);
}

// Each thread ends only after its own begin, so the first end always finds the interval open.
// Begins and ends after that find it ended, which leaves two events however the threads
// interleave.
TEST_F(SignpostsTest, ConcurrentBeginsAndEndsOpenAndCloseOneInterval)
{
    ColdLaunchInterval interval(launch);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&interval] {
            interval.begin();
            interval.end();
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(interval.state(), State::Ended);
    EXPECT_EQ(recorder.events().size(), 2u);
}

TEST_F(SignpostsTest, WritesTraceEventsThatKeepWhatOtherProcessesWrote)
{
    Signposter callSetup("CallSetup", recorder);
    const SignpostInterval interval = callSetup.beginInterval("callSetup");
    callSetup.emitEvent("seated", interval);
    callSetup.endInterval(interval);
    ASSERT_TRUE(recorder.flush());
    // Flushed events leave the buffer, so a later flush does not write them twice.
    EXPECT_TRUE(recorder.events().empty());

    // A second recorder on the same file (another process, another launch) appends.
    TraceRecorder next(path);
    Signposter launch2("Launch", next);
    launch2.endInterval(launch2.beginInterval("coldLaunch"));
    ASSERT_TRUE(next.flush());

    const QJsonArray events = traceEvents();
    // Three events from the first recorder and two from the second.
    ASSERT_EQ(events.size(), 5);
    QStringList phases;
    for (const auto &value : events) {
        const QJsonObject event = value.toObject();
        phases.append(event.value("ph"_L1).toString() + event.value("name"_L1).toString());
        EXPECT_TRUE(event.contains("ts"_L1));
        EXPECT_TRUE(event.contains("pid"_L1));
        EXPECT_TRUE(event.value("id"_L1).toString().startsWith("0x"_L1));
    }
    // Each entry is the phase letter followed by the name. The order shows that the second
    // recorder's events come after those already in the file.
    EXPECT_EQ(phases,
              (QStringList{u"bcallSetup"_s, u"nseated"_s, u"ecallSetup"_s, u"bcoldLaunch"_s, u"ecoldLaunch"_s}));
    // The shared id is what ties an end to its begin.
    EXPECT_EQ(events.at(0).toObject().value("id"_L1), events.at(2).toObject().value("id"_L1));
    EXPECT_EQ(events.at(1).toObject().value("cat"_L1).toString(), u"CallSetup"_s);
}

TEST_F(SignpostsTest, ARecorderWithoutAFileRecordsNothing)
{
    TraceRecorder off{QString()};
    Signposter signposter("ChatSend", off);
    signposter.endInterval(signposter.beginInterval("send"));
    EXPECT_FALSE(off.isEnabled());
    EXPECT_TRUE(off.events().empty());
    // With nothing to write, a disabled recorder reports success, so callers need no special case
    // for it.
    EXPECT_TRUE(off.flush());
}

TEST_F(SignpostsTest, AFileWithoutATraceIsReplaced)
{
    {
        // The inner scope closes the file, which gets the text onto the disk before the recorder
        // reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Longer than the new trace, so writing over it without cutting the file would leave a
        // tail that breaks the JSON.
        file.write("garbage that is no trace document, longer than the trace that replaces it ..................");
    }
    launch.endInterval(launch.beginInterval("coldLaunch"));
    ASSERT_TRUE(recorder.flush());
    EXPECT_EQ(traceEvents().size(), 2);
}

} // namespace
} // namespace hv
