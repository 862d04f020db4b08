/*
 * Drives the update gate with a fake checker and the real policy cache over a settings file in a
 * temporary directory. A check asks for the channel's policy and stores the answer, or falls back
 * on the cached record when there is none, and then measures the installed version against the
 * minimum. Gates made in one test share the checker and the cache, so what one gate stored or
 * asked is seen by the next, and loops over rows reset what they count. Further tests pin the
 * stored format, the change signal, overlapping and repeated checks, and the addresses that may be
 * opened.
 */
#include "FakeAppVersionChecker.h"
#include "Features/Onboarding/AppVersionGateModel.h"
#include "Features/Onboarding/UserDefaultsAppVersionPolicyCache.h"
#include "Generated/AppVersionPolicy.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

using api::AppVersionResponse;
using api::Channel;
using GateKind = AppVersionGateModel::StateKind;
using State = AppVersionGateModel::State;

using FakeChecker = FakeAppVersionChecker;

// Fields without a parameter keep their defaults; a test that needs the latest version or a date
// sets it afterwards. A nullopt minimum stays absent, and a policy lacking either half of the
// minimum holds nobody back.
AppVersionResponse policy(Channel channel,
                          std::optional<QString> minimumVersion,
                          std::optional<qint64> minimumBuild,
                          QString url = u"https://example.test/get"_s)
{
    AppVersionResponse p;
    p.channel = channel;
    p.minimumRequiredMarketingVersion = std::move(minimumVersion);
    p.minimumRequiredBuild = minimumBuild;
    p.updateUrl = std::move(url);
    return p;
}

class AppVersionGateModelTest : public ::testing::Test
{
protected:
    // The gate comes back undecided: nothing is asked until check() or appear() is called. Its
    // channel defaults to the App Store, as most tables use only one.
    std::unique_ptr<AppVersionGateModel>
    makeGate(std::optional<NumericAppVersion> installed, bool permits, Channel channel = Channel::AppStore)
    {
        return std::make_unique<AppVersionGateModel>(checker,
                                                     cache,
                                                     channel,
                                                     std::move(installed),
                                                     permits,
                                                     [this](const QUrl &url) {
                                                         // Addresses are collected here instead of being
                                                         // handed to the desktop, so tests can count and
                                                         // compare them.
                                                         opened.append(url);
                                                     });
    }
    // Runs the check to its end before reading the state, so the result is never the passing
    // Checking state of a request under way.
    State decide(AppVersionGateModel &gate)
    {
        test::runTask(gate.check());
        return gate.state();
    }

    QTemporaryDir dir;
    // Order matters from here down: the file path needs dir, and the cache is built over defaults,
    // so each must be declared after the one it uses.
    UserDefaults defaults = UserDefaults::atPath(dir.filePath(u"defaults.conf"_s));
    std::shared_ptr<FakeChecker> checker = std::make_shared<FakeChecker>();
    // Tests also write and read defaults directly, which lets them plant a record the cache would
    // not write and look at the raw bytes it did write.
    std::shared_ptr<UserDefaultsAppVersionPolicyCache> cache =
        std::make_shared<UserDefaultsAppVersionPolicyCache>(UserDefaultsAppVersionPolicyCache::over(defaults));
    QList<QUrl> opened;
    const NumericAppVersion installed = *NumericAppVersion::make(u"1.4.2"_s, 7);
};

