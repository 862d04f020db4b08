/*
 * Asks webrtcbin for its statistics and flattens the reply into a list of maps. read() emits the
 * request with a promise and waits on a one-shot; onStats() walks the reply on the replying
 * thread, with collectEntry() making one map per nested structure and collectField() converting
 * its fields. Fields of unhandled types are left out instead of failing the whole reading. A
 * request that ends without a reply gives an empty list, so callers cannot tell it from a reply
 * without entries.
 */
#include "Transport/WebRtcStats.h"

#include "Async/OneShot.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

using StatsShot = std::shared_ptr<OneShot<QList<QVariantMap>>>;

QString typeText(int type)
{
    switch (type) {
    case GST_WEBRTC_STATS_CODEC:
        return u"codec"_s;
    case GST_WEBRTC_STATS_INBOUND_RTP:
        return u"inbound-rtp"_s;
    case GST_WEBRTC_STATS_OUTBOUND_RTP:
        return u"outbound-rtp"_s;
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
        return u"remote-inbound-rtp"_s;
    case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP:
        return u"remote-outbound-rtp"_s;
    case GST_WEBRTC_STATS_CSRC:
        return u"csrc"_s;
    case GST_WEBRTC_STATS_PEER_CONNECTION:
        return u"peer-connection"_s;
    case GST_WEBRTC_STATS_DATA_CHANNEL:
        return u"data-channel"_s;
    case GST_WEBRTC_STATS_STREAM:
        return u"stream"_s;
    case GST_WEBRTC_STATS_TRANSPORT:
        return u"transport"_s;
    case GST_WEBRTC_STATS_CANDIDATE_PAIR:
        return u"candidate-pair"_s;
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
        return u"local-candidate"_s;
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE:
        return u"remote-candidate"_s;
    case GST_WEBRTC_STATS_CERTIFICATE:
        return u"certificate"_s;
    // An entry of a type not listed above is kept under this name, with its other fields intact.
    default:
        return u"unknown"_s;
    }
}

// Widens numbers so that callers meet few types: 32-bit integers become qint64 and floats double.
// Unsigned 64-bit values stay quint64, since their upper half does not fit qint64. Other types
// give an invalid QVariant, which collectField() skips; a null string gives a valid QVariant and
// is kept.
QVariant valueOf(const GValue *value)
{
    switch (G_VALUE_TYPE(value)) {
    case G_TYPE_INT:
        return qint64(g_value_get_int(value));
    case G_TYPE_UINT:
        return qint64(g_value_get_uint(value));
    case G_TYPE_INT64:
        return qint64(g_value_get_int64(value));
    case G_TYPE_UINT64:
        return quint64(g_value_get_uint64(value));
    case G_TYPE_DOUBLE:
        return g_value_get_double(value);
    case G_TYPE_FLOAT:
        return double(g_value_get_float(value));
    case G_TYPE_BOOLEAN:
        return bool(g_value_get_boolean(value));
    case G_TYPE_STRING:
        return QString::fromUtf8(g_value_get_string(value));
    default:
        return {};
    }
}

gboolean collectField(GQuark field, const GValue *value, gpointer user)
{
    auto *entry = static_cast<QVariantMap *>(user);
    const QString name = QString::fromUtf8(g_quark_to_string(field));
    // The enum has to be caught before valueOf(), which has no case for enums and would lose the
    // field.
    if (name == u"type"_s && G_VALUE_HOLDS_ENUM(value)) {
        entry->insert(u"type"_s, typeText(g_value_get_enum(value)));
        return TRUE;
    }
    if (const QVariant v = valueOf(value); v.isValid()) {
        entry->insert(WebRtcStats::camelCase(name), v);
    }
    // Returning FALSE would stop gst_structure_foreach(), so skipped fields return TRUE as well.
    return TRUE;
}

gboolean collectEntry(GQuark, const GValue *value, gpointer user)
{
    if (!GST_VALUE_HOLDS_STRUCTURE(value)) {
        return TRUE;
    }
    QVariantMap entry;
    gst_structure_foreach(gst_value_get_structure(value), collectField, &entry);
    static_cast<QList<QVariantMap> *>(user)->append(entry);
    return TRUE;
}

void onStats(GstPromise *promise, gpointer data)
{
    auto *shot = static_cast<StatsShot *>(data);
    QList<QVariantMap> entries;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        if (const GstStructure *reply = gst_promise_get_reply(promise)) {
            gst_structure_foreach(reply, collectEntry, &entries);
        }
    }
    (*shot)->resolve(std::move(entries));
}

// Called when the promise is freed, whether or not it was answered, and releases the shared
// pointer that read() allocated for it.
void dropStatsShot(gpointer data)
{
    auto *shot = static_cast<StatsShot *>(data);
    (*shot)->resolve(QList<QVariantMap>{}); // a no-op when the reply came; never leaves the caller waiting
    delete shot;
}

} // namespace

// A separator is dropped and raises the next character; several in a row act as one, so "a--b"
// gives "aB". A leading separator capitalises the first letter, and a trailing one just
// disappears.
QString WebRtcStats::camelCase(const QString &gstName)
{
    QString out;
    out.reserve(gstName.size());
    bool upper = false;
    for (const QChar c : gstName) {
        if (c == u'-' || c == u'_') {
            upper = true;
            continue;
        }
        out.append(upper ? c.toUpper() : c);
        upper = false;
    }
    return out;
}

QCoro::Task<QList<QVariantMap>> WebRtcStats::read(GstElement *webrtc, std::stop_token token)
{
    if (!webrtc) {
        co_return QList<QVariantMap>{};
    }
    auto shot = std::make_shared<OneShot<QList<QVariantMap>>>();
    GstPromise *promise = gst_promise_new_with_change_func(onStats, new StatsShot(shot), dropStatsShot);
    g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
    // The promise must not be held across the wait: its release by the element is what triggers
    // dropStatsShot().
    gst_promise_unref(promise);
    // If the token ends this wait, the promise still owns its share of the one-shot, so a late
    // reply has somewhere valid to go.
    QList<QVariantMap> entries = co_await shot->wait(std::move(token));
    co_return entries;
}

} // namespace hv
