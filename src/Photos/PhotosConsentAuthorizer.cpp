/*
 * Answers whether the app may read the user's photos from two inputs: the consent string in the
 * settings and whether the library has a readable root. The answer is worked out afresh on each
 * query, so no status is cached here. A request for access goes through the static coroutine,
 * which shows the prompt only while the status is undecided, stores a definite answer and then
 * derives the status again.
 */
#include "Photos/PhotosConsentAuthorizer.h"

#include "Photos/Logging.h"

namespace hv {

using namespace Qt::StringLiterals;

PhotosConsentAuthorizer::PhotosConsentAuthorizer(UserDefaults defaults,
                                                 std::shared_ptr<const FolderPhotoLibrary> library,
                                                 ConsentPrompt prompt)
    : m_defaults(std::move(defaults))
    , m_library(std::move(library))
    , m_prompt(std::move(prompt))
{ }

std::optional<bool> PhotosConsentAuthorizer::storedConsent(const UserDefaults &defaults)
{
    const QString consent = defaults.value(QLatin1StringView(kConsentKey)).toString();
    if (consent == u"granted"_s) {
        return true;
    }
    if (consent == u"denied"_s) {
        return false;
    }
    // Nothing stored, or a value this build does not know: ask again.
    return std::nullopt;
}

void PhotosConsentAuthorizer::storeConsent(UserDefaults defaults, bool granted)
{
    defaults.setValue(QLatin1StringView(kConsentKey), granted ? u"granted"_s : u"denied"_s);
}

PhotosAccessStatus PhotosConsentAuthorizer::statusOf(const UserDefaults &defaults, const FolderPhotoLibrary &library)
{
    const std::optional<bool> consent = storedConsent(defaults);
    // The folder check outranks the consent: a stored "granted" still gives Blocked while no root
    // can be read.
    if (!library.hasReadableRoot() || (consent.has_value() && !*consent)) {
        return PhotosAccessStatus::Blocked;
    }
    return consent ? PhotosAccessStatus::Full : PhotosAccessStatus::NotDetermined;
}

PhotosAccessStatus PhotosConsentAuthorizer::status() const
{
    return statusOf(m_defaults, *m_library);
}

void PhotosConsentAuthorizer::setConsent(bool granted)
{
    storeConsent(m_defaults, granted);
}

QCoro::Task<PhotosAccessStatus> PhotosConsentAuthorizer::requestAccess()
{
    // By value: the authorizer may go away while the prompt is open.
    return ask(m_defaults, m_library, m_prompt);
}

QCoro::Task<PhotosAccessStatus> PhotosConsentAuthorizer::ask(UserDefaults defaults,
                                                             std::shared_ptr<const FolderPhotoLibrary> library,
                                                             ConsentPrompt prompt)
{
    // Without a prompt the undecided status is returned as it stands, and nothing is stored.
    if (statusOf(defaults, *library) != PhotosAccessStatus::NotDetermined || !prompt) {
        co_return statusOf(defaults, *library);
    }
    std::optional<bool> granted;
    try {
        auto asking = prompt();
        granted = co_await std::move(asking);
    } catch (const std::exception &error) {
        // The failure ends here: `granted` stays empty, so nothing is stored and a later request
        // can ask again.
        qCWarning(lcPhotos, "photos consent prompt failed: %s", error.what());
    }
    if (granted) {
        storeConsent(defaults, *granted);
    }
    // Derived again rather than taken from the answer, since a grant still means Blocked without a
    // readable root.
    co_return statusOf(defaults, *library);
}

} // namespace hv
