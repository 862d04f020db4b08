#pragma once

#include "Async/OneShot.h"

#include <QCoroTask>

#include <QObject>
#include <qqmlintegration.h>

#include <memory>
#include <optional>

namespace hv::chatui {

//! The question "Recents" puts to the user on a desktop without a photos permission of its own: the recents strip
//! draws it while it is open, and the photos consent awaits the answer. One question at a time: asking again
//! while one is open dismisses the first.
class PhotosConsentQuestion : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made with the chat's photo library")
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)

public:
    using QObject::QObject;
    ~PhotosConsentQuestion() override;

    bool isOpen() const { return m_pending != nullptr; }

    //! Opens the question; true when the user allows access, false when they refuse, none when it was dismissed
    //! (or this question went away).
    QCoro::Task<std::optional<bool>> ask();

    //! "Allow" or "Don't Allow".
    Q_INVOKABLE void answer(bool allowed);
    //! Closed without an answer (Escape, the strip went away): nothing is decided.
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void openChanged();

private:
    void close(std::optional<bool> answer);

    std::unique_ptr<OneShot<std::optional<bool>>> m_pending;
};

//! The consent prompt of the photo library over `question`; it answers none once the question is gone.
QCoro::Task<std::optional<bool>> askPhotosConsent(std::weak_ptr<PhotosConsentQuestion> question);

} // namespace hv::chatui
