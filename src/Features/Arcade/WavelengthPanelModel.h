#pragma once

#include "CoreModels/ArcadeRecords.h"
#include "DesignSystem/KeyedListModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <qqmlintegration.h>

#include <optional>

namespace hv {

class ArcadeStore;

//! The lines above the dial: the turn and its timer, and the psychic's clue card.
struct WavelengthHeader
{
    Q_GADGET
    QML_VALUE_TYPE(wavelengthHeader)

    Q_PROPERTY(QString turnText MEMBER turnText)
    Q_PROPERTY(bool timerVisible MEMBER timerVisible)
    //! The psychic's name in sentences ("Someone" when not among the players) and on the avatar ("?").
    Q_PROPERTY(QString psychicName MEMBER psychicName)
    Q_PROPERTY(QString psychicAvatarName MEMBER psychicAvatarName)
    //! What the others read while the psychic writes: "Bea is dreaming up a clue…".
    Q_PROPERTY(QString waitingTitle MEMBER waitingTitle)
    Q_PROPERTY(QString clueCardTitle MEMBER clueCardTitle)
    Q_PROPERTY(QString clueText MEMBER clueText)

public:
    QString turnText;
    bool timerVisible = false;
    QString psychicName;
    QString psychicAvatarName;
    QString waitingTitle;
    QString clueCardTitle;
    QString clueText;

    bool operator==(const WavelengthHeader &) const = default;
};

//! The dial and its lock: the ends, the target when the viewer may see it, whether the viewer's own needle shows
//! and turns, and the lock's label and state.
struct WavelengthDial
{
    Q_GADGET
    QML_VALUE_TYPE(wavelengthDial)

    Q_PROPERTY(QString left MEMBER left)
    Q_PROPERTY(QString right MEMBER right)
    Q_PROPERTY(bool hasTarget MEMBER hasTarget)
    Q_PROPERTY(int target MEMBER target)
    //! The viewer's own needle: only a guesser's, while guessing.
    Q_PROPERTY(bool showsLocalValue MEMBER showsLocalValue)
    Q_PROPERTY(bool interactive MEMBER interactive)
    Q_PROPERTY(QString lockLabel MEMBER lockLabel)
    Q_PROPERTY(bool lockEnabled MEMBER lockEnabled)
    Q_PROPERTY(QString lockStatusLabel MEMBER lockStatusLabel)
    //! The value a screen reader reads for the dial: the viewer's own needle while guessing, else the target where
    //! the viewer may see it; none for a watcher before the reveal.
    Q_PROPERTY(bool hasShownValue MEMBER hasShownValue)
    Q_PROPERTY(int shownValue MEMBER shownValue)
    //! What the dial shows in words, numbers included: "Target at 72", and at the reveal every guess.
    Q_PROPERTY(QString description MEMBER description)
    //! What the dial item draws of the needles list, row by row: {value, color, label}.
    Q_PROPERTY(QVariantList needles MEMBER needles)

public:
    QString left;
    QString right;
    bool hasTarget = false;
    int target = 0;
    bool showsLocalValue = false;
    bool interactive = false;
    QString lockLabel;
    bool lockEnabled = false;
    QString lockStatusLabel;
    bool hasShownValue = false;
    int shownValue = 0;
    QString description;
    QVariantList needles;

