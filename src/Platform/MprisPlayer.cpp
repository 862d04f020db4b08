/*
 * Drives one media player over D-Bus through coroutines. A call first turns the configured bus
 * name into the name the player really holds, then sends one message through ask(), and turns the
 * reply into a plain result. The loose helpers at the top convert the many shapes a D-Bus value
 * can arrive in, so a badly typed field costs that field and not the whole status. All lasting
 * data sits in the shared State, which each running call keeps alive. A failed player call clears
 * the resolved name, which makes the next call search the bus again.
 */
#include "Platform/MprisPlayer.h"

#include <QCoroDBusPendingCall>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <cmath>
#include <limits>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcMpris, "dev.hovella.app.music", QtInfoMsg)

const QString kMprisPath = u"/org/mpris/MediaPlayer2"_s;
const QString kMprisPlayerInterface = u"org.mpris.MediaPlayer2.Player"_s;
const QString kMprisProperties = u"org.freedesktop.DBus.Properties"_s;

// A value nested in a variant map arrives as a QDBusArgument when it is itself a container.
QVariantMap mprisMap(const QVariant &value)
{
    // A container that is still marshalled has to be read with qdbus_cast; toMap() on it would
    // give an empty map.
    if (value.canConvert<QDBusArgument>()) {
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    }
    return value.toMap();
}

QVariant mprisUnwrapped(const QVariant &value)
{
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        return value.value<QDBusVariant>().variant();
    }
    return value;
}

// MPRIS types lengths and positions as "x", but some players send "t" or even a double.
std::optional<qint64> mprisInteger(const QVariant &value)
{
    // The choice goes by the stored type and not by what QVariant could convert, so a text such as
    // "123" or a missing value gives no number.
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        const qulonglong raw = value.toULongLong();
        // An unsigned value above the signed maximum is clamped to it; a plain cast would turn it
        // negative.
        return raw > qulonglong(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(raw);
    }
    case QMetaType::Double: {
        const double raw = value.toDouble();
        // Converting NaN, an infinity or a double beyond the range of qint64 is undefined
        // behaviour, so these are refused first. The limit lies just below 2^63, about 9.22e18. A
        // fraction is cut off: 2500.9 becomes 2500.
        if (!std::isfinite(raw) || std::abs(raw) >= 9.2e18) {
            return std::nullopt;
        }
        return qint64(raw);
    }
    default:
        return std::nullopt;
    }
}

QStringList mprisStrings(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        return {value.toString()};
    }
    if (value.canConvert<QDBusArgument>()) {
        return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    }
    return value.toStringList();
}

// Builds the status from a GetAll reply. A missing key reads as an invalid QVariant, which becomes
// an empty string or list; the optional fields stay unset instead, so that a position of 0 differs
// from no position.
MprisStatus mprisStatusFrom(const QVariantMap &properties)
{
    MprisStatus status;
    status.playbackStatus = mprisUnwrapped(properties.value(u"PlaybackStatus"_s)).toString();
    if (properties.contains(u"Position"_s)) {
        status.positionUs = mprisInteger(mprisUnwrapped(properties.value(u"Position"_s)));
    }
    if (properties.contains(u"Volume"_s)) {
        const QVariant volume = mprisUnwrapped(properties.value(u"Volume"_s));
        bool ok = false;
        const double value = volume.toDouble(&ok);
        // A volume that is no number, or is NaN or infinite, counts as absent. Any finite value is
        // passed on unclamped.
        if (ok && std::isfinite(value)) {
            status.volume = value;
        }
    }
    const QVariantMap metadata = mprisMap(mprisUnwrapped(properties.value(u"Metadata"_s)));
    const QVariant trackId = mprisUnwrapped(metadata.value(u"mpris:trackid"_s));
    // The flag records which D-Bus type the id had, since the text alone does not tell.
    // SetPosition takes an object path, so a caller needs the flag to choose between setPosition()
    // and seekBy().
    if (trackId.userType() == qMetaTypeId<QDBusObjectPath>()) {
        status.trackId = trackId.value<QDBusObjectPath>().path();
        status.trackIdIsObjectPath = true;
    } else {
        status.trackId = trackId.toString();
    }
    status.url = mprisUnwrapped(metadata.value(u"xesam:url"_s)).toString();
    status.title = mprisUnwrapped(metadata.value(u"xesam:title"_s)).toString();
    status.artists = mprisStrings(mprisUnwrapped(metadata.value(u"xesam:artist"_s)));
    if (metadata.contains(u"xesam:album"_s)) {
        status.album = mprisUnwrapped(metadata.value(u"xesam:album"_s)).toString();
    }
    if (metadata.contains(u"mpris:length"_s)) {
        status.lengthUs = mprisInteger(mprisUnwrapped(metadata.value(u"mpris:length"_s)));
    }
    status.artUrl = mprisUnwrapped(metadata.value(u"mpris:artUrl"_s)).toString();
    return status;
}

} // namespace

