/*
 * Serves a flat list of commands to tray hosts over D-Bus: the adaptor answers the protocol's
 * calls from its parent menu's item list, and the stream operators give its structures their wire
 * form. Ids are positions in that list counted from 1, with 0 for the root. When setItems() brings
 * a real change, it raises the revision and signals the host, which can then fetch the new layout.
 * A click comes back through Event() and runs the item's action later, from the event loop. Both
 * classes use the items and the revision without a lock, so they have to stay on one thread.
 */
#include "Platform/DBusMenu.h"

#include "Platform/DBusMenuAdaptor_p.h"

#include <QDBusError>
#include <QDBusMetaType>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace hv {

Q_LOGGING_CATEGORY(lcTrayMenu, "hv.tray.menu")

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayout &layout)
{
    argument.beginStructure();
    argument << layout.id << layout.properties;
    // A D-Bus signature cannot contain itself, so the children go out as an array of variants,
    // each wrapping a full node: (ia{sv}av). The recursion happens when a variant's node is
    // streamed through this same operator.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout &child : layout.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayout &layout)
{
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    argument.beginArray();
    layout.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // A structure inside a variant arrives still packed as a QDBusArgument; streaming that
        // into a node calls this operator again for the next level.
        const auto nested = child.variant().value<QDBusArgument>();
        DBusMenuLayout node;
        nested >> node;
        layout.children.append(node);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

DBusMenuAdaptor::DBusMenuAdaptor(DBusMenu *menu)
    : QDBusAbstractAdaptor(menu)
    , m_menu(menu)
{ }

QString DBusMenuAdaptor::textDirection() const
{
    // The app is not translated into a right-to-left language.
    return u"ltr"_s;
}

// Builds the properties of one id from the current list: id 1 reads index 0, and an id beyond the
// list gives an empty map. A separator carries nothing but its type. An empty `names` means every
// property, and a name the item does not have is left out of the answer.
QVariantMap DBusMenuAdaptor::properties(int id, const QStringList &names) const
{
    QVariantMap all;
    if (id == 0) {
        all.insert(u"children-display"_s, u"submenu"_s);
    } else if (id > 0 && id <= m_menu->m_items.size()) {
        const DBusMenu::Item &item = m_menu->m_items.at(id - 1);
        if (item.separator) {
            all.insert(u"type"_s, u"separator"_s);
        } else {
            all.insert(u"label"_s, item.label);
            all.insert(u"enabled"_s, item.enabled);
        }
    }
    if (names.isEmpty())
        return all;
    QVariantMap chosen;
    for (const QString &name : names) {
        if (all.contains(name))
            chosen.insert(name, all.value(name));
    }
    return chosen;
}

uint DBusMenuAdaptor::GetLayout(int parentId,
                                int recursionDepth,
                                const QStringList &propertyNames,
                                DBusMenuLayout &layout)
{
    layout = DBusMenuLayout{parentId, properties(parentId, propertyNames), {}};
    // Depth 0 asks for the node alone; any other value, -1 for unlimited included, gives the root
    // all its items, as there is no deeper level to cut off. An item as parent is answered without
    // children.
    if (parentId == 0 && recursionDepth != 0) {
        for (int id = 1; id <= m_menu->m_items.size(); ++id)
            layout.children.append(DBusMenuLayout{id, properties(id, propertyNames), {}});
    }
    return m_menu->m_revision;
}

// Ids outside 0 to the item count are skipped, so the answer can be shorter than `ids`.
QList<DBusMenuItemProperties> DBusMenuAdaptor::GetGroupProperties(const QList<int> &ids,
                                                                  const QStringList &propertyNames)
{
    DBusMenuItemPropertiesList answer;
    for (int id : ids) {
        if (id >= 0 && id <= m_menu->m_items.size())
            answer.append({id, properties(id, propertyNames)});
    }
    return answer;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString &name)
{
    return QDBusVariant(properties(id, {}).value(name));
}

// Acts on "clicked" alone; other event names are ignored. The items may change before the timer
// fires, which is why activate() checks the id against the list again.
void DBusMenuAdaptor::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    if (eventId == u"clicked"_s) {
        // Not inside the D-Bus dispatch: the action may open windows or quit.
        QTimer::singleShot(0, m_menu, [menu = QPointer<DBusMenu>(m_menu), id] {
            if (menu)
                menu->activate(id);
        });
    }
}

// Passes on the events whose id exists and returns the other ids as errors: with two items, ids 0
// to 2 reach Event() and a 5 is returned.
QList<int> DBusMenuAdaptor::EventGroup(const QList<DBusMenuEvent> &events)
{
    QList<int> unknown;
    for (const DBusMenuEvent &event : events) {
        if (event.id < 0 || event.id > m_menu->m_items.size())
            unknown.append(event.id);
        else
            Event(event.id, event.eventId, event.data, event.timestamp);
    }
    return unknown;
}

// The callback may call setItems(), which raises the revision only on a real change. Comparing the
// revision before and after therefore tells the host whether it has to read the layout again.
bool DBusMenuAdaptor::AboutToShow(int)
{
    const unsigned before = m_menu->m_revision;
    if (m_menu->aboutToShow)
        m_menu->aboutToShow();
    return m_menu->m_revision != before;
}

// One refresh serves the whole group, since the items share one list. With three items, ids 0, 2
// and 7 put 7 into `idErrors`, and 0 and 2 are returned only if the refresh changed something.
QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    QList<int> known;
    for (int id : ids) {
        (id >= 0 && id <= m_menu->m_items.size() ? known : idErrors).append(id);
    }
    return AboutToShow(0) ? known : QList<int>();
}

DBusMenu::DBusMenu(QObject *parent)
    : QObject(parent)
{
    // QtDBus finds the slots' signatures through these registrations, so they have to be made
    // before publish() exports the object.
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    m_adaptor = new DBusMenuAdaptor(this);
}

DBusMenu::~DBusMenu()
{
    if (m_published)
        m_bus.unregisterObject(QString::fromLatin1(kPath));
}

// Gives false when already published, when `bus` is not connected or when the path cannot be
// registered. The connection is kept only on success, so the destructor unregisters from the bus
// that really holds the object.
bool DBusMenu::publish(QDBusConnection bus)
{
    if (m_published || !bus.isConnected())
        return false;
    if (!bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcTrayMenu) << "could not export the tray menu:" << bus.lastError().message();
        return false;
    }
    m_bus = bus;
    m_published = true;
    return true;
}

void DBusMenu::setItems(QList<Item> items)
{
    const auto same = [](const Item &a, const Item &b) {
        return a.label == b.label && a.enabled == b.enabled && a.separator == b.separator;
    };
    // The sizes are compared first because std::equal() takes its length from `items` alone and
    // would read past the end of a shorter `m_items`. Actions cannot be compared and do not count
    // as a change.
    const bool changed =
        items.size() != m_items.size() || !std::equal(items.begin(), items.end(), m_items.begin(), same);
    // Stored even when nothing visible changed, so that the new actions replace the old ones
    // without the host being told.
    m_items = std::move(items);
    if (changed) {
        ++m_revision;
        // Parent 0 is the root, which makes the whole menu out of date.
        Q_EMIT m_adaptor->LayoutUpdated(m_revision, 0);
    }
}

void DBusMenu::activate(int id)
{
    if (id < 1 || id > m_items.size())
        return;
    const Item &item = m_items.at(id - 1);
    if (item.enabled && !item.separator && item.action) {
        auto action = item.action; // the action may replace the items
        action();
    }
}

} // namespace hv

#include "moc_DBusMenu.cpp"
#include "moc_DBusMenuAdaptor_p.cpp"
