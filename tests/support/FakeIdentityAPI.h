#pragma once

#include "Async/OneShot.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/IdentityAPI.h"

#include <QStringList>

#include <deque>
#include <exception>
#include <memory>
#include <variant>

namespace hv::test {

//! Queued answers of one operation: values or failures, taken in order when a call is answered.
template <typename T> class Script
{
public:
    void push(T value) { m_items.emplace_back(std::move(value)); }
    void fail(const APIFailure &failure) { m_items.emplace_back(std::make_exception_ptr(failure)); }
    bool empty() const { return m_items.empty(); }
    //! The next answer; throws it when it is a failure. An empty script answers with a 500.
    T next()
    {
        if (m_items.empty()) {
            throw APIFailure::status(500, QStringLiteral("unscripted"));
        }
        auto item = std::move(m_items.front());
        m_items.pop_front();
        if (auto *error = std::get_if<std::exception_ptr>(&item)) {
            std::rethrow_exception(*error);
        }
        return std::get<T>(std::move(item));
    }

private:
    std::deque<std::variant<T, std::exception_ptr>> m_items;
};

//! The identity endpoints with scripted answers. Calls are answered on a later turn of the event loop, never
//! inside the call; with `hold` set they wait until the test releases them, oldest first.
class FakeIdentityAPI final : public IdentityAPI
{
public:
    QCoro::Task<void>
    startPhoneSignIn(QString number, std::optional<QString> country, std::stop_token stop) const override;
    QCoro::Task<SessionDTO> verifyPhoneSignIn(QString number,
                                              std::optional<QString> country,
                                              QString code,
                                              std::stop_token stop) const override;
    QCoro::Task<SessionDTO> devSignIn(QString displayName, std::stop_token stop) const override;
    QCoro::Task<void> logout(QString bearer, std::stop_token stop) const override;
    QCoro::Task<UserDTO> me(QString bearer, std::stop_token stop) const override;
    QCoro::Task<UserDTO>
    setPhone(QString number, std::optional<QString> country, QString bearer, std::stop_token stop) const override;
    QCoro::Task<UserDTO> updateDisplayName(QString displayName, QString bearer, std::stop_token stop) const override;

    //! Answers the oldest held call; false when none waits.
    bool releaseNext();
    int heldCount() const { return static_cast<int>(m_held.size()); }

    bool hold = false;
    //! "method arg arg…" per call, in order; bearer tokens included.
    mutable QStringList calls;
    mutable Script<std::monostate> startScript;
    mutable Script<SessionDTO> verifyScript;
    mutable Script<SessionDTO> devScript;
    mutable Script<std::monostate> logoutScript;
    mutable Script<UserDTO> meScript;
    mutable Script<UserDTO> setPhoneScript;
    mutable Script<UserDTO> nameScript;

private:
    QCoro::Task<void> gate() const;
    mutable std::deque<std::shared_ptr<OneShot<void>>> m_held;
};

} // namespace hv::test
