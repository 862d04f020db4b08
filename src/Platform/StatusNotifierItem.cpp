/*
 * Exports an application's tray item on D-Bus and keeps it registered with the watcher service as
 * that service comes and goes. The adaptor answers a host's property reads straight from the
 * item's current fields and turns its method calls into the item's signals. In the other
 * direction, the setters store a value first and then emit the adaptor's change signal, so a host
 * that reads back at once gets the new value. Nothing reaches the bus until `publish` succeeds;
 * after that, owner changes and host signals lead to asynchronous calls whose replies settle
 * whether a host is available.
 */
#include "Platform/StatusNotifierItem.h"

#include "CoreModels/Notifying.h"
#include "Platform/StatusNotifierItemAdaptor_p.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <atomic>
#include <utility>

using namespace Qt::StringLiterals;

namespace hv {

Q_LOGGING_CATEGORY(lcTray, "hv.tray")

namespace {
// Numbers the bus names within the process; atomic, so items published on different threads never
// share one. A failed `publish` uses up its number too.
std::atomic<int> s_instances{0};
const QString &watcherService()
{
    static const QString name = QString::fromLatin1(StatusNotifierItem::kWatcherService);
    return name;
}
} // namespace

// The order of the fields is the wire layout, so it must match the reading operator below.
QDBusArgument &operator<<(QDBusArgument &argument, const SniPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.data;
    argument.endStructure();
    return argument;
}

// The pixmap list nests the structure written by the `SniPixmap` operator above; a change there
// changes the tooltip's signature as well.
QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem *item)
    : QDBusAbstractAdaptor(item)
    , m_item(item)
{
    setAutoRelaySignals(false);
}

QString StatusNotifierItemAdaptor::category() const
{
    return u"Communications"_s;
}

QString StatusNotifierItemAdaptor::id() const
{
    return m_item->id();
}

QString StatusNotifierItemAdaptor::title() const
{
    return m_item->title();
}

QString StatusNotifierItemAdaptor::status() const
{
    switch (m_item->status()) {
    case StatusNotifierItem::Status::Passive:
        return u"Passive"_s;
    case StatusNotifierItem::Status::NeedsAttention:
        return u"NeedsAttention"_s;
    case StatusNotifierItem::Status::Active:
        break;
    }
    // Reached for Active and for a value outside the enum. With no default case, the compiler can
    // warn about an enumerator added later.
    return u"Active"_s;
}

QString StatusNotifierItemAdaptor::iconName() const
{
    return m_item->iconName();
}

SniPixmapList StatusNotifierItemAdaptor::iconPixmaps() const
{
    // ARGB32 in network byte order, row by row, as the protocol has it.
    SniPixmapList pixmaps;
    for (const QImage &source : m_item->iconImages()) {
        // The cast to `QRgb` below holds only for 32-bit pixels, and this format also undoes
        // premultiplied alpha. A null image stays null and yields a 0 by 0 pixmap without data.
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        QByteArray data;
        // Four bytes a pixel: 22 by 22 takes 1936. Widening the first factor keeps the product
        // from overflowing an int.
        data.reserve(qsizetype(image.width()) * image.height() * 4);
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = line[x];
                // Taking the channels by value gives the same byte order on every machine:
                // 0x80FF0000 becomes 80 FF 00 00, where copying a little-endian machine's memory
                // would give 00 00 FF 80.
                data.append(char(qAlpha(pixel))).append(char(qRed(pixel))).append(char(qGreen(pixel)));
                data.append(char(qBlue(pixel)));
            }
        }
        pixmaps.append(SniPixmap{image.width(), image.height(), data});
    }
    return pixmaps;
}

QString StatusNotifierItemAdaptor::overlayIconName() const
{
    return m_item->overlayIconName();
}

SniToolTip StatusNotifierItemAdaptor::toolTip() const
{
    return SniToolTip{m_item->iconName(), iconPixmaps(), m_item->toolTipTitle(), m_item->toolTipText()};
}

QDBusObjectPath StatusNotifierItemAdaptor::menu() const
{
    // Hosts take this path as "no menu" and call ContextMenu instead.
    return QDBusObjectPath(m_item->menuPath().isEmpty() ? u"/NO_DBUSMENU"_s : m_item->menuPath());
}

void StatusNotifierItemAdaptor::Activate(int x, int y)
{
    Q_EMIT m_item->activated(x, y);
}

void StatusNotifierItemAdaptor::SecondaryActivate(int x, int y)
{
    Q_EMIT m_item->secondaryActivated(x, y);
}

void StatusNotifierItemAdaptor::ContextMenu(int x, int y)
{
    // The panel is the item's menu: a right click opens it too.
    Q_EMIT m_item->activated(x, y);
}

void StatusNotifierItemAdaptor::Scroll(int, const QString &) {}

// The title starts out as the id. It is copied from `m_id`, not from the moved-from parameter,
// which relies on `m_id` being declared before `m_title`.
StatusNotifierItem::StatusNotifierItem(QString id, QObject *parent)
    : QObject(parent)
    , m_id(std::move(id))
    , m_title(m_id)
{
    // QtDBus can marshal these types only once they are registered, so this comes before the item
    // can be exported.
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();
    // Owned as a child of the item, which is also where `ExportAdaptors` looks for it. The setters
    // use it unchecked, even before `publish`.
    m_adaptor = new StatusNotifierItemAdaptor(this);
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (m_published) {
        m_bus.unregisterObject(QString::fromLatin1(kItemPath));
        m_bus.unregisterService(m_serviceName);
    }
}

