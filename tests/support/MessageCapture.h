/*
 * Hooks Qt's process-wide message handler while an object lives, keeps the text of each message
 * and forwards it to the handler installed before. The handler is a plain function, so a static
 * pointer leads it to the object; one capture at a time can use that pointer. A mutex guards the
 * list, since messages may come from other threads.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace hv::test {

//! Collects the log messages written while it lives (and still passes them on), so a test can check that a
//! failure was logged.
class MessageCapture
{
public:
    MessageCapture()
    {
        // Set before the handler is installed, so that the first message already finds its object.
        s_active = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    bool contains(const QString &message) const
    {
        QMutexLocker lock(&m_mutex);
        // Compares whole messages: "save failed" is not found when "save failed: 5" was logged.
        return m_messages.contains(message);
    }
    QStringList messages() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_messages.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (MessageCapture *self = s_active) {
            {
                QMutexLocker lock(&self->m_mutex);
                self->m_messages.append(message);
            }
            // Forwarded after the lock is released, so the previous handler never runs while the
            // list is locked.
            if (self->m_previous) {
                self->m_previous(type, context, message);
            }
        }
    }

    static inline MessageCapture *s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_messages;
};

} // namespace hv::test
