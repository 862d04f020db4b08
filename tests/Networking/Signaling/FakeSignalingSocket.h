#pragma once

#include "Async/AsyncChannel.h"
#include "Async/OneShot.h"
#include "Networking/Signaling/SignalEnvelope.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Networking/Signaling/SignalingSocket.h"

#include <QCoroTask>

#include <QNetworkRequest>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace hv::test {

//! A bearer token that is always there.
inline QCoro::Task<std::optional<QString>> fixedToken()
{
    co_return QStringLiteral("tok-123");
}

//! A signaling socket whose every step the test drives: what the server "sends" is pushed by the test, what the
//! client writes is recorded, writes can be held, and the close code is kept. Answers never arrive inside a call.
class FakeSignalingSocket final : public SignalingSocket
{
public:
    explicit FakeSignalingSocket(QNetworkRequest request)
        : request(std::move(request))
    { }

    void resume() override { resumed = true; }
    void cancel(std::uint16_t code) override
    {
        if (!closeCode) {
            closeCode = code;
        }
        m_incoming->cancel();
    }
    QCoro::Task<void> send(Message message) override { return sendOn(m_shared, std::move(message)); }
    //! Like the real socket once open: a write that is not held is taken in the call.
    bool sendsWithoutWaiting() const override { return !m_shared->holding; }
    void sendNow(Message message) override { m_shared->written.push_back(message.data); }
    QCoro::Task<Message> receive() override { return receiveOn(m_incoming, m_shared); }

    // ---- test side ----
    void push(const QByteArray &json) { m_incoming->yield(Message{Message::Type::Text, json}); }
    void pushBinary(const QByteArray &json) { m_incoming->yield(Message{Message::Type::Binary, json}); }
    void pushHello() { push(R"({"v":3,"seq":1,"kind":"hello","payload":{"server_now_ms":1}})"); }
    //! The server ends the connection: reads fail once what was sent before is read.
    void serverClose()
    {
        m_shared->closedByServer = true;
        m_incoming->finish();
    }
    //! Holds every write until release() (the send queue must then wait).
    void holdWrites() { m_shared->holding = true; }
    void release()
    {
        m_shared->holding = false;
        for (auto &gate : std::exchange(m_shared->gates, {})) {
            gate->resolve();
        }
    }

    const std::vector<QByteArray> &written() const { return m_shared->written; }
    //! Kinds of the written frames, in order.
    std::vector<std::string> writtenKinds() const;
    //! The seq of the last written frame of `kind`.
    std::optional<std::uint64_t> lastSeqOf(const std::string &kind) const;

    QNetworkRequest request;
    bool resumed = false;
    std::optional<std::uint16_t> closeCode;

private:
    struct Shared
    {
        std::vector<QByteArray> written;
        bool holding = false;
        bool closedByServer = false;
        std::vector<std::shared_ptr<OneShot<void>>> gates;
    };

    static QCoro::Task<void> sendOn(std::shared_ptr<Shared> shared, Message message)
    {
        if (shared->holding) {
            auto gate = std::make_shared<OneShot<void>>();
            shared->gates.push_back(gate);
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        shared->written.push_back(message.data);
    }
    static QCoro::Task<Message> receiveOn(std::shared_ptr<AsyncChannel<Message>> incoming,
                                          std::shared_ptr<Shared> shared)
    {
        auto next = incoming->next();
        auto message = co_await std::move(next);
        if (!message) {
            throw SignalingSocketError(shared->closedByServer ? SignalingSocketError::Code::NetworkConnectionLost
                                                              : SignalingSocketError::Code::Cancelled,
                                       QStringLiteral("closed"));
        }
        co_return std::move(*message);
    }

    std::shared_ptr<AsyncChannel<Message>> m_incoming =
        std::make_shared<AsyncChannel<Message>>(Buffering::unbounded(), ChannelLifetime::OutlivesReaders);
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

inline std::vector<std::string> FakeSignalingSocket::writtenKinds() const
{
    std::vector<std::string> kinds;
    for (const auto &frame : written()) {
        auto envelope = SignalEnvelope::decode(std::string_view(frame.constData(), std::size_t(frame.size())));
        kinds.push_back(envelope ? envelope->kind : std::string("(bad)"));
    }
    return kinds;
}

inline std::optional<std::uint64_t> FakeSignalingSocket::lastSeqOf(const std::string &kind) const
{
    std::optional<std::uint64_t> seq;
    for (const auto &frame : written()) {
        auto envelope = SignalEnvelope::decode(std::string_view(frame.constData(), std::size_t(frame.size())));
        if (envelope && envelope->kind == kind) {
            seq = envelope->seq;
        }
    }
    return seq;
}

} // namespace hv::test