// True means that the name and object are exported, not that a tray shows the item: registration
// with the watcher is still under way. A second call after success returns false and changes
// nothing; after a failure it may be tried again. The first item of process 4242 is named
// org.kde.StatusNotifierItem-4242-1.
bool StatusNotifierItem::publish(QDBusConnection bus)
{
    if (m_published || !bus.isConnected())
        return false;
    m_bus = bus;
    m_serviceName = u"org.kde.StatusNotifierItem-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(++s_instances);
    if (!m_bus.registerService(m_serviceName)
        || !m_bus.registerObject(QString::fromLatin1(kItemPath), this, QDBusConnection::ExportAdaptors)) {
        // Logged before the name is given back, since that call can replace the connection's last
        // error.
        qCWarning(lcTray) << "could not export the tray item:" << m_bus.lastError().message();
        m_bus.unregisterService(m_serviceName);
        return false;
    }
    // Set before `registerWithWatcher` runs, which gives up on an unpublished item.
    m_published = true;
    m_watcher = std::make_unique<QDBusServiceWatcher>(watcherService(), m_bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    // A restarting tray passes through both branches: the empty owner clears availability, and the
    // new owner gets the item registered afresh.
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                if (newOwner.isEmpty())
                    setHostAvailable(false);
                else
                    registerWithWatcher();
            });
    // Hosts come and go behind a running watcher; it says so by signal.
    m_bus.connect(watcherService(), QString::fromLatin1(kWatcherPath), u"org.kde.StatusNotifierWatcher"_s,
                  u"StatusNotifierHostRegistered"_s, this, SLOT(refreshHostAvailable()));
    // `SLOT` matches by name at run time, so renaming the slot without changing these strings
    // still compiles but loses the updates.
    m_bus.connect(watcherService(), QString::fromLatin1(kWatcherPath), u"org.kde.StatusNotifierWatcher"_s,
                  u"StatusNotifierHostUnregistered"_s, this, SLOT(refreshHostAvailable()));
    // The subscriptions report only later changes, so a watcher already running is handled here,
    // after they are in place so that none is missed between.
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::registerWithWatcher()
{
    // The order of the tests matters: before `publish` the connection is a placeholder without an
    // interface to ask.
    if (!m_published || !m_bus.interface()->isServiceRegistered(watcherService())) {
        setHostAvailable(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService(), QString::fromLatin1(kWatcherPath),
                                                       u"org.kde.StatusNotifierWatcher"_s,
                                                       u"RegisterStatusNotifierItem"_s);
    call << m_serviceName;
    // Parented to the item, so destroying the item drops a reply still on its way.
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        if (watcher->isError())
            qCWarning(lcTray) << "the tray did not take the item:" << watcher->error().message();
        // Asked even after an error, because availability is the watcher's report of a host, not
        // its answer to this registration.
        refreshHostAvailable();
    });
}

void StatusNotifierItem::refreshHostAvailable()
{
    QDBusMessage get = QDBusMessage::createMethodCall(watcherService(), QString::fromLatin1(kWatcherPath),
                                                      u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.kde.StatusNotifierWatcher"_s << u"IsStatusNotifierHostRegistered"_s;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // `Get` wraps the value in a D-Bus variant, hence the two steps of unwrapping. The
        // emptiness test must precede `constFirst`; an error or an empty reply counts as no host.
        const bool registered = !watcher->isError() && !reply.arguments().isEmpty()
            && reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
        setHostAvailable(registered);
    });
}

void StatusNotifierItem::setHostAvailable(bool available)
{
    hv::setNotifying(m_hostAvailable, available, this, &StatusNotifierItem::hostAvailableChanged);
}

void StatusNotifierItem::setTitle(const QString &title)
{
    if (std::exchange(m_title, title) != title)
        Q_EMIT m_adaptor->NewTitle();
}

void StatusNotifierItem::setStatus(Status status)
{
    // The signal carries the status text, which the adaptor reads back from the item, so the
    // exchange has to store the new status first.
    if (std::exchange(m_status, status) != status)
        Q_EMIT m_adaptor->NewStatus(m_adaptor->status());
}

void StatusNotifierItem::setIconName(const QString &name)
{
    if (std::exchange(m_iconName, name) == name)
        return;
    Q_EMIT m_adaptor->NewIcon();
    Q_EMIT m_adaptor->NewAttentionIcon();
}

void StatusNotifierItem::setIconImages(QList<QImage> images)
{
    // Images are not compared, so each call signals, even with equal ones. The tooltip embeds the
    // same pixmaps and is announced too.
    m_iconImages = std::move(images);
    Q_EMIT m_adaptor->NewIcon();
    Q_EMIT m_adaptor->NewAttentionIcon();
    Q_EMIT m_adaptor->NewToolTip();
}

void StatusNotifierItem::setOverlayIconName(const QString &name)
{
    if (std::exchange(m_overlayIconName, name) != name)
        Q_EMIT m_adaptor->NewOverlayIcon();
}

void StatusNotifierItem::setToolTip(const QString &title, const QString &text)
{
    // Compared as a pair, so changing both texts sends one signal, after both are stored.
    if (m_toolTipTitle == title && m_toolTipText == text)
        return;
    m_toolTipTitle = title;
    m_toolTipText = text;
    Q_EMIT m_adaptor->NewToolTip();
}

} // namespace hv

#include "moc_StatusNotifierItem.cpp"
#include "moc_StatusNotifierItemAdaptor_p.cpp"
