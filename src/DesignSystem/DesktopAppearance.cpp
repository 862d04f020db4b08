/*
 * Keeps three appearance preferences, each with a current value and an optional override from the
 * environment. The constructor settles the overrides and starting values, subscribes to the
 * portal's change signal and then reads the portal once. Replies and signals both pass through
 * unbox and apply, which picks the matching setDesktop function; that function drops the value
 * when an override exists and otherwise stores it through setNotifying with the property's change
 * signal.
 */
#include "DesignSystem/DesktopAppearance.h"

#include "CoreModels/Notifying.h"
#include "DesignSystem/Logging.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QPalette>

#include <utility>

using namespace Qt::StringLiterals;

namespace hv::design {
namespace {

// A portal that does not answer quickly must not hold up the first window.
constexpr int kPortalReadTimeoutMs = 300;

constexpr auto kAppearance = "org.freedesktop.appearance"_L1;
constexpr auto kGnomeInterface = "org.gnome.desktop.interface"_L1;

// Three outcomes: on, off, or no opinion when the variable is unset or holds other text. An
// explicit "0" therefore still counts as an override and keeps the preference off even when the
// desktop turns it on.
std::optional<bool> flag(const QProcessEnvironment &env, const QString &name)
{
    const QString text = env.value(name).trimmed().toLower();
    if (text == "1"_L1 || text == "true"_L1 || text == "yes"_L1) {
        return true;
    }
    if (text == "0"_L1 || text == "false"_L1 || text == "no"_L1) {
        return false;
    }
    return std::nullopt;
}

// Older portals box the value of Read twice; ReadOne and the change signal box it once.
QVariant unbox(QVariant value)
{
    // Each turn peels off one layer, so single and double boxing end at the same plain value. The
    // loop stops at the first value that is neither a QDBusVariant nor a QDBusArgument positioned
    // at a variant.
    for (;;) {
        if (value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = qvariant_cast<QDBusVariant>(value).variant();
            continue;
        }
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto argument = qvariant_cast<QDBusArgument>(value);
            // An argument holding another kind of data, such as an array or a structure, is
            // returned as it is.
            if (argument.currentType() == QDBusArgument::VariantType) {
                QDBusVariant inner;
                argument >> inner;
                value = inner.variant();
                continue;
            }
        }
        return value;
    }
}

} // namespace

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QProcessEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Trimming and lower-casing let " Dark " count as dark. Unknown text leaves the override
    // empty, so the desktop still decides.
    const QString scheme = environment.value(u"HOVELLA_COLOR_SCHEME"_s).trimmed().toLower();
    if (scheme == "dark"_L1) {
        m_darkOverride = true;
    } else if (scheme == "light"_L1) {
        m_darkOverride = false;
    } else if (!scheme.isEmpty()) {
        qCWarning(lcDesign,
                  "HOVELLA_COLOR_SCHEME=%s is neither light nor dark; following the desktop",
                  qUtf8Printable(scheme));
    }
    m_reduceMotionOverride = flag(environment, u"HOVELLA_REDUCE_MOTION"_s);
    m_reduceTransparencyOverride = flag(environment, u"HOVELLA_REDUCE_TRANSPARENCY"_s);

    // The overrides must be settled by now, since they win over these starting values. The members
    // are set directly because nobody can be connected to the change signals during construction.
    m_dark = m_darkOverride.value_or(paletteLooksDark());
    m_reduceMotion = m_reduceMotionOverride.value_or(false);
    m_reduceTransparency = m_reduceTransparencyOverride.value_or(false);

    if (m_bus.isConnected()) {
        // Subscribing comes before reading, so a change made between the two still arrives as a
        // signal.
        const bool subscribed = m_bus.connect(QString::fromLatin1(kPortalService),
                                              QString::fromLatin1(kPortalPath),
                                              QString::fromLatin1(kSettingsInterface),
                                              u"SettingChanged"_s,
                                              this,
                                              SLOT(onSettingChanged(QDBusMessage)));
        // A failed subscription costs only the live updates; the preferences are still read once
        // below.
        if (!subscribed) {
            qCWarning(lcDesign,
                      "cannot follow the desktop's settings: %s",
                      qUtf8Printable(m_bus.lastError().message()));
        }
        readPortal();
    }
}

