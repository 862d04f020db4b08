// The automation socket's input requests, as a benchmark on the offscreen platform drives the app with them: a
// click on an item's centre, typed text and a key reach the item as the user's would, and an item that does not
// show takes none.
#include "Hovella/TestAutomation.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

TEST(TestAutomationTest, AClickTypedTextAndAKeyReachTheItemsThatShow)
{
    test::UiDriver ui;
    QObject *root = ui.loadText(R"(
import QtQuick
import QtQuick.Controls
Item {
    property int clicks: 0
    property string accepted
    Column {
        Button { objectName: "button"; text: "Go"; onClicked: parent.parent.clicks++ }
        TextField { id: field; objectName: "field"; width: 200; onAccepted: parent.parent.accepted = field.text }
        Button { objectName: "hidden"; visible: false; onClicked: parent.parent.clicks += 100 }
    }
}
)");
    ASSERT_TRUE(root);
    TestAutomation automation;
    const auto ask =
        [&automation](const QString &op, const QString &name, const QString &key = {}, const QString &value = {}) {
            QJsonObject request{{u"op"_s, op}, {u"name"_s, name}};
            if (!key.isEmpty()) {
                request.insert(key, value);
            }
            return automation.handle(request);
        };

    EXPECT_TRUE(ask(u"click"_s, u"button"_s).value(u"ok"_s).toBool());
    EXPECT_EQ(root->property("clicks").toInt(), 1);

    EXPECT_TRUE(ask(u"type"_s, u"field"_s, u"text"_s, u"5550142"_s).value(u"ok"_s).toBool());
    EXPECT_EQ(ui.item(u"field"_s)->property("text").toString(), u"5550142"_s);
    EXPECT_TRUE(ask(u"key"_s, u"field"_s, u"key"_s, u"Return"_s).value(u"ok"_s).toBool());
    EXPECT_EQ(root->property("accepted").toString(), u"5550142"_s);

    const QJsonObject hidden = ask(u"click"_s, u"hidden"_s);
    EXPECT_FALSE(hidden.value(u"ok"_s).toBool());
    EXPECT_EQ(hidden.value(u"error"_s).toString(), u"hidden is not shown"_s);
    EXPECT_FALSE(ask(u"key"_s, u"field"_s, u"key"_s, QString()).value(u"ok"_s).toBool());
    EXPECT_EQ(root->property("clicks").toInt(), 1);
}

} // namespace
} // namespace hv
