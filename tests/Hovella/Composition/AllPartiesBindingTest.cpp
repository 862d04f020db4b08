#include "Async/VirtualClock.h"
#include "Features/Parties/IncomingRings.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/Composition/AllPartiesBinding.h"
#include "Hovella/Composition/GraphPartiesStore.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Windows/WindowRouter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace hv::partylist {
namespace {

using test::runUntil;
using test::spin;

// The single-column home over a signed-in graph that was never started: what it reads comes from the graph.
TEST(AllPartiesBindingTest, TheColumnReadsTheGraphsStoreRingsCreateRequestsAndCallPresentation)
{
    auto clock = std::make_shared<VirtualClock>();
    WindowRouter router(clock);
    SignedInGraph::Inputs inputs;
    inputs.viewerID = UserID(QUuid::createUuid());
    inputs.clock = clock;
    inputs.windowRouter = &router;
    inputs.factories.partiesStore = &GraphPartiesStore::make;
    SignedInGraph stack(std::move(inputs));
    ASSERT_TRUE(stack.partiesStore());
    ASSERT_TRUE(stack.incomingRings());

    UserDTO user;
    user.id = stack.viewerID();
    user.displayName = QStringLiteral("Ann Lee");
    AllPartiesBinding binding(user, nullptr, &stack, nullptr, clock);
    AllPartiesModel &home = *binding.home();
    EXPECT_TRUE(home.ring()) << "the ring overlay follows the graph's rings";
    EXPECT_TRUE(home.view().showsRingOverlay);
    EXPECT_EQ(home.view().listState, partylist::CompactHomeKinds::ListState::ListLoading);

    // New Hang from elsewhere in the application opens the column's create sheet with the picks.
    const UserID ben(QUuid::createUuid());
    stack.requestCreateParty({ben});
    ASSERT_TRUE(home.createSheet());
    home.createSheet()->picks()->seedPicks();
    EXPECT_EQ(home.createSheet()->picks()->picked(), QSet<UserID>{ben});
    EXPECT_FALSE(stack.hasCreateRequest()) << "taken once";

    // The graph's call presentation is the one the column watches.
    auto move = stack.callScenes()->presentation()->move(WindowDestination::MiniCall,
                                                         &router,
                                                         CallPresentationCoordinator::kMoveTimeout);
    ASSERT_TRUE(router.currentRequest());
    router.markHostOpened(router.currentRequest()->id);
    router.confirmPresented(router.currentRequest()->id);
    ASSERT_TRUE(test::runTask(std::move(move)));
    EXPECT_TRUE(home.isCallInMiniWindow());

    // Without an invite model the friend invite fails quietly and the bubble comes back.
    home.invite()->start();
    spin();
    EXPECT_FALSE(home.invite()->isLoading());
    EXPECT_FALSE(home.invite()->share());
}

} // namespace
} // namespace hv::partylist
