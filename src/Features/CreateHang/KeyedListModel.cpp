/*
 * Turns a whole new list of rows into the row signals a view needs to follow the change. setRows
 * matches new rows to held ones by key: it drops the keys that are gone, then walks the new order,
 * moving, inserting or updating until both lists agree. Reads go from a role to a column, and the
 * column picks the value out of the row.
 */
#include "Features/CreateHang/KeyedListModel.h"

#include <QSet>

namespace hv::createhang {

namespace {

bool hasDuplicateKeys(const QList<KeyedListModel::Row> &rows)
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

} // namespace

KeyedListModel::KeyedListModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent)
    , m_roles(std::move(roles))
{ }

void KeyedListModel::setRows(QList<Row> rows)
{
    if (rows == m_rows) {
        return;
    }
    // Taken before any change, so countChanged goes out at most once per call, and not when rows
    // only move or are swapped one for one.
    const int before = count();
    // The same key twice cannot be matched row to row (the engine's people may repeat a person who is both a
    // friend and a suggestion); such a list is applied whole.
    if (hasDuplicateKeys(rows) || hasDuplicateKeys(m_rows)) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    } else {
        QSet<QString> wanted;
        for (const auto &row : rows) {
            wanted.insert(row.key);
        }
        // Runs from the end so that a removal does not shift the rows still to be checked.
        for (int i = count() - 1; i >= 0; --i) {
            if (!wanted.contains(m_rows[i].key)) {
                beginRemoveRows({}, i, i);
                m_rows.removeAt(i);
                endRemoveRows();
            }
        }
        // Rows before i already match the new list. With a, b, c held and c, a, d wanted, b is
        // gone by now; c moves from 1 to 0, a matches at 1, and d is inserted at 2.
        for (int i = 0; i < rows.size(); ++i) {
            if (i < count() && m_rows[i].key == rows[i].key) {
                if (m_rows[i].values != rows[i].values) {
                    m_rows[i].values = rows[i].values;
                    Q_EMIT dataChanged(index(i), index(i));
                }
                continue;
            }
            int from = -1;
            for (int j = i + 1; j < count(); ++j) {
                if (m_rows[j].key == rows[i].key) {
                    from = j;
                    break;
                }
            }
            if (from >= 0) {
                // The search began at i + 1, so the row moves up and i is a valid destination.
                beginMoveRows({}, from, from, {}, i);
                m_rows.move(from, i);
                endMoveRows();
                if (m_rows[i].values != rows[i].values) {
                    m_rows[i].values = rows[i].values;
                    Q_EMIT dataChanged(index(i), index(i));
                }
            } else {
                beginInsertRows({}, i, i);
                m_rows.insert(i, rows[i]);
                endInsertRows();
            }
        }
    }
    if (count() != before) {
        Q_EMIT countChanged();
    }
}

QVariant KeyedListModel::value(int row, const QString &role) const
{
    // An unknown role gives -1, which the check below turns into an invalid value.
    const int column = static_cast<int>(m_roles.indexOf(role.toUtf8()));
    if (row < 0 || row >= count() || column < 0) {
        return {};
    }
    return m_rows[row].values.value(column);
}

int KeyedListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant KeyedListModel::data(const QModelIndex &index, int role) const
{
    // Undoes the numbering of roleNames; built-in roles such as Qt::DisplayRole come out negative
    // and yield nothing.
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= count() || column < 0 || column >= m_roles.size()) {
        return {};
    }
    return m_rows[index.row()].values.value(column);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i) {
        names.insert(Qt::UserRole + i, m_roles[i]);
    }
    return names;
}

} // namespace hv::createhang

#include "moc_KeyedListModel.cpp"
