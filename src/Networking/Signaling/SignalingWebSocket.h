#pragma once

#include "Networking/Signaling/SignalingSocket.h"

#include <QtGlobal>

#include <memory>

class QWebSocket;

namespace hv {

//! The signaling socket over QWebSocket. The upgrade carries the request's headers (authorization, identity,
//! trace context). QWebSocket reports messages as signals and closes asynchronously; this adapter keeps a queue
//! of received messages for `receive`, holds sends until the upgrade completes, and fails receives and sends as
//! soon as `cancel` is called rather than when Qt later reports the disconnection.
//!
//! Inbound size is bounded: a frame or message above kMaxInboundMessageBytes closes the socket with 1009 (too
//! much data) before its payload is buffered, and so does a backlog of unread messages above
//! kMaxBufferedInboundBytes; either way reads then fail and the client reconnects.
class SignalingWebSocket final : public SignalingSocket
{
public:
    //! The back end refuses larger messages from us with the same limit; none of its own comes near it.
    static constexpr qint64 kMaxInboundMessageBytes = 1 << 20;
    //! Received messages waiting for the reader, in bytes of payload.
    static constexpr qint64 kMaxBufferedInboundBytes = 16 * kMaxInboundMessageBytes;

    explicit SignalingWebSocket(QNetworkRequest request);
    //! Adopts `socket` (tests use it to reach states the server cannot produce on demand).
    SignalingWebSocket(QNetworkRequest request, QWebSocket *socket);
    ~SignalingWebSocket() override;

    void resume() override;
    void cancel(std::uint16_t closeCode) override;
    QCoro::Task<void> send(Message message) override;
    bool sendsWithoutWaiting() const override;
    void sendNow(Message message) override;
    QCoro::Task<Message> receive() override;

    //! The factory of the application: a new QWebSocket per connection attempt.
    static SignalingSocketFactory factory();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace hv
