#include "Async/StoppedWork.h"
#include "Async/ThreadsAtExit.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace {

//! A test's objects are gone when it ends, and work they stopped resumes through posted events (a stopped sleep, a
//! cancelled wait). Delivering those events, and the deletions posted with deleteLater(), as each test ends lets
//! that work finish within the test rather than stay suspended, and reported as a leak, until the process exits.
class FinishStoppedWork final : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo &) override { hv::finishStoppedWork(); }
};

} // namespace

// Every test executable gets an application object and an event loop; GUI types work offscreen.
int main(int argc, char **argv)
{
    hv::keepCryptoThroughExit();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FinishStoppedWork);
    return RUN_ALL_TESTS();
}