// The gate's decision table, one row per case: what is fetched, what is cached, and the state it leads to.
TEST_F(AppVersionGateModelTest, DecisionTable)
{
    // The two addresses differ so that the expected state tells which policy decided, the fetched
    // or the cached one.
    const QUrl fetchedURL(u"https://example.test/fetched"_s);
    const QUrl cachedURL(u"https://example.test/cached"_s);
    struct Row
    {
        const char *name;
        bool hasInstalled;
        // An empty value stands for being offline: the checker then has no policy to give.
        std::optional<AppVersionResponse> fetched;
        std::optional<AppVersionResponse> cached;
        // Counts where no policy settles the matter: with no installed version, or offline without
        // a cached minimum that blocks. True then gives ready and false unavailable. A cached
        // minimum above the installed version blocks either way.
        bool permits;
        State expected;
    };
    // Installed is 1.4.2, so a minimum of 1.5.0 asks for an update although the installed build 7
    // is higher than 1.
    const auto above = [](QString url) {
        return policy(Channel::AppStore, u"1.5.0"_s, 1, std::move(url));
    };
    const auto below = [](QString url) {
        return policy(Channel::AppStore, u"1.4.0"_s, 1, std::move(url));
    };
    const std::vector<Row> rows{
        {"no version, permitted", false, above(u"x"_s), above(u"y"_s), true, State::ready()},
        {"no version, not permitted", false, above(u"x"_s), above(u"y"_s), false, State::unavailable()},
        {"fetched minimum above",
         true,
         above(fetchedURL.toString()),
         std::nullopt,
         false,
         State::updateRequired(fetchedURL)},
        {"fetched minimum below",
         true,
         below(fetchedURL.toString()),
         above(cachedURL.toString()),
         false,
         State::ready()},
        {"offline, cached above, not permitted",
         true,
         std::nullopt,
         above(cachedURL.toString()),
         false,
         State::updateRequired(cachedURL)},
        {"offline, cached above, permitted",
         true,
         std::nullopt,
         above(cachedURL.toString()),
         true,
         State::updateRequired(cachedURL)},
        {"offline, cached below, permitted", true, std::nullopt, below(cachedURL.toString()), true, State::ready()},
        {"offline, cached below, not permitted",
         true,
         std::nullopt,
         below(cachedURL.toString()),
         false,
         State::unavailable()},
        {"offline, nothing cached, permitted", true, std::nullopt, std::nullopt, true, State::ready()},
        {"offline, nothing cached, not permitted", true, std::nullopt, std::nullopt, false, State::unavailable()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the row before left. Otherwise "offline, nothing cached" would find the
        // 1.4.0 policy stored for the row above it and test the wrong case.
        defaults.remove(UserDefaultsAppVersionPolicyCache::kKeyPrefix + u"appStore"_s);
        if (row.cached) {
            cache->store(*row.cached);
        }
        checker->answer = row.fetched;
        // Emptied for each row, so the size checked below counts this row's requests only.
        checker->asked.clear();
        auto gate = makeGate(row.hasInstalled ? std::optional(installed) : std::nullopt, row.permits);
        EXPECT_EQ(gate->state(), State::checking());
        EXPECT_EQ(decide(*gate), row.expected);
        // With no installed version there is nothing to compare, so the gate decides without
        // asking at all.
        EXPECT_EQ(checker->asked.size(), row.hasInstalled ? 1u : 0u);
        // A fetched policy always replaces the cached one, whatever it decided.
        if (row.hasInstalled && row.fetched) {
            EXPECT_EQ(cache->load(Channel::AppStore), row.fetched);
        } else {
            // Nothing was fetched, so the record must be just as it was planted. In the first two
            // rows this also shows that the checker's "x" policy never reached the cache.
            EXPECT_EQ(cache->load(Channel::AppStore), row.cached);
        }
    }
}

// Where the installed version stands against a minimum: components compare as numbers, then builds.
TEST_F(AppVersionGateModelTest, BelowTheMinimumComparesComponentsThenBuild)
{
    struct Row
    {
        QString installedVersion;
        qint64 installedBuild;
        std::optional<QString> minimumVersion;
        std::optional<qint64> minimumBuild;
        bool updateRequired;
    };
    // Build 6 against 7 at the same version is too old. 1.10.0 passes a minimum of 1.9.0 because
    // 10 is more than 9, where a comparison as text would say the opposite. Build 999 does not
    // help 1.9.9 against 1.10.0, as builds count only between equal versions. The last five rows
    // have a minimum that is incomplete or not well formed, such as "9.0", "9.01.0" or build 0,
    // and such a minimum blocks nobody.
    const std::vector<Row> rows{
        {u"1.4.2"_s, 6, u"1.4.2"_s, 7, true},
        {u"1.4.2"_s, 7, u"1.4.2"_s, 7, false},
        {u"1.10.0"_s, 1, u"1.9.0"_s, 1, false},
        {u"1.9.9"_s, 999, u"1.10.0"_s, 1, true},
        {u"1.0.0"_s, 1, std::nullopt, 99, false},
        {u"1.0.0"_s, 1, u"9.0.0"_s, std::nullopt, false},
        {u"1.0.0"_s, 1, u"9.0"_s, 1, false},
        {u"1.0.0"_s, 1, u"9.01.0"_s, 1, false},
        {u"1.0.0"_s, 1, u"9.0.0"_s, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QString(row.installedVersion + u" (" + QString::number(row.installedBuild) + u") against "
                             + row.minimumVersion.value_or(u"-"_s) + u" ("
                             + QString::number(row.minimumBuild.value_or(-1)) + u")")
                         .toStdString());
        checker->answer = policy(Channel::AppStore, row.minimumVersion, row.minimumBuild);
        // With permission false, an installed version that failed to parse would end as
        // Unavailable and fail its row, rather than pass as Ready.
        auto gate = makeGate(NumericAppVersion::make(row.installedVersion, row.installedBuild), false);
        EXPECT_EQ(decide(*gate).kind, row.updateRequired ? GateKind::UpdateRequired : GateKind::Ready);
    }
}

TEST_F(AppVersionGateModelTest, CachedPoliciesStayWithTheirChannel)
{
    cache->store(policy(Channel::TestFlight, u"9.0.0"_s, 1));
    EXPECT_EQ(cache->load(Channel::AppStore), std::nullopt);
    // No answer is set on the checker, so both gates depend on the cache. The App Store gate finds
    // no record and is unavailable, while the TestFlight one finds 9.0.0 against 1.4.2.
    EXPECT_EQ(decide(*makeGate(installed, false, Channel::AppStore)), State::unavailable());
    EXPECT_EQ(decide(*makeGate(installed, false, Channel::TestFlight)).kind, GateKind::UpdateRequired);
    EXPECT_EQ(checker->asked, (std::vector{Channel::AppStore, Channel::TestFlight}));

    // A record filed under one channel's key but naming the other is ignored.
    defaults.setValue(UserDefaultsAppVersionPolicyCache::kKeyPrefix + u"appStore"_s,
                      QByteArray(R"({"channel":"testFlight","updateURL":"https://x.test"})"));
    EXPECT_EQ(cache->load(Channel::AppStore), std::nullopt);
}

// The stored record: its exact keys, absent optionals left out, and what reading refuses (left in place).
TEST_F(AppVersionGateModelTest, StoredRecordsAreReadStrictlyAndLeftInPlaceWhenUnreadable)
{
    // The address is kept as plain text and comes back unchanged even when it is no URL. Judging
    // it is left to the gate.
    AppVersionResponse full = policy(Channel::TestFlight, u"2.0.0"_s, 12, u"not a url at all"_s);
    // Read through a double, this number would come back as 9007199254740992.
    full.latestBuild = 9007199254740993; // above 2^53: must survive as an integer
    full.latestMarketingVersion = u"2.1.0"_s;
    full.createdAt = instantFromUnixSeconds(1000);
    cache->store(full);
    // The key is spelled out instead of built from kKeyPrefix, so a changed prefix, which would
    // leave earlier records unread, fails here.
    const QByteArray stored = defaults.value(u"hovella.app-version-policy.testFlight"_s).toByteArray();
    // Looked for piece by piece, so the order of the keys does not matter, though the compact form
    // without spaces does.
    for (const char *key : {"\"channel\":\"testFlight\"",
                            "\"latestBuild\":9007199254740993",
                            "\"latestMarketingVersion\":\"2.1.0\"",
                            "\"minimumRequiredBuild\":12",
                            "\"minimumRequiredMarketingVersion\":\"2.0.0\"",
                            "\"updateURL\":\"not a url at all\""}) {
        EXPECT_TRUE(stored.contains(key)) << key << " in " << stored.toStdString();
    }
    EXPECT_FALSE(stored.contains("created")) << "dates are not kept";
    AppVersionResponse expected = full;
    expected.createdAt.reset();
    EXPECT_EQ(cache->load(Channel::TestFlight), expected);
    // An absent minimum is left out of the record and not written as null, although reading
    // accepts null as well.
    EXPECT_EQ(UserDefaultsAppVersionPolicyCache::encode(policy(Channel::AppStore, std::nullopt, std::nullopt, u"u"_s)),
              QByteArray(R"({"channel":"appStore","updateURL":"u"})"));

    struct Row
    {
        const char *json;
        bool readable;
    };
    // Reading passes over unknown keys, takes null as absent and lets a negative build through. It
    // refuses a root that is no object, a missing or unknown channel, a missing address and values
    // of the wrong type. Builds must be whole and fit 64 signed bits: 9223372036854775808 is one
    // more than the largest.
    const std::vector<Row> rows{
        {R"({"channel":"appStore","updateURL":"u","minimumRequiredBuild":null,"other":[1]})", true},
        {R"({"channel":"appStore","updateURL":"u","latestBuild":-3})", true},
        {"not json", false},
        {R"(["channel","appStore"])", false},
        {R"({"updateURL":"u"})", false},
        {R"({"channel":"appStore"})", false},
        {R"({"channel":"appStore","updateURL":5})", false},
        {R"({"channel":"beta","updateURL":"u"})", false},
        {R"({"channel":"appStore","updateURL":"u","minimumRequiredBuild":"7"})", false},
        {R"({"channel":"appStore","updateURL":"u","minimumRequiredBuild":1.5})", false},
        {R"({"channel":"appStore","updateURL":"u","minimumRequiredBuild":9223372036854775808})", false},
        {R"({"channel":"appStore","updateURL":"u","minimumRequiredMarketingVersion":1})", false},
    };
    const QString key = u"hovella.app-version-policy.appStore"_s;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.json);
        defaults.setValue(key, QByteArray(row.json));
        EXPECT_EQ(cache->load(Channel::AppStore).has_value(), row.readable);
        // Holds for the readable rows too: loading must not write the record back in a tidier
        // form.
        EXPECT_EQ(defaults.value(key).toByteArray(), QByteArray(row.json));
    }
}

TEST_F(AppVersionGateModelTest, OnlyAStateChangeNotifiesAndADecidedGateDoesNotFetchAgain)
{
    checker->answer = policy(Channel::AppStore, u"1.0.0"_s, 1);
    auto gate = makeGate(installed, false);
    QSignalSpy changed(gate.get(), &AppVersionGateModel::stateChanged);
    // A new gate is already checking, so this sets the state it has and must stay silent.
    gate->setState(State::checking());
    EXPECT_EQ(changed.count(), 0);

    gate->appear();
    // appear() only starts the check, so the event loop has to run until the gate has decided.
    ASSERT_TRUE(test::runUntil([&] {
        return gate->stateKind() == GateKind::Ready;
    }));
    EXPECT_EQ(changed.count(), 1);
    gate->disappear();
    gate->appear(); // back on screen: decided, so nothing is asked
    // Calling check() directly is held back as well, so the guard does not depend on going through
    // appear().
    test::runTask(gate->check());
    EXPECT_EQ(checker->asked.size(), 1u);
    gate->setState(State::updateRequired(QUrl(u"https://a.test"_s)));
    gate->setState(State::updateRequired(QUrl(u"https://a.test"_s)));
    gate->setState(State::updateRequired(QUrl(u"https://b.test"_s)));
    // Ready was the first change and the two addresses make it three. Setting the first address
    // again adds nothing, while a new address under the same kind does count.
    EXPECT_EQ(changed.count(), 3);
}

// The launch starts the check while the window is made and the gate's view says it appeared once it is up: the
// one request goes on and decides, rather than a second one taking its place.
TEST_F(AppVersionGateModelTest, AppearingWhileACheckRunsAsksOnce)
{
    checker->answer = policy(Channel::AppStore, u"9.0.0"_s, 1);
    // Keeps the request open, so the second appear() comes while the first check is still waiting.
    checker->hold = true;
    auto gate = makeGate(installed, false);
    gate->appear();
    // Lets the first check get as far as the checker. Without it the second call might come before
    // anything had been asked.
    test::spin();
    gate->appear();
    checker->hold = false;
    ASSERT_TRUE(test::runUntil([&] {
        return gate->stateKind() == GateKind::UpdateRequired;
    }));
    EXPECT_EQ(checker->asked.size(), 1u);
}

TEST_F(AppVersionGateModelTest, TryAgainFetchesAnewAndComesBackUnavailableWhenStillOffline)
{
    auto gate = makeGate(installed, false);
    EXPECT_EQ(decide(*gate), State::unavailable());
    QList<GateKind> seen;
    // Connected after the first decision, so the list holds only what tryAgain() brings about.
    QObject::connect(gate.get(), &AppVersionGateModel::stateChanged, [&] {
        seen.append(gate->stateKind());
    });
    gate->tryAgain();
    EXPECT_EQ(gate->stateKind(), GateKind::Checking) << "the progress indicator replaces the screen at once";
    ASSERT_TRUE(test::runUntil([&] {
        return gate->stateKind() != GateKind::Checking;
    }));
    // Unavailable is reported again although it was also the state before, because Checking came
    // between.
    EXPECT_EQ(seen, (QList<GateKind>{GateKind::Checking, GateKind::Unavailable}));
    // Unlike appear() on a decided gate, trying again does ask a second time.
    EXPECT_EQ(checker->asked.size(), 2u);

    // The minimum is the installed version itself with build 1 against 7, and meeting the minimum
    // is enough.
    checker->answer = policy(Channel::AppStore, u"1.4.2"_s, 1);
    test::runTask(gate->retry());
    EXPECT_EQ(gate->state(), State::ready());
}

// The update address comes from the network: only web pages reach the desktop's URL handler.
TEST_F(AppVersionGateModelTest, DownloadOpensOnlyWebAddresses)
{
    // The page used in place of an address that is refused, so the user always has somewhere to
    // get the update.
    const QUrl fallback = api::defaultUpdatePage();
    struct Row
    {
        QString url;
        QUrl opened;
    };
    // http and https addresses pass unchanged, query included. Plain text, a relative path and the
    // file, hovella and javascript schemes all give way to the fallback page.
    const std::vector<Row> rows{
        {u"https://example.test/get?x=1"_s, QUrl(u"https://example.test/get?x=1"_s)},
        {u"http://example.test/get"_s, QUrl(u"http://example.test/get"_s)},
        {u"not a url"_s, fallback},
        {u"file:///usr/bin/env"_s, fallback},
        {u"hovella://invite/f/abcdef"_s, fallback},
        {u"javascript:alert(1)"_s, fallback},
        {u"/relative/path"_s, fallback},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        opened.clear();
        checker->answer = policy(Channel::AppStore, u"9.0.0"_s, 1, row.url);
        auto gate = makeGate(installed, true);
        // Its effect is checked at the end of the row: had it opened anything, the list would hold
        // two entries instead of one.
        gate->openDownload(); // still checking: nothing to open
        // The replacement is already in the state, before anything is opened, so whoever reads the
        // state never sees the refused address.
        EXPECT_EQ(decide(*gate), State::updateRequired(row.opened));
        gate->openDownload();
        EXPECT_EQ(opened, QList<QUrl>{row.opened});
    }
}

} // namespace
} // namespace hv::onboarding
