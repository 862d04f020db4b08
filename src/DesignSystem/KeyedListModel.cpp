/*
 * Holds rows of values under unique or repeating keys and turns each new list into model signals.
 * Both setRows overloads end in the one taking Row objects, which ignores an equal list, resets
 * the model when a key repeats and otherwise lets applyByKey edit the rows in place. Reading goes
 * through valueAt, which takes a column: -1 for the key, then the given roles, then the position
 * identifier if there is one. Role numbers are that column plus kKeyRole + 1.
 */
#include "DesignSystem/KeyedListModel.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

bool hasRepeatedKey(const QList<KeyedListModel::Row> &rows)
{
    QSet<QString> keys;
    for (const auto &row : rows) {
        if (keys.contains(row.key)) {
            return true;
        }
        keys.insert(row.key);
    }
    return false;
}

// The key has its own fixed role and is stored outside `values`, so a second "key" here would take
// up a column and appear twice in roleNames.
QList<QByteArray> withoutKeyRole(QList<QByteArray> roles)
{
    roles.removeAll("key");
    return roles;
}

} // namespace

KeyedListModel::KeyedListModel(QList<QByteArray> roles, QObject *parent)
    : KeyedListModel(std::move(roles), {}, {}, parent)
{ }

KeyedListModel::KeyedListModel(QList<QByteArray> roles,
                               QByteArray identifierRole,
                               QString identifierPrefix,
                               QObject *parent)
    : QAbstractListModel(parent)
    , m_roles(withoutKeyRole(std::move(roles)))
    , m_identifierRole(std::move(identifierRole))
    , m_identifierPrefix(std::move(identifierPrefix))
{ }

void KeyedListModel::setRows(const QList<QVariantMap> &rows)
{
    QList<Row> converted;
    converted.reserve(rows.size());
    for (const QVariantMap &map : rows) {
        Row row{map.value(u"key"_s).toString(), {}};
        row.values.reserve(m_roles.size());
        // Walking the model's roles, not the map, keeps the values in column order. A role missing
        // from the map gets an invalid QVariant, and map entries that are not roles are dropped.
        for (const QByteArray &role : std::as_const(m_roles)) {
            row.values.append(map.value(QString::fromUtf8(role)));
        }
        converted.append(std::move(row));
    }
    setRows(std::move(converted));
}

void KeyedListModel::setRows(QList<Row> rows)
{
    if (rows == m_rows) {
        return;
    }
    // Taken before either path changes the rows; countChanged follows only once the model is
    // consistent again.
    const int before = count();
    // The old rows are checked too, because matching needs unique keys on both sides. The update
    // after a list with repeats is therefore also a reset.
    if (hasRepeatedKey(rows) || hasRepeatedKey(m_rows)) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    } else {
        applyByKey(std::move(rows));
    }
    if (count() != before) {
        Q_EMIT countChanged();
    }
}

