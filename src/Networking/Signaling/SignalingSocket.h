#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QNetworkRequest>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace hv {

//! The WebSocket as the signaling client uses it: four operations, so that tests can stand in a socket whose
//! timing they control. Implementations live on the client's thread.
class SignalingSocket
{
public:
    struct Message
    {
        enum class Type { Text, Binary };
        Type type = Type::Text;
        QByteArray data; // UTF-8 for text
    };

    virtual ~SignalingSocket() = default;

    //! Starts the connection (the WebSocket upgrade).
    virtual void resume() = 0;
    //! Closes with `closeCode` and an empty reason. A receive that is waiting, and every later one, fails at once
    //! with a cancelled socket error; so does every later send.
    virtual void cancel(std::uint16_t closeCode) = 0;
    //! Sends one message. Messages sent before the upgrade completes are held and sent, in order, once it has.
    virtual QCoro::Task<void> send(Message message) = 0;
    //! Whether a message sent now would be handed over without a wait: then `sendNow` may stand in for `send`.
    virtual bool sendsWithoutWaiting() const { return false; }
    //! Hands one message over in this call; throws what `send` would fail with. Only while sendsWithoutWaiting().
    virtual void sendNow(Message message)
    {
        (void)message;
        throw std::logic_error("SignalingSocket: this socket cannot send without waiting");
    }
    //! The next message; fails with a SignalingSocketError once the socket is closed (by either side) or broken.
    virtual QCoro::Task<Message> receive() = 0;
};

//! Makes the socket for one connection attempt from its upgrade request.
using SignalingSocketFactory = std::function<std::shared_ptr<SignalingSocket>(const QNetworkRequest &request)>;

} // namespace hv
