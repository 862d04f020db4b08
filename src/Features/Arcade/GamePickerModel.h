#pragma once

#include "Features/Arcade/GameKinds.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <qqmlintegration.h>

#include <functional>

namespace hv {

//! The game picker's rules: six cards in a fixed order, the one highlighted, which games the call is too small
//! for, and whether Start may go. The picker never closes itself; its host decides what a start does.
class GamePickerModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged FINAL)
    Q_PROPERTY(int playerCount READ playerCount WRITE setPlayerCount NOTIFY playerCountChanged FINAL)
    Q_PROPERTY(QString selected READ selected NOTIFY selectedChanged FINAL)
    Q_PROPERTY(QString startTitle READ startTitle NOTIFY selectedChanged FINAL)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY cardsChanged FINAL)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged FINAL)

public:
    using StartAction = std::function<void(PartyGameKind)>;

    explicit GamePickerModel(StartAction onStart, QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    int playerCount() const { return m_playerCount; }
    void setPlayerCount(int count);
    //! Which games the host can start (every one unless told); Start stays off for the others.
    void setPlayable(std::function<bool(PartyGameKind)> playable);
    QString selected() const;
    PartyGameKind selectedKind() const { return m_selected; }
    QString startTitle() const;
    bool startEnabled() const;

    //! One map per game, in order: kind, title, symbol, tint, artUrl, needsMorePeople, hint, selected,
    //! accessibleName and identifier.
    QVariantList cards() const;

    //! Highlights a card; a game the call is too small for can be highlighted too.
    Q_INVOKABLE void select(const QString &kind);
    //! Hands the highlighted game to the host, when Start is enabled.
    Q_INVOKABLE void start();

    //! The picker's columns in an area of `width` × `height`: the fewest of 2, 3 and 6 (full rows) that show every
    //! card (1.45 wide to 1 high, 12 apart, at least 120 wide) without scrolling; where none does, the most that
    //! keep a card 120 wide, and the grid scrolls.
    Q_INVOKABLE static int gridColumns(double width, double height);

    //! "Needs 3+ people" for a game the call is too small for; empty otherwise.
    static QString hint(PartyGameKind kind, int playerCount);

Q_SIGNALS:
    void busyChanged();
    void playerCountChanged();
    void selectedChanged();
    void cardsChanged();

private:
    StartAction m_onStart;
    bool m_busy = false;
    int m_playerCount = 0;
    std::function<bool(PartyGameKind)> m_playable;
    PartyGameKind m_selected = PartyGameKind::Sketch;
};

} // namespace hv