MprisPlayer::MprisPlayer(QDBusConnection bus, QString busName, std::chrono::milliseconds timeout)
    : m_state(std::make_shared<State>(State{std::move(bus), std::move(busName), timeout, QString()}))
{ }

// Every message goes out through here. The state is taken by value, so the coroutine frame owns a
// share of it until the reply is in.
QCoro::Task<QDBusMessage> MprisPlayer::ask(std::shared_ptr<State> state, QDBusMessage message)
{
    ++state->awaited;
    // The guard lowers the count on every way out, including an exception or the frame being
    // destroyed while it is suspended.
    const auto answered = qScopeGuard([&state] {
        --state->awaited;
    });
    // After the timeout the pending call finishes with an error message, so the await below
    // resumes even when the player never replies.
    QDBusPendingCall call = state->bus.asyncCall(message, int(state->timeout.count()));
    co_return co_await call;
}

// Returns the remembered name, or asks the bus daemon for all names and picks one. Nothing is
// remembered when no name matches, so a player started later is found by the next call.
QCoro::Task<std::optional<QString>> MprisPlayer::resolvedName(std::shared_ptr<State> state)
{
    if (!state->resolved.isEmpty()) {
        co_return state->resolved;
    }
    const QDBusMessage message = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s,
                                                                u"/org/freedesktop/DBus"_s,
                                                                u"org.freedesktop.DBus"_s,
                                                                u"ListNames"_s);
    const QDBusMessage reply = co_await ask(state, message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCWarning(lcMpris, "automation failed: %s", qPrintable(reply.errorName()));
        co_return std::nullopt;
    }
    const QStringList names = reply.arguments().constFirst().toStringList();
    // The exact name wins wherever it stands in the list, hence the separate test before the
    // prefix search.
    if (names.contains(state->busName)) {
        state->resolved = state->busName;
        co_return state->resolved;
    }
    // The dot keeps similar names apart: for "a.b.play", the name "a.b.play.instance7" matches and
    // "a.b.player" does not.
    const QString prefix = state->busName + u'.';
    for (const QString &name : names) {
        if (name.startsWith(prefix)) {
            state->resolved = name;
            co_return state->resolved;
        }
    }
    qCInfo(lcMpris, "automation failed: no player named %s", qPrintable(state->busName));
    co_return std::nullopt;
}

