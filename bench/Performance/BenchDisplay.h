#pragma once

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>

#include <optional>

typedef struct xcb_connection_t xcb_connection_t;

namespace hv::bench {

//! An X server of the bench's own (Xvfb, 24 bits deep), so that a process under test draws its windows through GL
//! onto a screen that nothing else covers, and what it drew can be read back from the server: the pixels a user
//! would see, not a render of the scene.
class BenchDisplay
{
public:
    BenchDisplay() = default;
    ~BenchDisplay();
    BenchDisplay(const BenchDisplay &) = delete;
    BenchDisplay &operator=(const BenchDisplay &) = delete;

    static bool available();

    //! Starts the server (through `launcher`, e.g. taskset with its arguments, when not empty) and connects to it;
    //! false when it did not come up.
    bool start(const QStringList &launcher = {});
    void stop();

    //! ":N".
    QString name() const { return m_name; }
    qint64 processId() const { return m_server.processId(); }

    //! What the server shows of `window` (its id on this server), in the window's coordinates; nothing when the
    //! server refuses (an unmapped window, a rectangle outside it).
    std::optional<QImage> grab(quint32 window, const QRect &rect);
    //! The size of `window`; empty when the server does not know it.
    QSize size(quint32 window);
    //! Puts `window` above every other window of this server.
    void raise(quint32 window);

private:
    QProcess m_server;
    QString m_name;
    xcb_connection_t *m_connection = nullptr;
};

//! The share of `picture`'s pixels within `tolerance` (on each channel) of `colour`.
double shareNear(const QImage &picture, const QColor &colour, int tolerance);

} // namespace hv::bench
