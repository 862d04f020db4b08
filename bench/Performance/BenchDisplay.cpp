/*
 * Runs a private Xvfb server as a child process and reads back, over an xcb connection, what its
 * windows show. start() launches the server, learns its display number from its output and
 * connects; grab(), size() and raise() then work through that connection and do nothing useful
 * without it. stop() undoes both halves and serves the destructor as well as the failed paths of
 * start(). shareNear() stands apart: it judges a picture, such as a grabbed one, by colour.
 */
#include "BenchDisplay.h"

#include <QStandardPaths>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace hv::bench {

BenchDisplay::~BenchDisplay()
{
    stop();
}

bool BenchDisplay::available()
{
    return !QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty();
}

bool BenchDisplay::start(const QStringList &launcher)
{
    // The server picks a free display and writes its number to standard output; nothing listens beyond the
    // machine's own sockets.
    const QStringList server{u"Xvfb"_s,
                             u"-displayfd"_s,
                             u"1"_s,
                             u"-screen"_s,
                             u"0"_s,
                             u"1280x800x24"_s,
                             u"-nolisten"_s,
                             u"tcp"_s,
                             u"-noreset"_s};
    // With an empty launcher the program run is Xvfb itself; otherwise it is the launcher's first
    // word, and Xvfb becomes one of its arguments.
    const QStringList command = launcher + server;
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(command.first(), command.mid(1));
    QByteArray out;
    // The number may arrive in pieces, so only the newline ends it. The 15 seconds limit each
    // wait, not the whole loop; a server that exits early also ends it.
    while (!out.contains('\n') && m_server.waitForReadyRead(15000)) {
        out += m_server.readAllStandardOutput();
    }
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    // Output that stayed empty fails the conversion too, so a server that never started ends here.
    // "99\n" gives 99 and the name ":99".
    if (!ok) {
        stop();
        return false;
    }
    m_name = u":%1"_s.arg(number);
    m_connection = xcb_connect(qPrintable(m_name), nullptr);
    // xcb_connect returns an object even on failure, and it must still be released: stop() does
    // that.
    if (xcb_connection_has_error(m_connection)) {
        stop();
        return false;
    }
    return true;
}

void BenchDisplay::stop()
{
    if (m_connection) {
        xcb_disconnect(m_connection);
        // Cleared so that a second stop(), such as the destructor's after an explicit one, does
        // not disconnect twice.
        m_connection = nullptr;
    }
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

std::optional<QImage> BenchDisplay::grab(quint32 window, const QRect &rect)
{
    if (!m_connection || rect.isEmpty()) {
        return std::nullopt;
    }
    const xcb_get_image_cookie_t cookie = xcb_get_image(m_connection,
                                                        XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                        window,
                                                        qint16(rect.x()),
                                                        qint16(rect.y()),
                                                        quint16(rect.width()),
                                                        quint16(rect.height()),
                                                        ~0u);
    const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(m_connection, cookie, nullptr),
        &std::free);
    // 24 bits deep: four bytes a pixel, blue first, as QImage's RGB32 on a little-endian machine.
    const qsizetype bytes = qsizetype(rect.width()) * rect.height() * 4;
    // A refused request gives a null reply. The length check keeps the copy below inside the
    // reply: 100 by 50 pixels need 20000 bytes.
    if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) < bytes) {
        return std::nullopt;
    }
    QImage picture(rect.size(), QImage::Format_RGB32);
    // Four-byte pixels leave no padding at the row ends, so one copy covers all rows.
    std::memcpy(picture.bits(), xcb_get_image_data(reply.get()), size_t(bytes));
    return picture;
}

QSize BenchDisplay::size(quint32 window)
{
    if (!m_connection) {
        return {};
    }
    const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr),
        &std::free);
    return reply ? QSize(reply->width, reply->height) : QSize();
}

void BenchDisplay::raise(quint32 window)
{
    if (!m_connection) {
        return;
    }
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // A round trip: the window is above by the time this returns.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

double shareNear(const QImage &picture, const QColor &colour, int tolerance)
{
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    qsizetype near = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            // Each comparison adds 0 or 1. With tolerance 24, a red of 100 accepts 76 to 124, and
            // all three channels must pass.
            near += std::abs(qRed(row[x]) - colour.red()) <= tolerance
                    && std::abs(qGreen(row[x]) - colour.green()) <= tolerance
                    && std::abs(qBlue(row[x]) - colour.blue()) <= tolerance;
        }
    }
    const qsizetype all = qsizetype(pixels.width()) * pixels.height();
    // A null picture has no pixels and yields 0 instead of a division by zero.
    return all ? double(near) / double(all) : 0.0;
}

} // namespace hv::bench