// Makes one blocking call per key and passes each answer to apply. A timeout ends the loop while
// other errors only skip their key, so the waiting adds up to at most about 3 × 300 = 900 ms, when
// two answers come just in time and the third does not come.
void DesktopAppearance::readPortal()
{
    const std::pair<QLatin1StringView, QLatin1StringView> keys[] = {
        {kAppearance, "color-scheme"_L1},
        {kAppearance, "contrast"_L1},
        {kGnomeInterface, "enable-animations"_L1},
    };
    for (const auto &[group, key] : keys) {
        auto message = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                      QString::fromLatin1(kPortalPath),
                                                      QString::fromLatin1(kSettingsInterface),
                                                      u"Read"_s);
        message << QString(group) << QString(key);
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, kPortalReadTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage
            && (reply.errorName() == "org.freedesktop.DBus.Error.NoReply"_L1
                || reply.errorName() == "org.freedesktop.DBus.Error.Timeout"_L1)) {
            // A portal that is still starting: do not wait once per key; its change signals still count.
            qCInfo(lcDesign, "the settings portal did not answer in time; following its changes only");
            return;
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // No portal, or it does not know the key: the defaults stand.
            continue;
        }
        apply(group, key, unbox(reply.arguments().constFirst()));
    }
}

// The signal carries group, key and value, in that order; a message of another shape is ignored.
// The portal announces every setting here, and apply sorts out the ones that matter.
void DesktopAppearance::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 3) {
        return;
    }
    apply(arguments.at(0).toString(), arguments.at(1).toString(), unbox(arguments.at(2)));
}

// The one place where portal keys are given a meaning, shared by the first read and by later
// signals. A group and key matching no branch change nothing.
void DesktopAppearance::apply(const QString &group, const QString &key, const QVariant &value)
{
    if (group == kAppearance && key == "color-scheme"_L1) {
        // 1 prefers dark, 2 prefers light, 0 has no preference (then the palette decides).
        const uint scheme = value.toUInt();
        // toUInt() gives 0 for a value it cannot convert, so such a value counts as no preference,
        // as does a number above 2.
        setDesktopDark(scheme == 1 ? std::optional(true) : scheme == 2 ? std::optional(false) : std::nullopt);
    } else if (group == kAppearance && key == "contrast"_L1) {
        // The desktop's high-contrast preference asks for solid surfaces, as increased contrast does on
        // other systems; there is no separate reduce-transparency setting on Linux desktops.
        setDesktopReduceTransparency(value.toUInt() == 1);
    } else if (group == kGnomeInterface && key == "enable-animations"_L1) {
        // The sense is inverted: the desktop says whether animations are enabled, the property
        // whether motion is reduced.
        setDesktopReduceMotion(!value.toBool());
    }
}

// An empty `dark` means the desktop has no preference. The palette is then examined afresh at this
// call, not remembered from construction.
void DesktopAppearance::setDesktopDark(std::optional<bool> dark)
{
    if (!m_darkOverride) {
        setDark(dark.value_or(paletteLooksDark()));
    }
}

void DesktopAppearance::setDesktopReduceMotion(bool reduce)
{
    if (!m_reduceMotionOverride) {
        hv::setNotifying(m_reduceMotion, reduce, this, &DesktopAppearance::reduceMotionChanged);
    }
}

void DesktopAppearance::setDesktopReduceTransparency(bool reduce)
{
    if (!m_reduceTransparencyOverride) {
        hv::setNotifying(m_reduceTransparency, reduce, this, &DesktopAppearance::reduceTransparencyChanged);
    }
}

void DesktopAppearance::setDark(bool dark)
{
    hv::setNotifying(m_dark, dark, this, &DesktopAppearance::darkChanged);
}

// Compares background with text instead of using a fixed threshold: a window lightness of 40 under
// text of 240 is dark, and equal values count as light. Without a GUI application there is no
// palette to ask, so the answer is light.
bool DesktopAppearance::paletteLooksDark()
{
    if (!qGuiApp) {
        return false;
    }
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

} // namespace hv::design

#include "moc_DesktopAppearance.cpp"
