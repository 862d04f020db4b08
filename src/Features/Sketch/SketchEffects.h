#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace hv::sketch {

//! What the turn timer shows with `secondsLeft` of a phase `total` seconds long: the ring's filled share, the
//! whole seconds rounded up, and whether the last ten seconds have come.
struct TimerFace
{
    double fraction = 0;
    QString text;
    bool urgent = false;
};
TimerFace timerFace(double secondsLeft, double total);

struct ConfettiPiece
{
    double angle = 0; //!< radians, −π...0: the upper half-directions
    double speed = 0;
    int colourIndex = 0; //!< into the avatar palette
    double size = 0; //!< points
};

constexpr std::size_t kConfettiPieces = 42;
constexpr double kConfettiSeconds = 1.6;

//! The one burst pattern of the process, made on first use.
const std::array<ConfettiPiece, kConfettiPieces> &confettiPieces();

struct ConfettiPlacement
{
    double x = 0; //!< the piece's top-left corner
    double y = 0;
    double rotation = 0; //!< radians
    double opacity = 0;
};
//! Where `piece` is `t` seconds into a burst on a `width` × `height` view; none before the start, after 1.6 s and
//! once the piece has fallen 20 points below the bottom.
std::optional<ConfettiPlacement> confettiPlacement(const ConfettiPiece &piece, double t, double width, double height);

} // namespace hv::sketch

namespace hv {

//! The turn timer's ring: a track, the share of the phase left from 12 o'clock clockwise, the seconds in the
//! middle; coral for the last ten seconds.
class SketchTimerRing : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double secondsLeft READ secondsLeft WRITE setSecondsLeft NOTIFY secondsLeftChanged FINAL)
    Q_PROPERTY(double total READ total WRITE setTotal NOTIFY totalChanged FINAL)
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY coloursChanged FINAL)
    Q_PROPERTY(QColor coral READ coral WRITE setCoral NOTIFY coloursChanged FINAL)
    //! The seconds in the middle and the urgency: they change only when the whole seconds or the last ten do.
    Q_PROPERTY(QString text READ text NOTIFY faceChanged FINAL)
    Q_PROPERTY(bool urgent READ urgent NOTIFY faceChanged FINAL)

public:
    explicit SketchTimerRing(QQuickItem *parent = nullptr);

    double secondsLeft() const { return m_secondsLeft; }
    void setSecondsLeft(double seconds);
    double total() const { return m_total; }
    void setTotal(double total);
    QColor accent() const { return m_accent; }
    void setAccent(QColor colour);
    QColor coral() const { return m_coral; }
    void setCoral(QColor colour);
    QString text() const { return m_text; }
    bool urgent() const { return m_urgent; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void secondsLeftChanged();
    void totalChanged();
    void coloursChanged();
    void faceChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void updateFace();
    //! How many lengths the arc can take on the ring as drawn: one a pixel of its length.
    double arcSteps() const;
    //! Asks for a repaint only when the arc drawn, or its colour, would change.
    void updateArc();

    double m_secondsLeft = 0;
    double m_total = 0;
    QColor m_accent;
    QColor m_coral;
    QString m_text = sketch::timerFace(0, 0).text;
    bool m_urgent = sketch::timerFace(0, 0).urgent;
    //! The share of the ring drawn, in whole steps of `arcSteps`, and its colour.
    double m_drawnArc = 0;
    bool m_drawnUrgent = false;
};

//! One confetti burst, drawn at `elapsed` seconds since it started; nothing before 0 or after 1.6 s.
class SketchConfettiBurst : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double elapsed READ elapsed WRITE setElapsed NOTIFY elapsedChanged FINAL)
    Q_PROPERTY(QList<QColor> colours READ colours WRITE setColours NOTIFY coloursChanged FINAL)

public:
    explicit SketchConfettiBurst(QQuickItem *parent = nullptr);

    double elapsed() const { return m_elapsed; }
    void setElapsed(double elapsed);
    QList<QColor> colours() const { return m_colours; }
    void setColours(const QList<QColor> &colours);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void elapsedChanged();
    void coloursChanged();

private:
    double m_elapsed = 0;
    QList<QColor> m_colours;
};

} // namespace hv
