#include "Hovella/Automation/TestAutomation.h"

#include "Hovella/CallSurfaces/CallVideoItem.h"
#include "Hovella/Common/Logging.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

QQuickItem *findVisual(QQuickItem *item, const QString &objectName)
{
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == objectName) {
            return child;
        }
        if (QQuickItem *found = findVisual(child, objectName)) {
            return found;
        }
    }
    return nullptr;
}

//! What the user would see: a transparent item, or one under a transparent parent (a screen made ahead of its
//! presentation), is not shown.
bool shown(QQuickItem *item)
{
    if (!item || !item->isVisible() || !item->window() || !item->window()->isVisible()) {
        return false;
    }
    for (const QQuickItem *at = item; at; at = at->parentItem()) {
        if (at->opacity() <= 0) {
            return false;
        }
    }
    return true;
}

//! Every shown video item at or under `item`, in the order the scene draws them.
void shownVideos(QQuickItem *item, QList<const CallVideoItem *> &into)
{
    if (!shown(item)) {
        return;
    }
    if (const auto *video = qobject_cast<const CallVideoItem *>(item)) {
        into.append(video);
    }
    for (QQuickItem *child : item->childItems()) {
        shownVideos(child, into);
    }
}

QJsonObject failure(const QString &message)
{
    return {{u"ok"_s, false}, {u"error"_s, message}};
}

//! A press and release of the primary button on the item's centre, through the window as a pointer's would come.
void clickCentre(QQuickWindow *window, QQuickItem *item)
{
    const QPointF scene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = window->mapToGlobal(scene);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type,
                          scene,
                          global,
                          Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    }
}

//! Key events for the item, which takes the keyboard focus first: through the window when the focus is there, so
//! that handlers further up see what the item leaves, else straight to the item (a window without the display's
//! focus, as on the offscreen platform).
void sendKey(QQuickWindow *window, QQuickItem *item, int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    item->forceActiveFocus(Qt::OtherFocusReason);
    QObject *target = window->activeFocusItem() == item ? static_cast<QObject *>(window) : item;
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, modifiers, text);
        QCoreApplication::sendEvent(target, &event);
    }
}

//! Scrolls every view that holds the item so that the whole of it is in sight, as a user scrolls to a control
//! before pressing it; true when something moved.
bool scrollIntoView(QQuickItem *item)
{
    bool moved = false;
    for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable")) {
            continue;
        }
        auto *content = view->property("contentItem").value<QQuickItem *>();
        if (!content) {
            continue;
        }
        const QRectF area = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const qreal top = view->property("contentY").toReal();
        const qreal last = std::max<qreal>(0, view->property("contentHeight").toReal() - view->height());
        qreal wanted = top;
        if (area.top() < top) {
            wanted = area.top();
        } else if (area.bottom() > top + view->height()) {
            wanted = area.bottom() - view->height();
        }
        wanted = std::clamp<qreal>(wanted, 0, last);
        if (!qFuzzyCompare(wanted + 1, top + 1)) {
            view->setProperty("contentY", wanted);
            moved = true;
        }
    }
    return moved;
}

} // namespace

TestAutomation::TestAutomation(QObject *parent)
    : QObject(parent)
{ }

TestAutomation::~TestAutomation() = default;

bool TestAutomation::listenFromEnvironment()
{
    const QString path = qEnvironmentVariable("HOVELLA_TEST_AUTOMATION");
    if (path.isEmpty()) {
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        qCWarning(lcApp) << "test automation: cannot listen:" << m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &TestAutomation::accept);
    qCInfo(lcApp, "test automation listening");
    return true;
}

void TestAutomation::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            read(socket);
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void TestAutomation::read(QLocalSocket *socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        const QJsonObject reply = document.isObject() ? handle(document.object()) : failure(error.errorString());
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        socket->flush();
    }
}

QQuickItem *TestAutomation::find(const QString &objectName, QQuickWindow **window)
{
    // A name can stand in a window that is gone or hidden (a closed sheet): a shown item wins.
    QQuickItem *fallback = nullptr;
    for (QWindow *candidate : QGuiApplication::allWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(candidate);
        if (!quick || !quick->contentItem()) {
            continue;
        }
        QList<QQuickItem *> matches = quick->contentItem()->findChildren<QQuickItem *>(objectName);
        if (QQuickItem *visual = findVisual(quick->contentItem(), objectName)) {
            matches.append(visual);
        }
        for (QQuickItem *item : matches) {
            if (shown(item)) {
                *window = quick;
                return item;
            }
            if (!fallback) {
                fallback = item;
                *window = quick;
            }
        }
    }
    return fallback;
}

qint64 TestAutomation::framesDrawn()
{
    for (QWindow *candidate : QGuiApplication::allWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(candidate);
        if (quick && !m_countedWindows.contains(quick)) {
            m_countedWindows.append(quick);
            connect(quick, &QQuickWindow::frameSwapped, this, [this] {
                ++m_frames;
            });
        }
    }
    m_countedWindows.removeAll(nullptr);
    return m_frames;
}

