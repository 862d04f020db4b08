/*
 * Presents a tray item to the desktop's tray host over D-Bus. The host reads the properties and
 * calls the slots, and the signals tell it what to read again. Icons and tooltips travel as the
 * two structs, which the stream operators turn into D-Bus arguments and back.
 */
#pragma once

#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QString>

namespace hv {

// Wire types of the protocol: a pixmap is (width, height, ARGB32 bytes); a tooltip is
// (icon name, pixmaps, title, text).
struct SniPixmap
{
    int width = 0;
    int height = 0;
    // Four bytes a pixel in network byte order, so a 22 by 22 pixmap takes 1936 bytes.
    QByteArray data;
};
using SniPixmapList = QList<SniPixmap>;

struct SniToolTip
{
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString text;
};

// D-Bus structs are positional, so both directions of a type must walk the fields in the same
// order.
QDBusArgument &operator<<(QDBusArgument &argument, const SniPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, SniPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &toolTip);

class StatusNotifierItem;

// What the tray host reads and calls. Properties read the item afresh; changes go out as the protocol's
// New* signals (hosts re-read on them; the protocol has no PropertiesChanged).
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(hv::SniPixmapList IconPixmap READ iconPixmaps)
    Q_PROPERTY(QString OverlayIconName READ overlayIconName)
    Q_PROPERTY(hv::SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ iconName)
    Q_PROPERTY(hv::SniPixmapList AttentionIconPixmap READ iconPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(hv::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem *item);

    QString category() const;
    QString id() const;
    QString title() const;
    QString status() const;
    // Zero means that the item stands for no particular window.
    int windowId() const { return 0; }
    QString iconName() const;
    SniPixmapList iconPixmaps() const;
    QString overlayIconName() const;
    // Serves the overlay's pixmap property: an overlay is offered by name only.
    SniPixmapList noPixmaps() const { return {}; }
    QString empty() const { return {}; }
    SniToolTip toolTip() const;
    // False tells the host that a primary click should call Activate rather than open the menu.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const;

public Q_SLOTS:
    // Exported as D-Bus methods under these very names, so the capitals and parameter types belong
    // to the protocol.
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    // The attention properties use the ordinary icon's getters, so a new icon changes both.
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    StatusNotifierItem *m_item;
};

} // namespace hv

// Must stand outside the namespace and after the full types; QList of a declared type needs no
// line of its own.
Q_DECLARE_METATYPE(hv::SniPixmap)
Q_DECLARE_METATYPE(hv::SniToolTip)
