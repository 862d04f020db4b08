#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace hv {

//! How the user's own actions on parties stand, as the views and the call layer follow them: a session opening (a
//! join or a create), a leave under way, the sentence of the last action that failed, and the HTTP statuses of the
//! last join and of the end of a guest session. The parties store writes it (the failure also the rings the user
//! starts); each tells its own change. Main thread only.
class PartyActionState final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool startingSession READ isStartingSession NOTIFY startingSessionChanged)
    Q_PROPERTY(bool leaving READ isLeaving NOTIFY leavingChanged)
    Q_PROPERTY(QString actionError READ actionErrorText NOTIFY actionErrorChanged)

public:
    explicit PartyActionState(QObject *parent = nullptr);

    //! A join or a create runs; no other may start meanwhile.
    bool isStartingSession() const { return m_isStartingSession; }
    bool isLeaving() const { return m_isLeaving; }
    //! The sentence of the last action that failed, until another starts or succeeds.
    const std::optional<QString> &actionError() const { return m_actionError; }
    QString actionErrorText() const { return m_actionError.value_or(QString()); }
    void setActionError(std::optional<QString> text);
    //! The HTTP status the last join failed with.
    std::optional<int> lastJoinStatus() const { return m_statuses.lastJoin; }
    //! The HTTP status that ended the guest session.
    std::optional<int> terminalSessionStatus() const { return m_statuses.terminalSession; }

Q_SIGNALS:
    void startingSessionChanged();
    void leavingChanged();
    void actionErrorChanged();
    void lastJoinStatusChanged();
    void terminalSessionStatusChanged();

private:
    friend class PartiesStore;

    void setStartingSession(bool starting);
    void setLeaving(bool leaving);
    void setLastJoinStatus(std::optional<int> status);
    void setTerminalSessionStatus(std::optional<int> status);

    bool m_isStartingSession = false;
    bool m_isLeaving = false;
    std::optional<QString> m_actionError;
    struct Statuses
    {
        std::optional<int> lastJoin;
        std::optional<int> terminalSession;
    } m_statuses;
};

} // namespace hv