QCoro::Task<std::optional<MprisStatus>> MprisPlayer::status()
{
    // The local copy carries the state across the awaits. The player object may be gone when they
    // resume, so nothing below uses a member.
    const std::shared_ptr<State> state = m_state;
    const std::optional<QString> name = co_await resolvedName(state);
    if (!name) {
        co_return std::nullopt;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(*name, kMprisPath, kMprisProperties, u"GetAll"_s);
    message << kMprisPlayerInterface;
    const QDBusMessage reply = co_await ask(state, message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCWarning(lcMpris, "automation failed: %s %s", qPrintable(reply.errorName()), qPrintable(reply.errorMessage()));
        // The player may have quit or come back under another instance name; forgetting the old
        // one forces a fresh lookup.
        state->resolved.clear();
        co_return std::nullopt;
    }
    co_return mprisStatusFrom(mprisMap(reply.arguments().constFirst()));
}

// Shared path of the commands that carry no result. The parameters are values because the
// coroutine outlives the caller's temporaries.
QCoro::Task<bool> MprisPlayer::callPlayer(std::shared_ptr<State> state, QString method, QVariantList arguments)
{
    const std::optional<QString> name = co_await resolvedName(state);
    if (!name) {
        co_return false;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(*name, kMprisPath, kMprisPlayerInterface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = co_await ask(state, message);
    // Only the reply's type is tested, as these methods return no arguments.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcMpris,
                  "automation failed: %s %s: %s",
                  qPrintable(method),
                  qPrintable(reply.errorName()),
                  qPrintable(reply.errorMessage()));
        state->resolved.clear();
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> MprisPlayer::play()
{
    // No coroutine itself: it hands over a copy of m_state and returns the task, so the running
    // call does not depend on this object.
    return callPlayer(m_state, u"Play"_s, {});
}

QCoro::Task<bool> MprisPlayer::pause()
{
    return callPlayer(m_state, u"Pause"_s, {});
}

QCoro::Task<bool> MprisPlayer::next()
{
    return callPlayer(m_state, u"Next"_s, {});
}

QCoro::Task<bool> MprisPlayer::previous()
{
    return callPlayer(m_state, u"Previous"_s, {});
}

QCoro::Task<bool> MprisPlayer::setPosition(QString trackObjectPath, qint64 positionUs)
{
    // The types of the arguments make up the D-Bus signature, here "ox". A plain QString would go
    // out as "s" and not match the method.
    return callPlayer(m_state,
                      u"SetPosition"_s,
                      {QVariant::fromValue(QDBusObjectPath(trackObjectPath)), QVariant::fromValue(positionUs)});
}

QCoro::Task<bool> MprisPlayer::seekBy(qint64 offsetUs)
{
    // Microseconds relative to the current position: -5000000 goes back five seconds.
    return callPlayer(m_state, u"Seek"_s, {QVariant::fromValue(offsetUs)});
}

QCoro::Task<bool> MprisPlayer::openUri(QString uri)
{
    return callPlayer(m_state, u"OpenUri"_s, {uri});
}

QCoro::Task<std::optional<double>> MprisPlayer::volume()
{
    const std::shared_ptr<State> state = m_state;
    const std::optional<QString> name = co_await resolvedName(state);
    if (!name) {
        co_return std::nullopt;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(*name, kMprisPath, kMprisProperties, u"Get"_s);
    message << kMprisPlayerInterface << u"Volume"_s;
    const QDBusMessage reply = co_await ask(state, message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCWarning(lcMpris, "automation failed: Volume %s", qPrintable(reply.errorName()));
        state->resolved.clear();
        co_return std::nullopt;
    }
    bool ok = false;
    const double value = mprisUnwrapped(reply.arguments().constFirst()).toDouble(&ok);
    // The player did answer here, only with an unusable value, so the resolved name is kept.
    if (!ok || !std::isfinite(value)) {
        co_return std::nullopt;
    }
    co_return value;
}

QCoro::Task<bool> MprisPlayer::setVolume(double volume)
{
    const std::shared_ptr<State> state = m_state;
    const std::optional<QString> name = co_await resolvedName(state);
    if (!name) {
        co_return false;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(*name, kMprisPath, kMprisProperties, u"Set"_s);
    // Set takes its value as a variant. Without the QDBusVariant wrapper the double would be sent
    // as "d" and the call would have the wrong signature.
    message << kMprisPlayerInterface << u"Volume"_s << QVariant::fromValue(QDBusVariant(volume));
    const QDBusMessage reply = co_await ask(state, message);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcMpris, "automation failed: set Volume %s", qPrintable(reply.errorName()));
        state->resolved.clear();
        co_return false;
    }
    co_return true;
}

} // namespace hv
