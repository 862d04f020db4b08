/*
 * Checks that AppCommands, built with a null first argument as when signed out, disables its
 * commands and ignores calls to them.
 */
#include "Hovella/AppCommands.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace hv {
namespace {

TEST(AppCommandsTest, SignedOutEverythingIsDisabledAndActionsDoNothing)
{
    int toggles = 0;
    // engineMuted reports true, yet the title below must still read "Mute".
    AppCommands commands(nullptr,
                         {.engineMuted = [] { return std::optional(true); },
                          .toggleMute = [&] { ++toggles; },
                          .leave = {}});
    EXPECT_FALSE(commands.isNewHangEnabled());
    EXPECT_FALSE(commands.isMuteEnabled());
    EXPECT_FALSE(commands.isMiniCallEnabled());
    EXPECT_FALSE(commands.isLeaveEnabled());
    EXPECT_EQ(commands.muteTitle(), u"Mute"_qs);
    EXPECT_EQ(commands.miniCallTitle(), u"Open Mini Call"_qs);

    // Attached before the calls, so a stateChanged from one of them, refresh() included, would be
    // counted.
    QSignalSpy changed(&commands, &AppCommands::stateChanged);
    commands.newHang();
    commands.toggleMute();
    commands.toggleMiniCall();
    commands.leaveCall();
    commands.refresh();
    EXPECT_EQ(toggles, 0);
    EXPECT_EQ(changed.count(), 0);
}

} // namespace
} // namespace hv
