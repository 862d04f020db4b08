#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace hv::home {

//! One display-ready row of a home list: a party, a person, a member, a participant or a labelled value.
struct HomeRow
{
    QString key; //!< identity in the list: a party or user id, or a label
    QString title;
    QString subtitle;
    QString avatarName; //!< the name the row's avatar is drawn from
    bool flag = false; //!< live, in the room or muted, by list

    bool operator==(const HomeRow &) const = default;
};

//! A list of home rows that applies a new list by key: rows that stay keep their delegates (moved, not
//! rebuilt), rows that go are removed and new ones inserted. Each row also carries its identifier: the list's
//! prefix and the row's position, which changes as rows move.
class HomeRowModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the home")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { KeyRole = Qt::UserRole + 1, TitleRole, SubtitleRole, AvatarNameRole, FlagRole, IdentifierRole };

    explicit HomeRowModel(QString identifierPrefix = {}, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<HomeRow> &rows() const { return m_rows; }
    //! The identifier of the row at `row`: the prefix and the position in decimal.
    QString identifier(int row) const;
    Q_INVOKABLE QString keyAt(int row) const;

    //! Applies `rows` by key; equal input changes nothing and emits nothing. Keys must be unique.
    void setRows(const QList<HomeRow> &rows);

Q_SIGNALS:
    void countChanged();

private:
    QString m_prefix;
    QList<HomeRow> m_rows;
};

} // namespace hv::home
