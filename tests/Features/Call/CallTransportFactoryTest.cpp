/*
 * Checks how call transports are configured and made: environment text becomes an ICE policy, a
 * viewer and settings become transport options, and a two-stage factory yields the transports. The
 * first stage takes a viewer and a label for one engine; the function it returns is then called
 * once per connection attempt. The tests look only at what is built and never start a transport.
 */
#include "Features/Call/CallTransportFactory.h"
#include "Media/SyntheticCaptureSource.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

TEST(CallTransportFactoryTest, IcePolicyFollowsTheListedAddresses)
{
    const struct
    {
        QString listed;
        QStringList expected;
    } cases[] = {
        {{}, {}},
        {u"127.0.0.1"_s, {u"127.0.0.1"_s}},
        {u" 127.0.0.1 , ::1 ,"_s, {u"127.0.0.1"_s, u"::1"_s}},
        {u" , "_s, {}},
    };
    for (const auto &c : cases) {
        QHash<QString, QString> environment;
        // A default QString is null, so the first row leaves the variable out of the map, while
        // the row holding only a comma and spaces inserts it; both must give an empty list.
        if (!c.listed.isNull()) {
            environment.insert(QString::fromLatin1(CallTransportSettings::kIceAddressesVariable), c.listed);
        }
        const IcePolicy policy = CallTransportSettings::icePolicyFrom(environment);
        EXPECT_EQ(policy.localAddresses, c.expected) << c.listed.toStdString();
        EXPECT_TRUE(policy.stunServer.isEmpty()) << "only host candidates: no STUN server";
    }
}

TEST(CallTransportFactoryTest, TransportsCarryTheViewerTheCameraLayersAndThePolicy)
{
    CallTransportSettings settings;
    settings.ice.localAddresses = {u"127.0.0.1"_s};
    settings.audioSource = u"audiotestsrc"_s;
    const UserID viewer(QUuid::createUuid());

    const CallTransport::Options options = callTransportOptions(viewer, settings);

    EXPECT_EQ(options.selfMember, viewer.rawValue());
    EXPECT_TRUE(options.config.simulcast);
    EXPECT_EQ(options.config.maxBitrateBps, 1200000);
    EXPECT_EQ(options.ice.localAddresses, QStringList{u"127.0.0.1"_s});
    EXPECT_EQ(options.audioSource, u"audiotestsrc"_s);
    // The settings above never assign audioSink, so this pins the default.
    EXPECT_EQ(options.audioSink, u"pulsesink"_s);
    // A clock that outlives every transport, so that work a transport leaves behind never reads a dead one.
    ASSERT_NE(options.clock, nullptr);
    EXPECT_EQ(callTransportOptions(UserID(QUuid::createUuid()), settings).clock, options.clock);
}

TEST(CallTransportFactoryTest, EachEngineGetsOneCameraAndEachAttemptANewTransport)
{
    QStringList labels;
    std::vector<std::shared_ptr<CaptureSource>> cameras;
    CallTransportSettings settings;
    // The list of labels doubles as a count of cameras made. Both lists are captured by reference,
    // so they are declared before the maker and outlive it.
    settings.makeCamera = [&labels, &cameras](const QString &label) {
        labels.append(label);
        cameras.push_back(std::make_shared<SyntheticCaptureSource>(label));
        return cameras.back();
    };
    const auto maker = makeCallTransportFactory(std::move(settings));
    const UserID viewer(QUuid::createUuid());

    const auto firstEngine = maker(viewer, u"Ada"_s);
    const auto a = firstEngine();
    const auto b = firstEngine();
    EXPECT_EQ(labels, QStringList{u"Ada"_s}) << "the attempts of one engine share its camera";
    ASSERT_TRUE(std::dynamic_pointer_cast<CallTransport>(a));
    ASSERT_TRUE(std::dynamic_pointer_cast<CallTransport>(b));
    EXPECT_NE(a, b);
    EXPECT_EQ(a->currentState(), TransportState::Idle) << "making a transport starts nothing";

    const auto secondEngine = maker(viewer, u"Ada L."_s);
    // Checked before secondEngine is called, so the camera must be made together with the engine's
    // factory, not at its first attempt. The extra parentheses keep the comma inside the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(labels, (QStringList{u"Ada"_s, u"Ada L."_s}));
    EXPECT_TRUE(std::dynamic_pointer_cast<CallTransport>(secondEngine()));
}

TEST(CallTransportFactoryTest, AnEngineWithoutACameraStillMakesTransports)
{
    const auto maker = makeCallTransportFactory(CallTransportSettings{});
    const auto factory = maker(UserID(QUuid::createUuid()), u"Ada"_s);
    EXPECT_TRUE(std::dynamic_pointer_cast<CallTransport>(factory()));
}

} // namespace
} // namespace hv
