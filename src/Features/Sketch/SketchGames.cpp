/*
 * Combines two independent game stores into one name that QML can bind to. Each store runs its own
 * observing task, and a gameChanged signal from either recomputes running() and hands the result
 * to m_running and runningChanged.
 */
#include "Features/Sketch/SketchGames.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"

namespace hv {

using namespace Qt::StringLiterals;

SketchGames::SketchGames(PartyID party,
                         UserID viewer,
                         DrawingSignaling &drawingSignaling,
                         GameSignaling &gameSignaling,
                         Clock &clock,
                         DrawingGameStore::CalibratedOffset calibratedOffset,
                         QObject *parent)
    : QObject(parent)
    , m_drawing(party, viewer, drawingSignaling, clock, std::move(calibratedOffset))
    , m_imposter(party, viewer, gameSignaling)
    , m_drawingPanel(m_drawing, clock)
    , m_imposterPanel(m_imposter, clock)
{
    auto follow = [this] {
        hv::setNotifying(m_running, running(), this, &SketchGames::runningChanged);
    };
    // Both signals are connected before observing starts, so no change made by the tasks can go
    // unnoticed.
    connect(&m_drawing, &DrawingGameStore::gameChanged, this, follow);
    connect(&m_imposter, &GameStore::gameChanged, this, follow);
    m_observingDrawing.start([store = &m_drawing](std::stop_token token) {
        return store->observe(std::move(token));
    });
    m_observingImposter.start([store = &m_imposter](std::stop_token token) {
        return store->observe(std::move(token));
    });
}

SketchGames::~SketchGames()
{
    // The tasks hold bare pointers to the stores, so they are cancelled while both stores still
    // exist.
    m_observingDrawing.cancel();
    m_observingImposter.cancel();
}

QString SketchGames::running() const
{
    // A party runs one game at a time.
    if (m_drawing.hasGame()) {
        return u"sketch"_s;
    }
    if (m_imposter.hasGame()) {
        return u"imposter"_s;
    }
    return QString();
}

bool SketchGames::start(const QString &kind)
{
    if (kind == "sketch"_L1) {
        // The start is detached, so true means that the name was recognised, not that the game has
        // begun.
        detach(m_drawing.start());
        return true;
    }
    if (kind == "imposter"_L1) {
        detach(m_imposter.start());
        return true;
    }
    return false;
}

} // namespace hv

#include "moc_SketchGames.cpp"
