/*
 * Serves rows to a view and turns the current list into a new one by key: rows that go are
 * removed, the rest are put in place one position at a time, then content is announced once for
 * the whole list. Each structural step sits between its begin and end call, so the view and m_rows
 * agree throughout. Identifiers are computed from the position when asked for, so a move has none
 * to update.
 */
#include "Features/Home/HomeRowModel.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace hv::home {

HomeRowModel::HomeRowModel(QString identifierPrefix, QObject *parent)
    : QAbstractListModel(parent)
    , m_prefix(std::move(identifierPrefix))
{ }

int HomeRowModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HomeRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const HomeRow &row = m_rows.at(index.row());
    switch (role) {
    case KeyRole:
        return row.key;
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case SubtitleRole:
        return row.subtitle;
    case AvatarNameRole:
        return row.avatarName;
    case FlagRole:
        return row.flag;
    case IdentifierRole:
        return identifier(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> HomeRowModel::roleNames() const
{
    return {{KeyRole, "key"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {AvatarNameRole, "avatarName"},
            {FlagRole, "flag"},
            {IdentifierRole, "identifier"}};
}

QString HomeRowModel::identifier(int row) const
{
    return m_prefix + QString::number(row);
}

QString HomeRowModel::keyAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).key : QString();
}

void HomeRowModel::setRows(const QList<HomeRow> &rows)
{
    if (rows == m_rows) {
        return;
    }
    const qsizetype oldCount = m_rows.size();
    QSet<QString> wanted;
    for (const HomeRow &row : rows) {
        wanted.insert(row.key);
    }
    // Removals first, from the end so earlier positions stay valid.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (!wanted.contains(m_rows.at(i).key)) {
            beginRemoveRows({}, int(i), int(i));
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    // Then walk the new order: keep, move up or insert at each position.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const HomeRow &row = rows.at(i);
        if (i < m_rows.size() && m_rows.at(i).key == row.key) {
            // Content is replaced without a signal here, as the dataChanged at the end covers
            // every row.
            m_rows[i] = row;
            continue;
        }
        qsizetype from = -1;
        // Positions before i are settled, so the search starts after it. From a, b, c to c, a: b
        // is removed, c is found at 1 and moved to 0, and a then matches at 1.
        for (qsizetype j = i + 1; j < m_rows.size(); ++j) {
            if (m_rows.at(j).key == row.key) {
                from = j;
                break;
            }
        }
        if (from >= 0) {
            // Moves only go up (i < from), so the destination is the final index; a move down
            // would need one more.
            beginMoveRows({}, int(from), int(from), {}, int(i));
            m_rows.move(from, i);
            endMoveRows();
            m_rows[i] = row;
        } else {
            beginInsertRows({}, int(i), int(i));
            m_rows.insert(i, row);
            endInsertRows();
        }
    }
    // Positions, and so identifiers, may have shifted anywhere; content may have changed in place.
    if (!m_rows.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
    }
    if (m_rows.size() != oldCount) {
        Q_EMIT countChanged();
    }
}

} // namespace hv::home

#include "moc_HomeRowModel.cpp"