// Edits the rows step by step, each inside its begin and end call. From A B C to C A D: B is
// removed, leaving A C; C moves up from 1 to 0; A stays; D is inserted at 2. If there is an
// identifier role, C (2 to 0) and A (0 to 1) are then told that it changed, while D is new and
// needs no such signal.
void KeyedListModel::applyByKey(QList<Row> rows)
{
    // Where each key stood, so that rows whose position changed hear that their identifier did too.
    QHash<QString, int> positionBefore;
    if (!m_identifierRole.isEmpty()) {
        for (int i = 0; i < count(); ++i) {
            positionBefore.insert(m_rows[i].key, i);
        }
    }

    QSet<QString> wanted;
    for (const auto &row : rows) {
        wanted.insert(row.key);
    }
    // Removals first, from the end so that earlier positions stay valid.
    for (int i = count() - 1; i >= 0; --i) {
        if (!wanted.contains(m_rows[i].key)) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    // Then the new order, position by position: keep, move up or insert.
    for (int i = 0; i < rows.size(); ++i) {
        int at = -1;
        // Positions before i already match the new list, so the search starts at i. A key not
        // found from there on is new.
        for (int j = i; j < count(); ++j) {
            if (m_rows[j].key == rows[i].key) {
                at = j;
                break;
            }
        }
        if (at < 0) {
            beginInsertRows({}, i, i);
            m_rows.insert(i, std::move(rows[i]));
            endInsertRows();
            continue;
        }
        if (at != i) {
            // Rows only ever move up (i < at), so the destination given to Qt is also the final
            // position. Moving down would need a destination one higher.
            beginMoveRows({}, at, at, {}, i);
            m_rows.move(at, i);
            endMoveRows();
        }
        if (m_rows[i].values != rows[i].values) {
            m_rows[i].values = std::move(rows[i].values);
            Q_EMIT dataChanged(index(i), index(i));
        }
    }

    // Identifiers are computed from the position and not stored, so this waits until all rows are
    // in their final places.
    if (!m_identifierRole.isEmpty()) {
        const QList<int> identifier{identifierRole()};
        for (int i = 0; i < count(); ++i) {
            const auto was = positionBefore.constFind(m_rows[i].key);
            if (was != positionBefore.cend() && *was != i) {
                Q_EMIT dataChanged(index(i), index(i), identifier);
            }
        }
    }
}

// With two given roles, the key is kKeyRole, the roles are +1 and +2, and the identifier is +3.
int KeyedListModel::identifierRole() const
{
    return m_identifierRole.isEmpty() ? -1 : kKeyRole + 1 + static_cast<int>(m_roles.size());
}

QVariant KeyedListModel::valueAt(int row, int column) const
{
    if (row < 0 || row >= count()) {
        return {};
    }
    if (column < 0) {
        return m_rows[row].key;
    }
    if (column < m_roles.size()) {
        return m_rows[row].values.value(column);
    }
    if (column == m_roles.size() && !m_identifierRole.isEmpty()) {
        return QString(m_identifierPrefix + QString::number(row));
    }
    return {};
}

// "key" and the identifier are looked up first, as neither is found among the stored values.
QVariant KeyedListModel::value(int row, const QString &role) const
{
    const QByteArray name = role.toUtf8();
    if (name == "key") {
        return valueAt(row, -1);
    }
    if (!m_identifierRole.isEmpty() && name == m_identifierRole) {
        return valueAt(row, static_cast<int>(m_roles.size()));
    }
    const int column = static_cast<int>(m_roles.indexOf(name));
    return column < 0 ? QVariant() : valueAt(row, column);
}

QVariantMap KeyedListModel::get(int row) const
{
    if (row < 0 || row >= count()) {
        return {};
    }
    QVariantMap map;
    const auto names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        // The same conversion from role to column as in data(), so the key role gives -1.
        map.insert(QString::fromUtf8(it.value()), valueAt(row, it.key() - kKeyRole - 1));
    }
    return map;
}

QString KeyedListModel::keyAt(int row) const
{
    return row >= 0 && row < count() ? m_rows[row].key : QString();
}

int KeyedListModel::indexOfKey(const QString &key) const
{
    // A linear scan; when a key repeats, the first row with it is returned.
    for (int i = 0; i < count(); ++i) {
        if (m_rows[i].key == key) {
            return i;
        }
    }
    return -1;
}

int KeyedListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: the rows have no children, so a valid parent has none to report.
    return parent.isValid() ? 0 : count();
}

QVariant KeyedListModel::data(const QModelIndex &index, int role) const
{
    // The last valid role, one higher when there is an identifier. Built-in roles such as
    // Qt::DisplayRole lie below kKeyRole and give an invalid value.
    const int last = kKeyRole + static_cast<int>(m_roles.size()) + (m_identifierRole.isEmpty() ? 0 : 1);
    if (!index.isValid() || role < kKeyRole || role > last) {
        return {};
    }
    return valueAt(index.row(), role - kKeyRole - 1);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const
{
    QHash<int, QByteArray> names{{kKeyRole, "key"}};
    for (int i = 0; i < m_roles.size(); ++i) {
        names.insert(kKeyRole + 1 + i, m_roles[i]);
    }
    if (!m_identifierRole.isEmpty()) {
        names.insert(identifierRole(), m_identifierRole);
    }
    return names;
}

} // namespace hv

#include "moc_KeyedListModel.cpp"
