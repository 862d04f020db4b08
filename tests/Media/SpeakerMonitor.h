#pragma once

#include <QByteArray>
#include <QString>

#include <gst/gst.h>

#include <atomic>
#include <mutex>

namespace hv::test {

//! What a PulseAudio null sink plays, read back from its monitor source: the sound that reached the device.
//! Levels are the linear RMS of each 10 ms block the device played.
class SpeakerMonitor
{
public:
    //! A block above this is heard (a tone); below the second it is near silent.
    static constexpr double kHeard = 0.05;
    static constexpr double kSilent = 0.01;
    //! A change counts as arrived after this many blocks in a row show it.
    static constexpr int kSettleBlocks = 20;

    SpeakerMonitor() = default;
    SpeakerMonitor(const SpeakerMonitor &) = delete;
    SpeakerMonitor &operator=(const SpeakerMonitor &) = delete;
    ~SpeakerMonitor();

    //! Reads `sink`'s monitor on the sound server `server` (empty: the default server). With `toneHz`, also tells
    //! the blocks that carry that tone (Span::toned).
    bool start(const QByteArray &server, const QString &sink, double toneHz = 0.0);

    //! The tone that Span::toned looks for from the next block on.
    void setTone(double toneHz) { m_toneHz.store(toneHz); }

    //! Linear RMS of the newest block played.
    double level() const { return m_level.load(); }
    //! When the run of near silent blocks that the newest block ends began (steady clock, ns), as the blocks came
    //! from the device's monitor; 0 while the newest block is louder.
    qint64 quietSince() const { return m_quietSince.load(); }
    //! Waits for a run of blocks that are all heard, or all near silent.
    void waitUntilHeard();
    void waitUntilSilent();
    //! Waits for a run of whole blocks that carry the tone alone (see setTone): what was already on its way to the
    //! device when the sound changed has been played.
    void waitUntilToned();

    //! The loudest block since the last call, how many blocks came and how many of them were heard. A whole block is
    //! heard throughout, none of its milliseconds near silent: a block that a dropout cut into is not whole. A toned
    //! block is a whole one with most of its sound at the tone given to start().
    struct Span
    {
        double loudest = 0.0;
        int blocks = 0;
        int heard = 0;
        int whole = 0;
        int toned = 0;
        double heardShare() const { return blocks ? double(heard) / blocks : 0.0; }
        double tonedShare() const { return whole ? double(toned) / whole : 0.0; }
    };
    Span take();
    //! The blocks played over the next `count` blocks.
    Span over(int count);
    //! The blocks played until `count` whole blocks have come, however many cut or silent ones come between them:
    //! what reached the device, whether or not a busy machine let the stream keep up with the device's clock.
    Span overWhole(int count);

private:
    static GstPadProbeReturn onBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer user);

    GstElement *m_pipeline = nullptr;
    std::atomic<double> m_toneHz{0.0};
    std::atomic<double> m_level{0.0};
    std::atomic<qint64> m_quietSince{0};
    std::mutex m_mutex;
    Span m_span;
};

} // namespace hv::test
