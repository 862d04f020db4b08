#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace hv::test {

//! Collects the log lines written while it lives as "category: message", so a test can check where a line
//! went as well as what it says.
class CategoryCapture
{
public:
    CategoryCapture()
    {
        s_active = this;
        m_previous = qInstallMessageHandler(&CategoryCapture::handle);
    }
    ~CategoryCapture()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    CategoryCapture(const CategoryCapture &) = delete;
    CategoryCapture &operator=(const CategoryCapture &) = delete;

    //! The lines of the telemetry categories.
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (CategoryCapture *self = s_active) {
            const QString category = QString::fromUtf8(context.category ? context.category : "");
            static const QStringList kCategories{QStringLiteral("dev.hovella.app.qos"),
                                                 QStringLiteral("dev.hovella.app.metrics"),
                                                 QStringLiteral("dev.hovella.app.thermal")};
            if (kCategories.contains(category)) {
                QMutexLocker lock(&self->m_mutex);
                self->m_lines.append(category + QStringLiteral(": ") + message);
            }
            if (self->m_previous) {
                self->m_previous(type, context, message);
            }
        }
    }

    static inline CategoryCapture *s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace hv::test
