#pragma once

// The call pipeline's microphone and speaker. Only the call pipeline's sources include this.

#include "Transport/TransportRecords.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace hv::pipeline {

class PipelineJobs;

//! The microphone and the speaker of one call pipeline, each a bin of its own beside the rest, so that a sound
//! server that is missing or goes away takes only them: the call keeps sending (the microphone's mixer sends
//! silence while it has no input) and receiving, and its video and chat go on.
//! - The microphone's bin feeds a live mixer in front of the voice processing; its end of stream never reaches it.
//! - The speaker's bin takes the mixed voices through an app source, fed from an app sink at the end of the
//!   playback branch: a speaker that fails returns its error to that source only, never to the mixer.
//! A device whose bin posts an error is taken out on a pool thread and told once; `reopen` tries the missing ones
//! again, off the caller's thread, and puts back whichever opens. The pipeline holds the object.
class AudioDevices : public std::enable_shared_from_this<AudioDevices>
{
public:
    static constexpr const char *kKey = "hv-audio-devices";

    //! Made with the pipeline, with the microphone's and the speaker's descriptions (a source bin description; one
    //! sink element).
    static std::shared_ptr<AudioDevices> install(GstElement *pipeline, QString source, QString sink);
    //! The one of `pipeline`, or null.
    static std::shared_ptr<AudioDevices> of(GstElement *pipeline);

    AudioDevices(GstElement *pipeline, QString source, QString sink);
    ~AudioDevices();
    AudioDevices(const AudioDevices &) = delete;
    AudioDevices &operator=(const AudioDevices &) = delete;

    //! At build, with the microphone's mixer and the playback branch's app sink: opens both devices and puts in
    //! what opens. False with `error` when a description does not parse or a bin does not link.
    bool build(GstElement *micMixer, GstElement *playbackTap, QString *error);
    LocalAudioDevices state() const;
    //! Where changes go, on the thread that made them; null stops them (the pipeline's release).
    void setNotify(std::function<void(LocalAudioDevices)> notify);

    //! From the bus, on the posting thread: an error of a device takes it out. True when the message is a device's
    //! that was already told (nothing more is logged for it).
    bool noteMessage(GstMessage *message);
    //! Takes out, now, the devices that failed (a pipeline that would not start); true when there were any.
    bool dropFailed();
    //! Tries the missing devices again on a pool thread; one try at a time.
    void reopen();
    //! Matches the speaker's source to the delay of the voices before it (see matchFeedLatency in the source).
    void matchFeedLatency();
    //! Lets go of the elements held; the pipeline is stopped.
    void release();

private:
    enum Role { Microphone = 0, Speaker = 1 };
    struct Slot
    {
        GstElement *bin = nullptr; //!< our reference, while the bin is in the pipeline
        bool up = false;
    };

    GstElement *makeBin(Role role, QString *error) const;
    static bool open(GstElement *bin);
    //! Puts an opened bin into the pipeline; the caller holds the pipeline's state lock when it runs.
    bool insert(Role role, GstElement *bin, bool syncState);
    void takeOut(Role role, GstElement *bin);
    void markDown(Role role);
    void notify();
    static void removeFailed(GstElement *pipeline, gpointer user);
    void reopenMissing(PipelineJobs &jobs);
    static GstFlowReturn onPlayback(GstAppSink *sink, gpointer user);
    static GstPadProbeReturn dropEndOfStream(GstPad *pad, GstPadProbeInfo *info, gpointer user);

    GstElement *const m_pipeline; //!< not ours: the pipeline holds this object
    const QString m_source;
    const QString m_sink;
    mutable std::mutex m_lock;
    Slot m_slots[2];
    GstElement *m_micMixer = nullptr; //!< ours
    GstElement *m_tap = nullptr; //!< ours
    GstElement *m_feed = nullptr; //!< the speaker's app source while the speaker is up; ours
    std::function<void(LocalAudioDevices)> m_notify;
    std::optional<LocalAudioDevices> m_told;
    std::atomic<bool> m_reopening{false};
};

} // namespace hv::pipeline
