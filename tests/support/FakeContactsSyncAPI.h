/*
 * Stands in for the contacts endpoints in tests: a call is recorded, suspends, then takes the
 * front entry of its reply queue and either returns the value or throws the stored exception.
 * Uploads made while `hold` is on wait on a gate in m_held, and release() resolves those gates
 * oldest first. Much of the state is mutable because the overridden methods are const. Nothing
 * locks it, so the calls and the test belong on one thread.
 */
#pragma once

#include "Async/OneShot.h"
#include "Networking/Rest/ContactsSyncAPI.h"

#include <QCoroTimer>

#include <deque>
#include <exception>
#include <memory>
#include <variant>

namespace hv::test {

//! ContactsSyncAPI with recorded calls and scripted answers. Never answers inside the call; while `hold` is on,
//! each upload waits until `release` lets the oldest waiting one go.
class FakeContactsSyncAPI final : public ContactsSyncAPI
{
public:
    struct Upload
    {
        QList<ContactEntry> contacts;
        std::optional<QString> country;
        QString bearer;
    };
    using Reply = std::variant<ContactSyncResponseDTO, std::exception_ptr>;
    using PeopleReply = std::variant<ContactPeopleDTO, std::exception_ptr>;

    mutable QList<Upload> uploads;
    mutable QStringList peopleCalls;
    //! Answers in order; when empty, `defaultReply`.
    mutable std::deque<Reply> replies;
    ContactSyncResponseDTO defaultReply;
    mutable std::deque<PeopleReply> peopleReplies;
    bool hold = false;

    //! Lets the oldest held upload answer; false when none waits.
    bool release()
    {
        if (m_held.empty()) {
            return false;
        }
        // The local copy keeps the gate alive once it has left the queue. Popping first means that
        // code run from resolve() already sees the shorter queue.
        auto gate = m_held.front();
        m_held.pop_front();
        gate->resolve();
        return true;
    }
    std::size_t heldCount() const { return m_held.size(); }

    QCoro::Task<ContactSyncResponseDTO> syncContacts(QList<ContactEntry> contacts,
                                                     std::optional<QString> country,
                                                     QString bearer,
                                                     std::stop_token stop = {}) const override
    {
        uploads.append({std::move(contacts), std::move(country), std::move(bearer)});
        // `hold` is read once per upload, so switching it off does not free those already waiting;
        // they still need release().
        if (hold) {
            auto gate = std::make_shared<OneShot<void>>();
            m_held.push_back(gate);
            auto waiting = gate->wait(stop);
            co_await std::move(waiting);
        } else {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
        // The reply is chosen after the wait, so a test can still queue it while the upload is
        // held.
        Reply reply = defaultReply;
        if (!replies.empty()) {
            reply = std::move(replies.front());
            replies.pop_front();
        }
        if (auto *error = std::get_if<std::exception_ptr>(&reply)) {
            std::rethrow_exception(*error);
        }
        co_return std::get<ContactSyncResponseDTO>(std::move(reply));
    }

    // `hold` and the stop token have no effect here, and an empty queue gives a default-made
    // ContactPeopleDTO.
    QCoro::Task<ContactPeopleDTO> contactPeople(QString bearer, std::stop_token = {}) const override
    {
        peopleCalls.append(bearer);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        PeopleReply reply = ContactPeopleDTO();
        if (!peopleReplies.empty()) {
            reply = std::move(peopleReplies.front());
            peopleReplies.pop_front();
        }
        if (auto *error = std::get_if<std::exception_ptr>(&reply)) {
            std::rethrow_exception(*error);
        }
        co_return std::get<ContactPeopleDTO>(std::move(reply));
    }

private:
    mutable std::deque<std::shared_ptr<OneShot<void>>> m_held;
};

} // namespace hv::test
