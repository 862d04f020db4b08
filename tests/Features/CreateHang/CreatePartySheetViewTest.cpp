/*
 * Renders the create-hang sheet's QML offscreen and checks that clicks and keys reach the model
 * and that the model's state shows in the items. Loading a test offers the friends, builds the
 * model and hands it to the QML under a context name. The test then finds items by object name,
 * acts on them, and reads both the items and the model. Each test also ends with a check that no
 * QML warnings or missing symbols were collected on the way.
 */
#include "../Parties/FakedHomeStores.h"
#include "Async/VirtualClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/CreateHang/CreatePartySheetModel.h"
#include "Features/Parties/PartiesStore.h"
#include "Networking/Rest/APIFailure.h"
#include "support/FakeAddressBook.h"
#include "support/FakeContactsSyncAPI.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::createhang {
namespace {

using test::runTask;
using test::runUntil;

// The create-hang sheet rendered offscreen, driven through its objectNames.
class CreatePartySheetViewTest : public ::testing::Test, protected test::FakedHomeStores
{
protected:
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }

    // The order is fixed: friends, model, context property, then the QML, whose text names
    // testSheet and looks it up while loading. A failed load only returns from this helper, since
    // an ASSERT does not end the calling test.
    void load(QList<ContactMatchDTO> friends, QSet<UserID> initialPicks = {})
    {
        offer(std::move(friends));
        CreatePartySheetModel::Inputs inputs;
        inputs.store = store.get();
        inputs.contacts = contacts.get();
        inputs.initialPicks = std::move(initialPicks);
        inputs.copyToPasteboard = [this](const QString &text) {
            copied << text;
        };
        sheet = std::make_unique<CreatePartySheetModel>(std::move(inputs));
        QObject::connect(sheet.get(), &CreatePartySheetModel::dismissRequested, sheet.get(), [this] {
            ++dismissals;
        });
        ui.engine().rootContext()->setContextProperty(u"testSheet"_s, sheet.get());
        ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.CreateHang
CreatePartySheet { sheet: testSheet }
)",
                                {520, 600}));
    }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR), and the sheet's background checked.
    void shoot(const QString &screen)
    {
        // The background is compared with the theme's colour for each appearance, so a sheet that
        // ignores the switch to dark fails here. The sampled patch is 8 by 8, near the top left
        // corner.
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            const QImage image = ui.grab();
            EXPECT_TRUE(test::UiDriver::regionMatches(image, {4, 4, 8, 8}, ui.theme()->windowBackground(), 2))
                << screen.toStdString() << (dark ? " dark" : " light");
            // Without the variable nothing is written, and the colour check above still runs.
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u'/' + screen + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        // The forced appearance is cleared, so the rest of the test does not stay in dark mode.
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }
    static QList<ContactMatchDTO> friends(const QStringList &names)
    {
        QList<ContactMatchDTO> out;
        for (const auto &name : names) {
            // All of them share one phone number; only the fresh user id tells them apart.
            out << ContactMatchDTO{u"+14155550100"_s, QString(), UserID(QUuid::createUuid()), name, 0};
        }
        return out;
    }

    // Declared before the driver, so the driver and its QML are destroyed first and never outlive
    // the model they are bound to.
    std::unique_ptr<CreatePartySheetModel> sheet;
    test::UiDriver ui;
    QStringList copied;
    int dismissals = 0;
};

TEST_F(CreatePartySheetViewTest, TappingFriendsBuildsTheCrewAndTheStartLabel)
{
    const auto people = friends(
        {u"Ben Ito"_s, u"Cara Diaz"_s, u"Dev Shah"_s, u"Eli Moss"_s, u"Fay Lin"_s, u"Gus Park"_s, u"Hana Ode"_s});
    load(people);
    EXPECT_FALSE(ui.item(u"parties.crew"_s)->isVisible());
    EXPECT_EQ(ui.item(u"parties.confirmCreate.title"_s)->property("text"), u"Start hang"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"parties.copyLink"_s)),
              u"Start the hang and copy its invite link"_s);
    shoot(u"create-hang-empty-picks"_s);

    // Four picks are one more than the start button previews, which is the smallest number that
    // shows the overflow text.
    for (int i = 0; i < 4; ++i) {
        ui.click(ui.item(u"parties.member."_s + QString::number(i)));
    }
    EXPECT_EQ(sheet->picks()->pickedCount(), 4);
    EXPECT_TRUE(ui.item(u"parties.crew"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"parties.member.0.check"_s)->isVisible());
    EXPECT_FALSE(ui.item(u"parties.member.5.check"_s)->isVisible());
    // The border is a grouped property, an object of its own, so its width is read through a
    // second lookup. Width 0 means that a row not picked has no ring.
    EXPECT_EQ(ui.item(u"parties.member.5.ring"_s)->property("border").value<QObject *>()->property("width"), 0);
    EXPECT_TRUE(ui.item(u"parties.confirmCreate.overflow"_s)->isVisible());
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"parties.crew.0"_s)), u"Remove Ben Ito"_s);
    // The crew bubbles are stacked, so the earlier one needs the higher z value.
    EXPECT_GT(ui.item(u"parties.crew.0"_s)->z(), ui.item(u"parties.crew.1"_s)->z()) << "the first lies on top";
    shoot(u"create-hang-picked"_s);

    // A click on a crew bubble removes that person. Four picks become three, all of them fit in
    // the preview, and the overflow text goes away.
    ui.click(ui.item(u"parties.crew.0"_s));
    EXPECT_EQ(sheet->picks()->pickedCount(), 3);
    EXPECT_FALSE(ui.item(u"parties.confirmCreate.overflow"_s)->isVisible());

    ui.keyClick(Qt::Key_Escape);
    EXPECT_EQ(dismissals, 1);
}

// With nobody to pick, the empty state takes the place of the list, but the hang can still be
// started. The failed start must leave the sheet open with its sentence visible.
TEST_F(CreatePartySheetViewTest, WithoutFriendsTheEmptyStateShowsAndAFailedStartIsShownAboveTheButtons)
{
    load({});
    EXPECT_TRUE(ui.item(u"parties.noPeople"_s)->isVisible());
    EXPECT_FALSE(ui.item(u"parties.people"_s)->isVisible());
    api->createScript.fail(APIFailure::status(503));
    ui.click(ui.item(u"parties.copyLink"_s));
    ASSERT_TRUE(runUntil([this] {
        return !sheet->isCopyingLink();
    }));
    EXPECT_TRUE(ui.item(u"parties.createError"_s)->isVisible());
    EXPECT_FALSE(ui.item(u"parties.createError"_s)->property("text").toString().isEmpty());
    // The button has to work again after the failure, so the user can retry from the same sheet.
    EXPECT_TRUE(ui.item(u"parties.confirmCreate"_s)->isEnabled());
    EXPECT_EQ(dismissals, 0);
    shoot(u"create-hang-no-friends-error"_s);
}

} // namespace
} // namespace hv::createhang
