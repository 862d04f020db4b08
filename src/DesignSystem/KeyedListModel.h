#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace hv {

//! The one list model behind every list a view shows: display-ready rows, each with a stable key. A new list is
//! applied as keyed removes, moves, inserts and changes, so delegates keep their state (a tile's video, an
//! avatar's wiggle) and the views animate people coming and going; equal input emits nothing.
//!
//! The roles are "key" (the row's key) and the role names given, in that order. A list may also carry a
//! position identifier: a role whose value is a prefix and the row's position, for lists whose items are
//! told apart by place ("mac.home.live.0"); rows that move are told that their identifier changed.
class KeyedListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a view-model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row
    {
        QString key;
        QVariantList values; //!< one per role given, in the order the roles were given

        bool operator==(const Row &) const = default;
    };

    //! `roles`: the role names besides "key" ("key" among them is ignored: it is always there).
    explicit KeyedListModel(QList<QByteArray> roles, QObject *parent = nullptr);
    //! The same, with a position identifier role named `identifierRole` whose values are `identifierPrefix`
    //! and the row's position in decimal.
    KeyedListModel(QList<QByteArray> roles,
                   QByteArray identifierRole,
                   QString identifierPrefix,
                   QObject *parent = nullptr);

    //! Applies `rows` by key. A list in which a key repeats cannot be matched row to row: it replaces the
    //! list whole.
    void setRows(QList<Row> rows);
    //! The same from rows as maps of role name to value, the key under "key".
    void setRows(const QList<QVariantMap> &rows);
    const QList<Row> &rows() const { return m_rows; }
    int count() const { return static_cast<int>(m_rows.size()); }

    //! The value of `role` in `row`; invalid when either is out of range.
    Q_INVOKABLE QVariant value(int row, const QString &role) const;
    //! The row at `row` as a map of every role (an empty map outside the list).
    Q_INVOKABLE QVariantMap get(int row) const;
    //! The key of the row at `row`, or an empty string.
    Q_INVOKABLE QString keyAt(int row) const;
    //! The position of the row with `key`, or -1.
    Q_INVOKABLE int indexOfKey(const QString &key) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    static constexpr int kKeyRole = Qt::UserRole;
    int identifierRole() const;
    QVariant valueAt(int row, int column) const;
    void applyByKey(QList<Row> rows);

    QList<QByteArray> m_roles;
    QByteArray m_identifierRole;
    QString m_identifierPrefix;
    QList<Row> m_rows;
};

} // namespace hv
