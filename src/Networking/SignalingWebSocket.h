#pragma once

#include "Networking/SignalingSocket.h"

#include <memory>

namespace hv {

//! The signaling socket over QWebSocket. The upgrade carries the request's headers (authorization, identity,
//! trace context). QWebSocket reports messages as signals and closes asynchronously; this adapter keeps a queue
//! of received messages for `receive`, holds sends until the upgrade completes, and fails receives and sends as
//! soon as `cancel` is called rather than when Qt later reports the disconnection.
class SignalingWebSocket final : public SignalingSocket
{
public:
    explicit SignalingWebSocket(QNetworkRequest request);
    ~SignalingWebSocket() override;

    void resume() override;
    void cancel(std::uint16_t closeCode) override;
    QCoro::Task<void> send(Message message) override;
    QCoro::Task<Message> receive() override;

    //! The factory of the application: a new QWebSocket per connection attempt.
    static SignalingSocketFactory factory();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace hv
