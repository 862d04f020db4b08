#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace hv::createhang {

//! A list of display rows for QML, each with a stable key. A new list is applied as keyed removes, moves,
//! inserts and changes, so delegates keep their state and the views animate people coming and going.
class KeyedListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row
    {
        QString key;
        QVariantList values; //!< one per role, in the order the roles were given

        bool operator==(const Row &) const = default;
    };

    explicit KeyedListModel(QList<QByteArray> roles, QObject *parent = nullptr);

    void setRows(QList<Row> rows);
    const QList<Row> &rows() const { return m_rows; }
    int count() const { return static_cast<int>(m_rows.size()); }
    //! The value of `role` in `row`; invalid when either is out of range.
    Q_INVOKABLE QVariant value(int row, const QString &role) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<QByteArray> m_roles;
    QList<Row> m_rows;
};

} // namespace hv::createhang
