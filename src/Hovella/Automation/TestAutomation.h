#pragma once

#include "Hovella/Automation/FirstVideoFrames.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

class QLocalServer;
class QLocalSocket;
class QQuickItem;
class QQuickWindow;

namespace hv {

//! Lets an end-to-end test see the running app as a user would: where an item of any window is (by its objectName) and
//! whether it shows or has the keyboard focus, a property or the accessible name, and what the window shows of the
//! item, saved as a picture, and how many frames the windows have drawn (for idle measurements) and, for each shown
//! video tile, the frames it was delivered and those a drawn frame took ("videoFrames"). Once asked to watch the video
//! ("watchVideo"), it tells when a tile's first picture finished presenting ("videoShown"), on the steady clock,
//! without a grab. It scrolls the views that hold an item until the whole of it is in sight ("reveal"), as a user
//! scrolls to a control before pressing it. Tests send their input through the display server; where there is none
//! (benchmarks on the offscreen platform) a click on an item's centre, typed text and a key reach the windows through
//! the socket. Off unless HOVELLA_TEST_AUTOMATION names the path of a local socket; the socket is the user's own
//! (owner-only access) and serves one JSON request per line, each answered with one JSON line.
class TestAutomation : public QObject
{
public:
    explicit TestAutomation(QObject *parent = nullptr);
    ~TestAutomation() override;

    //! Listens when the environment asks for it; false when it does not or the socket cannot be made.
    bool listenFromEnvironment();

    //! One request, as the socket serves it (also reachable from in-process tests).
    QJsonObject handle(const QJsonObject &request);

private:
    void accept();
    void read(QLocalSocket *socket);
    static QQuickItem *find(const QString &objectName, QQuickWindow **window);
    //! Frames drawn by the windows since each was first seen here; a window is counted from the first request on.
    qint64 framesDrawn();

    QLocalServer *m_server = nullptr;
    FirstVideoFrames m_videoFrames;
    QList<QPointer<QQuickWindow>> m_countedWindows;
    qint64 m_frames = 0;
};

} // namespace hv