QJsonObject TestAutomation::handle(const QJsonObject &request)
{
    const QString op = request.value(u"op"_s).toString();
    if (op == u"frames"_s) {
        return {{u"ok"_s, true}, {u"value"_s, framesDrawn()}};
    }
    if (op == u"videoFrames"_s) {
        // Each shown tile's frames delivered and taken into a drawn frame, by its stream.
        QList<const CallVideoItem *> videos;
        for (QWindow *candidate : QGuiApplication::allWindows()) {
            if (auto *quick = qobject_cast<QQuickWindow *>(candidate); quick && quick->contentItem()) {
                shownVideos(quick->contentItem(), videos);
            }
        }
        QJsonArray tiles;
        for (const CallVideoItem *video : std::as_const(videos)) {
            tiles.append(QJsonObject{{u"stream"_s, video->handle().id()},
                                     {u"local"_s, video->handle().isLocal()},
                                     {u"delivered"_s, video->framesDelivered()},
                                     {u"taken"_s, video->framesTaken()}});
        }
        return {{u"ok"_s, true}, {u"tiles"_s, tiles}};
    }
    if (op == u"watchVideo"_s) {
        m_videoFrames.watch();
        return {{u"ok"_s, true}};
    }
    const QString name = request.value(u"name"_s).toString();
    QQuickWindow *window = nullptr;
    QQuickItem *item = find(name, &window);
    if (op == u"find"_s) {
        QJsonObject reply{{u"ok"_s, true}, {u"found"_s, item != nullptr}, {u"visible"_s, shown(item)}};
        if (item) {
            // In the window's coordinates, with the window's own id, so that the test's pointer can reach it.
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            reply.insert(u"rect"_s, QJsonArray{rect.x(), rect.y(), rect.width(), rect.height()});
            reply.insert(u"window"_s, QString::number(window->winId()));
            reply.insert(u"focused"_s, item->hasActiveFocus());
        }
        return reply;
    }
    if (!item) {
        return failure(u"no item named "_s + name);
    }
    if (op == u"reveal"_s) {
        return {{u"ok"_s, true}, {u"moved"_s, scrollIntoView(item)}};
    }
    if (op == u"property"_s) {
        const QVariant value = item->property(request.value(u"property"_s).toString().toUtf8().constData());
        return {{u"ok"_s, value.isValid()}, {u"value"_s, QJsonValue::fromVariant(value)}};
    }
    if (op == u"accessibleName"_s) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
        return {{u"ok"_s, accessible != nullptr},
                {u"value"_s, accessible ? accessible->text(QAccessible::Name) : QString()}};
    }
    if (op == u"click"_s || op == u"type"_s || op == u"key"_s) {
        if (!shown(item)) {
            return failure(name + u" is not shown"_s);
        }
        if (op == u"click"_s) {
            clickCentre(window, item);
        } else if (op == u"type"_s) {
            for (const QChar c : request.value(u"text"_s).toString()) {
                sendKey(window, item, QKeySequence(QString(c))[0].key(), Qt::NoModifier, QString(c));
            }
        } else {
            const QKeySequence sequence = QKeySequence::fromString(request.value(u"key"_s).toString());
            if (sequence.isEmpty()) {
                return failure(u"no key named "_s + request.value(u"key"_s).toString());
            }
            sendKey(window, item, sequence[0].key(), sequence[0].keyboardModifiers(), QString());
        }
        return {{u"ok"_s, true}};
    }
    if (op == u"videoShown"_s) {
        if (!m_videoFrames.isWatching()) {
            return failure(u"the video is not watched: ask watchVideo first"_s);
        }
        const CallVideoItem *video = FirstVideoFrames::videoUnder(item);
        if (!video) {
            return failure(name + u" holds no video"_s);
        }
        // Windows made since the watch began are followed from now on.
        m_videoFrames.watch();
        const std::optional<qint64> at = m_videoFrames.shownAt(video);
        QJsonObject reply{{u"ok"_s, true}, {u"shown"_s, at.has_value()}};
        if (at) {
            reply.insert(u"at"_s, QJsonValue(*at));
        }
        return reply;
    }
    if (op == u"grab"_s) {
        const QRect rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
        if (rect.isEmpty()) {
            return failure(name + u" has no area"_s);
        }
        const qreal scale = window->effectiveDevicePixelRatio();
        const QImage picture = window->grabWindow();
        const QRect scaled(QPoint(int(rect.x() * scale), int(rect.y() * scale)), rect.size() * scale);
        // Stored as a bitmap: even an uncompressed PNG (filtered and checksummed) takes the main thread about five
        // times as long as a bitmap, and a test that looks often would slow down what it watches.
        const bool saved = picture.copy(scaled).save(request.value(u"path"_s).toString(), "BMP");
        return {{u"ok"_s, saved}};
    }
    return failure(u"unknown op "_s + op);
}

} // namespace hv
