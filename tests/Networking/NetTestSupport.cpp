/*
 * Gives the test program a temporary config directory before tests run, and diverts one logging
 * category into a list while a NetLogCapture lives. Qt's message handler is a plain function, so
 * the list and the handler to pass other messages on to are globals shared by captures, and a new
 * capture empties the list.
 */
#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QTemporaryDir>

namespace hv::test {

namespace {

// The client keeps installation ids in the user's defaults file; tests keep theirs in a private directory.
class PrivateConfigHome : public ::testing::Environment
{
public:
    void SetUp() override { qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit()); }

private:
    QTemporaryDir m_dir;
};
const auto *const s_configHome = ::testing::AddGlobalTestEnvironment(new PrivateConfigHome);

QMutex s_lock;
QStringList s_lines;
QtMessageHandler s_chain = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "dev.hovella.app.net") {
        QMutexLocker lock(&s_lock);
        s_lines.append(message);
        return;
    }
    if (s_chain) {
        s_chain(type, context, message);
    }
}
} // namespace

NetLogCapture::NetLogCapture()
{
    QMutexLocker lock(&s_lock);
    s_lines.clear();
    m_previous = qInstallMessageHandler(capture);
    // Without this, messages of other categories would vanish during a capture.
    s_chain = m_previous;
}

NetLogCapture::~NetLogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList NetLogCapture::lines() const
{
    QMutexLocker lock(&s_lock);
    return s_lines;
}

} // namespace hv::test
