#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantMap>
#include <qqmlintegration.h>

namespace hv::partysession {

//! A list of display-ready rows for QML, each a map of role name to value, identified by its "key" role.
//! A new list is applied as keyed removals, moves, inserts and changes, so delegates keep their state
//! (a tile's video, an avatar's wiggle) while the rows around them change.
class KeyedRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a view-model")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    //! `roles` are the role names; "key" is added when missing.
    explicit KeyedRowsModel(QList<QByteArray> roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    //! The row at `row` as a map (an empty map outside the list).
    Q_INVOKABLE QVariantMap get(int row) const;
    //! The position of the row with `key`, or -1.
    Q_INVOKABLE int indexOfKey(const QString &key) const;
    const QList<QVariantMap> &rows() const { return m_rows; }

    void setRows(const QList<QVariantMap> &rows);

Q_SIGNALS:
    void countChanged();

private:
    static QString keyOf(const QVariantMap &row);

    QList<QByteArray> m_roles;
    QList<QVariantMap> m_rows;
};

} // namespace hv::partysession