    bool operator==(const WavelengthDial &) const = default;
};

//! The rules of the Wavelength panel over the party's arcade store: what each phase shows to the psychic, the
//! guessers and the watchers, and the viewer's own dial and clue draft. The draft and the dial belong to one
//! turn: a new turn starts them afresh (50, empty). Only the lock sends the dial, rounded; dragging sends nothing.
class WavelengthPanelModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged FINAL)
    Q_PROPERTY(Role role READ role NOTIFY roleChanged FINAL)
    Q_PROPERTY(hv::WavelengthHeader header READ header NOTIFY headerChanged FINAL)
    Q_PROPERTY(hv::WavelengthDial dial READ dial NOTIFY dialChanged FINAL)
    Q_PROPERTY(double dialValue READ dialValue WRITE setDialValue NOTIFY dialValueChanged FINAL)
    Q_PROPERTY(QString clueDraft READ clueDraft WRITE setClueDraft NOTIFY clueDraftChanged FINAL)
    Q_PROPERTY(bool sendClueEnabled READ sendClueEnabled NOTIFY clueDraftChanged FINAL)
    //! The psychic's view of the others: key (the user), name, done, per player but the psychic, in the server's
    //! order.
    Q_PROPERTY(hv::KeyedListModel *readyDots READ readyDots CONSTANT FINAL)
    //! Per result, in the payload's order: key (the user), value, colour (the player's avatar colour), label (the
    //! name's first character).
    Q_PROPERTY(hv::KeyedListModel *needles READ needles CONSTANT FINAL)
    //! By gain, highest first, then the psychic's row: key (the user), avatarName, name, points, scored.
    Q_PROPERTY(hv::KeyedListModel *results READ results CONSTANT FINAL)

public:
    static constexpr int kClueLimit = 40;

    //! None without a Wavelength game.
    enum class Phase { None, Clue, Guessing, Reveal, Podium };
    Q_ENUM(Phase)
    enum class Role { Watcher, Guesser, Psychic };
    Q_ENUM(Role)

    explicit WavelengthPanelModel(ArcadeStore &store, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    Role role() const { return m_role; }
    const WavelengthHeader &header() const { return m_header; }
    const WavelengthDial &dial() const { return m_dial; }
    double dialValue() const { return m_dialValue; }
    //! Stores a value the dial reported; nothing is sent.
    void setDialValue(double value);
    //! The dial rounded half away from zero: what the lock sends.
    qint64 roundedDial() const;
    //! Turns the viewer's dial by whole steps from its rounded value, within 0 to 100 (the arrow keys, a screen
    //! reader's increase and decrease); nothing while the dial does not turn.
    Q_INVOKABLE void stepDial(int steps);
    QString clueDraft() const { return m_clueDraft; }
    //! Keeps at most 40 user-perceived characters.
    void setClueDraft(const QString &text);
    bool sendClueEnabled() const;
    KeyedListModel *readyDots() const { return m_readyDots; }
    KeyedListModel *needles() const { return m_needles; }
    KeyedListModel *results() const { return m_results; }

    //! "+4" for a gain of one or more, "0" otherwise.
    static QString pointsText(qint64 gained);

    Q_INVOKABLE void lock();
    Q_INVOKABLE void sendClue();

Q_SIGNALS:
    void phaseChanged();
    void roleChanged();
    void headerChanged();
    void dialChanged();
    void dialValueChanged();
    void clueDraftChanged();
    //! The clue field should give up the keyboard.
    void clueFieldUnfocused();

private:
    const WavelengthGameDTO *payload() const;
    void follow();
    //! Works out every part and list again from the store and the viewer's dial; each notifies on its own.
    void rebuild();
    WavelengthHeader makeHeader() const;
    WavelengthDial makeDial(const QList<QVariantMap> &dots, const QList<QVariantMap> &needles) const;
    QList<QVariantMap> readyDotRows() const;
    QList<QVariantMap> needleRows() const;
    QList<QVariantMap> resultRows() const;
    QString nameOf(const UserID &id, const QString &fallback) const;

    QPointer<ArcadeStore> m_store;
    double m_dialValue = 50;
    QString m_clueDraft;
    QString m_sceneKey;
    bool m_wasGuessing = false;
    Phase m_phase = Phase::None;
    Role m_role = Role::Watcher;
    WavelengthHeader m_header;
    WavelengthDial m_dial;
    KeyedListModel *m_readyDots;
    KeyedListModel *m_needles;
    KeyedListModel *m_results;
};

} // namespace hv
