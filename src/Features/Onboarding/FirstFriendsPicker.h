#pragma once

#include "CoreModels/ContactRecords.h"
#include "CoreModels/Identifier.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QtQmlIntegration>

#include <memory>

namespace hv {
class ContactsSyncEngine;
}

namespace hv::onboarding {

//! "Plan your first hang": the people of the contacts engine in two sections (friends, then people the user
//! may know, in the engine's order) and up to nine picks, kept by id across syncs.
class FirstFriendsPicker : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the root view")
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY contentChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString continueTitle READ continueTitle NOTIFY selectionChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY contentChanged)
    Q_PROPERTY(bool nobodyFound READ nobodyFound NOTIFY contentChanged)

public:
    enum class Content { Loading, Failed, People };
    Q_ENUM(Content)
    enum Role { UserIdRole = Qt::UserRole + 1, PrimaryNameRole, SecondaryNameRole, SelectedRole, SectionRole };

    static constexpr int kMaximumPicks = 9;

    explicit FirstFriendsPicker(std::shared_ptr<ContactsSyncEngine> contacts, QObject *parent = nullptr);
    ~FirstFriendsPicker() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Content content() const;
    QString failureText() const;
    int selectedCount() const { return int(m_selected.size()); }
    const QSet<UserID> &selected() const { return m_selected; }
    QString continueTitle() const;
    bool canContinue() const;
    //! Synced, and nobody to list: the page says so rather than stay empty below its heading.
    bool nobodyFound() const { return content() == Content::People && m_people.isEmpty(); }

    //! The account name under the address-book name, when the two differ other than in letter case.
    static QString secondLine(const ContactMatchDTO &person);

    //! The picker came into view: follow the address book and sync in full.
    Q_INVOKABLE void load();
    //! "Try again".
    Q_INVOKABLE void retry();
    //! A tap on row `row`: unpicks a picked person, picks another while fewer than nine are picked.
    Q_INVOKABLE void toggle(int row);
    //! The picks as user id strings, for the root view.
    Q_INVOKABLE QStringList selectedIds() const;

Q_SIGNALS:
    void contentChanged();
    void selectionChanged();
    //! Every change of the picks: `firm` when someone was added.
    void selectionFeedback(bool firm);

private:
    void rebuild();

    std::shared_ptr<ContactsSyncEngine> m_contacts;
    QList<ContactMatchDTO> m_people;
    qsizetype m_friendCount = 0;
    QSet<UserID> m_selected;
};

} // namespace hv::onboarding
