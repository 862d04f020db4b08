#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/Identifier.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Features/Sketch/DrawingPanelModel.h"
#include "Features/Sketch/GameStore.h"
#include "Features/Sketch/ImposterPanelModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace hv {

//! Sketch and Imposter for one party's in-call screen: both stores, following their feeds for as long as this
//! lives, and the presenters of their panels. The game surface starts a game by its picker name and shows the
//! panel of whichever of the two is running.
class SketchGames : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen for its party")
    Q_PROPERTY(hv::DrawingGameStore *drawing READ drawing CONSTANT FINAL)
    Q_PROPERTY(hv::GameStore *imposter READ imposter CONSTANT FINAL)
    Q_PROPERTY(hv::DrawingPanelModel *drawingPanel READ drawingPanel CONSTANT FINAL)
    Q_PROPERTY(hv::ImposterPanelModel *imposterPanel READ imposterPanel CONSTANT FINAL)
    //! "sketch" or "imposter" while that game runs in the party, else empty.
    Q_PROPERTY(QString running READ running NOTIFY runningChanged FINAL)

public:
    SketchGames(PartyID party,
                UserID viewer,
                DrawingSignaling &drawingSignaling,
                GameSignaling &gameSignaling,
                Clock &clock,
                DrawingGameStore::CalibratedOffset calibratedOffset = {},
                QObject *parent = nullptr);
    ~SketchGames() override;

    DrawingGameStore *drawing() { return &m_drawing; }
    GameStore *imposter() { return &m_imposter; }
    DrawingPanelModel *drawingPanel() { return &m_drawingPanel; }
    ImposterPanelModel *imposterPanel() { return &m_imposterPanel; }
    QString running() const;

    //! Starts "sketch" or "imposter"; false for any other name.
    Q_INVOKABLE bool start(const QString &kind);

Q_SIGNALS:
    void runningChanged();

private:
    DrawingGameStore m_drawing;
    GameStore m_imposter;
    DrawingPanelModel m_drawingPanel;
    ImposterPanelModel m_imposterPanel;
    QString m_running;
    TaskHandle m_observingDrawing;
    TaskHandle m_observingImposter;
};

} // namespace hv
