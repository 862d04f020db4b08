/*
 * Keeps a list of maps for QML and brings it to each new target list in single-row steps,
 * announcing each step to the views. setRows() first removes the rows whose key is gone, then
 * walks the target from the top and sets each position right by an insert, a move or a change in
 * place. The key alone ties an old row to a new one, so each row of a target needs its own.
 */
#include "Features/PartySession/KeyedRowsModel.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace hv::partysession {

KeyedRowsModel::KeyedRowsModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent)
    , m_roles(std::move(roles))
{
    // Role numbers follow the position in m_roles: an added "key" becomes Qt::UserRole and the
    // given roles move up by one.
    if (!m_roles.contains("key")) {
        m_roles.prepend("key");
    }
}

int KeyedRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant KeyedRowsModel::data(const QModelIndex &index, int role) const
{
    // The reverse of roleNames(): Qt::UserRole + 2 is m_roles.at(2). Built-in roles such as
    // Qt::DisplayRole come out negative and give an empty value.
    const int roleIndex = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= m_rows.size() || roleIndex < 0 || roleIndex >= m_roles.size()) {
        return {};
    }
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roles.at(roleIndex)));
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i) {
        names.insert(Qt::UserRole + i, m_roles.at(i));
    }
    return names;
}

QVariantMap KeyedRowsModel::get(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : QVariantMap();
}

int KeyedRowsModel::indexOfKey(const QString &key) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (keyOf(m_rows.at(i)) == key) {
            return i;
        }
    }
    return -1;
}

QString KeyedRowsModel::keyOf(const QVariantMap &row)
{
    return row.value(u"key"_s).toString();
}

void KeyedRowsModel::setRows(const QList<QVariantMap> &target)
{
    const int before = static_cast<int>(m_rows.size());
    QSet<QString> wanted;
    for (const QVariantMap &row : target) {
        wanted.insert(keyOf(row));
    }
    // From the end, so that a removal does not shift the rows still to be checked.
    for (int i = static_cast<int>(m_rows.size()) - 1; i >= 0; --i) {
        if (!wanted.contains(keyOf(m_rows.at(i)))) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    // Rows A B C with the target C A D: B is already removed, C moves from 1 to 0, A then stands
    // right at 1, and D is inserted at 2.
    for (int i = 0; i < target.size(); ++i) {
        const QString key = keyOf(target.at(i));
        int at = -1;
        // The rows before `i` are already in place, so a match is at `i` or after it and a move
        // only goes towards the top.
        for (int j = i; j < m_rows.size(); ++j) {
            if (keyOf(m_rows.at(j)) == key) {
                at = j;
                break;
            }
        }
        if (at < 0) {
            beginInsertRows({}, i, i);
            m_rows.insert(i, target.at(i));
            endInsertRows();
            continue;
        }
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            m_rows.move(at, i);
            endMoveRows();
        }
        if (m_rows.at(i) != target.at(i)) {
            m_rows[i] = target.at(i);
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
    // Compared once at the end: swapping one row for another leaves the count unannounced.
    if (m_rows.size() != before) {
        Q_EMIT countChanged();
    }
}

} // namespace hv::partysession

#include "moc_KeyedRowsModel.cpp"
