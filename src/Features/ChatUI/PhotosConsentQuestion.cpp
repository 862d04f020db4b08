#include "Features/ChatUI/PhotosConsentQuestion.h"

namespace hv::chatui {

PhotosConsentQuestion::~PhotosConsentQuestion()
{
    // Resolved rather than dropped, so the consent sees a dismissal instead of a failure.
    if (m_pending) {
        m_pending->resolve(std::nullopt);
    }
}

QCoro::Task<std::optional<bool>> PhotosConsentQuestion::ask()
{
    close(std::nullopt);
    m_pending = std::make_unique<OneShot<std::optional<bool>>>();
    // The wait holds the outcome's state, not this question: it may go away while the user thinks.
    auto waiting = m_pending->wait();
    Q_EMIT openChanged();
    return waiting;
}

void PhotosConsentQuestion::answer(bool allowed)
{
    close(allowed);
}

void PhotosConsentQuestion::dismiss()
{
    close(std::nullopt);
}

void PhotosConsentQuestion::close(std::optional<bool> answer)
{
    if (!m_pending) {
        return;
    }
    const std::unique_ptr<OneShot<std::optional<bool>>> pending = std::move(m_pending);
    pending->resolve(answer);
    Q_EMIT openChanged();
}

QCoro::Task<std::optional<bool>> askPhotosConsent(std::weak_ptr<PhotosConsentQuestion> question)
{
    std::shared_ptr<PhotosConsentQuestion> asking = question.lock();
    if (!asking) {
        co_return std::nullopt;
    }
    auto answered = asking->ask();
    asking.reset(); // its owner decides how long it lives, not the wait
    co_return co_await std::move(answered);
}

} // namespace hv::chatui

#include "moc_PhotosConsentQuestion.cpp"
