#pragma once

#include "Photos/FolderPhotoLibrary.h"
#include "Photos/PhotosAuthorizing.h"
#include "Platform/UserDefaults.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace hv {

//! The photos permission on a desktop without one: the user's own consent, kept in the settings file under
//! "hovella.photos.consent" ("granted" or "denied"). Blocked whatever the consent while no library folder can be
//! read, since then there is nothing to grant access to.
class PhotosConsentAuthorizer final : public PhotosAuthorizing
{
public:
    static constexpr auto kConsentKey = "hovella.photos.consent";

    //! Asks the user; true to grant, false to refuse, absent when the question was dismissed.
    using ConsentPrompt = std::function<QCoro::Task<std::optional<bool>>()>;

    PhotosConsentAuthorizer(UserDefaults defaults,
                            std::shared_ptr<const FolderPhotoLibrary> library,
                            ConsentPrompt prompt = {});

    PhotosAccessStatus status() const override;
    //! A decision already made stands (the General settings change it); a dismissed or failed prompt stores
    //! nothing.
    QCoro::Task<PhotosAccessStatus> requestAccess() override;

    //! The user's decision from settings; also what the prompt stores.
    void setConsent(bool granted);

    //! The decision kept in `defaults`: true granted, false refused, none while the user has not decided.
    static std::optional<bool> storedConsent(const UserDefaults &defaults);
    static void storeConsent(UserDefaults defaults, bool granted);

private:
    static PhotosAccessStatus statusOf(const UserDefaults &defaults, const FolderPhotoLibrary &library);
    static QCoro::Task<PhotosAccessStatus>
    ask(UserDefaults defaults, std::shared_ptr<const FolderPhotoLibrary> library, ConsentPrompt prompt);

    UserDefaults m_defaults;
    std::shared_ptr<const FolderPhotoLibrary> m_library;
    ConsentPrompt m_prompt;
};

} // namespace hv
