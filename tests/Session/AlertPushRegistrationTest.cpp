/*
 * Checks how raw authorization numbers and permission answers are reduced to a yes or no, with a
 * notification center whose replies a test sets beforehand. Its coroutines return without
 * suspending, so test::runTask has its result at once and no desktop service takes part.
 */
#include "Session/AlertPushRegistration.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

class ScriptedNotificationCenter final : public NotificationCenter
{
public:
    QCoro::Task<NotificationAuthorizationAnswer> requestAuthorization() override { co_return answer; }
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override { co_return status; }

    // Read when the coroutine body runs, so a test can change it between calls and keep one
    // center.
    NotificationAuthorizationAnswer answer;
    NotificationAuthorizationStatus status = NotificationAuthorizationStatus::NotDetermined;
};

TEST(AlertPushRegistrationTest, StatusMapping)
{
    const std::vector<std::pair<int, bool>> table =
        {{0, false}, {1, false}, {2, true}, {3, true}, {4, false}, {5, false}, {-1, false}};
    ScriptedNotificationCenter center;
    // The values 5 and -1 are checked as plain integers only: a number outside the cast range must
    // give false.
    for (const auto &[raw, expected] : table) {
        EXPECT_EQ(AlertPushRegistration::isAuthorizedStatus(raw), expected) << raw;
        if (raw >= 0 && raw <= 4) {
            center.status = static_cast<NotificationAuthorizationStatus>(raw);
            EXPECT_EQ(test::runTask(AlertPushRegistration::isAuthorized(center)), expected) << raw;
        }
    }
}

TEST(AlertPushRegistrationTest, AnErrorMeansRefusedWhateverTheFlag)
{
    ScriptedNotificationCenter center;
    center.answer = {true, std::nullopt};
    EXPECT_TRUE(test::runTask(AlertPushRegistration::requestAuthorization(center)));
    // The flag stays true here, so only the error text can turn the result to false.
    center.answer = {true, QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")};
    EXPECT_FALSE(test::runTask(AlertPushRegistration::requestAuthorization(center)));
    center.answer = {false, std::nullopt};
    EXPECT_FALSE(test::runTask(AlertPushRegistration::requestAuthorization(center)));
}

} // namespace
} // namespace hv
