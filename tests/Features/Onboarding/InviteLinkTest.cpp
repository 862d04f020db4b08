/*
 * Pins down which texts count as invite links by passing them to InviteLink::destination together
 * with a base URL and comparing the optional result with the expected one. A parameterized table
 * holds the links, and plain tests after it cover the party token, the character check, the
 * launch-argument check, the identity of invocations and the base taken from the environment. The
 * table passes its base explicitly, so its results do not depend on the process environment. The
 * last test does change that environment, and removes its variable before it ends.
 */
#include "Features/Onboarding/InviteLink.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

using InviteLink::Destination;

// Six characters, the shortest length the table accepts, mixing both letter cases, a digit, an
// underscore and a hyphen, so every accepted row also exercises the allowed alphabet.
const QString kToken = u"aB3_-z"_s;
// The two sides of the upper limit: 128 characters are taken and 129 are refused.
const QString k128 = QString(128, u'x');
const QString k129 = QString(129, u'x');
const QUrl kBase(u"https://join.hovella.test"_s);

// One row of the table. The base comes last and has a default, so only rows about an unusual base
// need to spell it out.
struct LinkCase
{
    // Becomes part of the generated test name, so it has to be unique in the table and consist of
    // ASCII letters and digits, as GoogleTest asks.
    const char *name;
    QString url;
    // An empty optional means that the link must be refused.
    std::optional<Destination> expected;
    QUrl base = kBase;
};

// Readable test names in CTest: the link rather than the bytes of the case.
void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.url.toStdString();
}

// Both helpers return the optional type that the rows hold, so an expectation reads as a kind of
// invite plus its token.
std::optional<Destination> party(const QString &token) { return Destination::party(token); }
std::optional<Destination> friendOf(const QString &token) { return Destination::friendInvite(token); }

class InviteLinkTable : public ::testing::TestWithParam<LinkCase>
{
};

// The optionals are compared whole, so a refused link must give an empty result and not just a
// different destination.
TEST_P(InviteLinkTable, ParsesOrRefuses)
{
    const LinkCase &c = GetParam();
    EXPECT_EQ(InviteLink::destination(c.url, c.base), c.expected) << c.url.toStdString();
}

const std::optional<Destination> kNone;

// Most refused rows differ from an accepted link in one detail, so a failing name points at the
// broken rule. Escapes are refused even when harmless: abcde%41 would decode to the six allowed
// characters abcdeA. A bare "?" or "#" counts as well, though nothing follows it. For web links
// the base decides: with port 8080 in the base, a link without the port is refused. A base with a
// path, query or user refuses web links altogether, while links of the custom scheme still work
// under the base with a path.
INSTANTIATE_TEST_SUITE_P(
    Links,
    InviteLinkTable,
    ::testing::Values(
        // Custom scheme.
        LinkCase{"CustomParty", u"hovella://invite/i/aB3_-z"_s, party(kToken)},
        LinkCase{"CustomFriendInCapitals", u"HOVELLA://INVITE/f/aB3_-z"_s, friendOf(kToken)},
        LinkCase{"CapitalPrefix", u"hovella://invite/I/aB3_-z"_s, kNone},
        LinkCase{"OtherFirstSegment", u"hovella://invite/p/aB3_-z"_s, kNone},
        LinkCase{"OtherHost", u"hovella://party/i/aB3_-z"_s, kNone},
        LinkCase{"NoSlashesNoHost", u"hovella:invite/i/aB3_-z"_s, kNone},
        LinkCase{"EmptyHost", u"hovella:///i/aB3_-z"_s, kNone},
        LinkCase{"PortAccepted", u"hovella://invite:8080/i/aB3_-z"_s, party(kToken)},
        LinkCase{"SixAccepted", u"hovella://invite/i/abcdef"_s, party(u"abcdef"_s)},
        LinkCase{"FiveRefused", u"hovella://invite/i/abcde"_s, kNone},
        LinkCase{"Max128Accepted", u"hovella://invite/f/"_s + k128, friendOf(k128)},
        LinkCase{"Over129Refused", u"hovella://invite/f/"_s + k129, kNone},
        LinkCase{"DotRefused", u"hovella://invite/i/abc.def"_s, kNone},
        LinkCase{"TildeRefused", u"hovella://invite/i/abc~def"_s, kNone},
        LinkCase{"PlusRefused", u"hovella://invite/i/abc+def"_s, kNone},
        LinkCase{"EqualsRefused", u"hovella://invite/i/abc=def"_s, kNone},
        LinkCase{"NonAsciiLetterRefused", u"hovella://invite/i/abcdéf"_s, kNone},
        LinkCase{"EncodedNonAsciiRefused", u"hovella://invite/i/abcd%C3%A9f"_s, kNone},
        LinkCase{"EscapedAllowedLetterRefused", u"hovella://invite/i/abcde%41"_s, kNone},
        LinkCase{"EscapedSlashRefused", u"hovella://invite/i/abc%2Fdef"_s, kNone},
        LinkCase{"BrokenEscapeRefused", u"hovella://invite/i/abcdef%4"_s, kNone},
        LinkCase{"TrailingSlash", u"hovella://invite/i/aB3_-z/"_s, kNone},
        LinkCase{"SecondSegment", u"hovella://invite/i/aB3_-z/more"_s, kNone},
        LinkCase{"EmptyQuery", u"hovella://invite/i/aB3_-z?"_s, kNone},
        LinkCase{"EmptyFragment", u"hovella://invite/i/aB3_-z#"_s, kNone},
        LinkCase{"UserBeforeHost", u"hovella://me@invite/i/aB3_-z"_s, kNone},
        LinkCase{"PasswordBeforeHost", u"hovella://me:pw@invite/i/aB3_-z"_s, kNone},
        LinkCase{"NoToken", u"hovella://invite/i/"_s, kNone},
        LinkCase{"NotAURL", u"not a link"_s, kNone},
        LinkCase{"Empty", QString(), kNone},
        // Web links against the base.
        LinkCase{"WebParty", u"https://join.hovella.test/i/aB3_-z"_s, party(kToken)},
        LinkCase{"WebFriend", u"https://join.hovella.test/f/aB3_-z"_s, friendOf(kToken)},
        LinkCase{"WebHostCaseIgnored", u"HTTPS://Join.Hovella.TEST/f/aB3_-z"_s, friendOf(kToken)},
        LinkCase{"WebSchemeDiffers", u"http://join.hovella.test/i/aB3_-z"_s, kNone},
        LinkCase{"WebExplicit443", u"https://join.hovella.test:443/i/aB3_-z"_s, kNone},
        LinkCase{"WebOtherHost", u"https://evil.test/i/aB3_-z"_s, kNone},
        LinkCase{"WebTrailingSlash", u"https://join.hovella.test/i/aB3_-z/"_s, kNone},
        LinkCase{"WebEmptyQuery", u"https://join.hovella.test/i/aB3_-z?"_s, kNone},
        LinkCase{"WebQuery", u"https://join.hovella.test/i/aB3_-z?ref=1"_s, kNone},
        LinkCase{"WebEmptyFragment", u"https://join.hovella.test/i/aB3_-z#"_s, kNone},
        LinkCase{"WebUser", u"https://me@join.hovella.test/i/aB3_-z"_s, kNone},
        LinkCase{"OtherScheme", u"ftp://join.hovella.test/i/aB3_-z"_s, kNone},
        LinkCase{"BaseWithSlashPath", u"https://join.hovella.test/i/aB3_-z"_s, party(kToken),
                 QUrl(u"https://join.hovella.test/"_s)},
        LinkCase{"BasePortMatches", u"http://127.0.0.1:8080/f/aB3_-z"_s, friendOf(kToken),
                 QUrl(u"http://127.0.0.1:8080"_s)},
        LinkCase{"BasePortMissingOnLink", u"http://127.0.0.1/f/aB3_-z"_s, kNone, QUrl(u"http://127.0.0.1:8080"_s)},
        LinkCase{"BaseWithPathRefusesAll", u"https://join.hovella.test/app/i/aB3_-z"_s, kNone,
                 QUrl(u"https://join.hovella.test/app"_s)},
        LinkCase{"BaseWithPathRefusesPlain", u"https://join.hovella.test/i/aB3_-z"_s, kNone,
                 QUrl(u"https://join.hovella.test/app"_s)},
        LinkCase{"BaseNotHttp", u"ftp://join.hovella.test/i/aB3_-z"_s, kNone, QUrl(u"ftp://join.hovella.test"_s)},
        LinkCase{"BaseWithQuery", u"https://join.hovella.test/i/aB3_-z"_s, kNone,
                 QUrl(u"https://join.hovella.test?x=1"_s)},
        LinkCase{"BaseWithUser", u"https://join.hovella.test/i/aB3_-z"_s, kNone,
                 QUrl(u"https://me@join.hovella.test"_s)},
        LinkCase{"MisconfiguredBaseKeepsCustom", u"hovella://invite/i/aB3_-z"_s, party(kToken),
                 QUrl(u"https://join.hovella.test/app"_s)}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

// A well-formed friend link gives no party token, just like an unknown segment, so a caller cannot
// mistake a friend's token for a party's.
TEST(InviteLinkTest, PartyTokenOnlyForPartyLinks)
{
    EXPECT_EQ(InviteLink::partyToken(u"hovella://invite/i/aB3_-z"_s, kBase), std::optional(kToken));
    EXPECT_EQ(InviteLink::partyToken(u"hovella://invite/f/aB3_-z"_s, kBase), std::nullopt);
    EXPECT_EQ(InviteLink::partyToken(u"hovella://invite/x/aB3_-z"_s, kBase), std::nullopt);
}

// An empty text has no bad character, so this check says nothing about length; the limits of 6 and
// 128 need a check of their own. The accented letter is two bytes in UTF-8, both outside the
// allowed set.
TEST(InviteLinkTest, InvalidTokenCharacterWalksUtf8Bytes)
{
    EXPECT_FALSE(InviteLink::hasInvalidTokenCharacter(QString()));
    EXPECT_FALSE(InviteLink::hasInvalidTokenCharacter(u"AZaz09_-"_s));
    EXPECT_TRUE(InviteLink::hasInvalidTokenCharacter(u"abc def"_s));
    EXPECT_TRUE(InviteLink::hasInvalidTokenCharacter(u"é"_s));
}

// Only the scheme counts here, in either case: a web link to a foreign host passes although
// destination() would refuse it under another base. The scheme must match in full, so httpx fails
// despite starting with http.
TEST(InviteLinkTest, LaunchLinksAreTheCustomSchemeAndWebLinks)
{
    for (const QString &link : {u"hovella://invite/f/aB3_-z"_s,
                                u"HOVELLA://invite/i/aB3_-z"_s,
                                u"http://127.0.0.1:8000/f/aB3_-z"_s,
                                u"HTTPS://elsewhere.test/x"_s}) {
        EXPECT_TRUE(InviteLink::isLaunchLink(link)) << link.toStdString();
    }
    for (const QString &argument : {u"--autostart"_s,
                                    u"/home/me/f/aB3_-z"_s,
                                    u"ftp://host/f/aB3_-z"_s,
                                    u":invite/f/aB3_-z"_s,
                                    u"httpx://host/f/aB3_-z"_s,
                                    QString()}) {
        EXPECT_FALSE(InviteLink::isLaunchLink(argument)) << argument.toStdString();
    }
}

// Opening the same link twice has to register as two events, so equality needs the same id as well
// as the same URL. Copying both into a new object gives an equal one.
TEST(InviteLinkTest, InvocationsOfTheSameUrlAreDistinctByIdentity)
{
    const InviteInvocation first(u"hovella://invite/i/aB3_-z"_s);
    const InviteInvocation second(u"hovella://invite/i/aB3_-z"_s);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, InviteInvocation(first.url, first.id));
}

TEST(InviteLinkTest, ConfiguredBaseFollowsTheEnvironmentEachTime)
{
    qputenv("HOVELLA_INVITE_LINK_BASE", "https://first.hovella.test");
    EXPECT_TRUE(InviteLink::destination(u"https://first.hovella.test/i/aB3_-z"_s, InviteLink::configuredBase()));
    // The same link is now refused, which shows that configuredBase() reads the variable on each
    // call and keeps no earlier value.
    qputenv("HOVELLA_INVITE_LINK_BASE", "https://second.hovella.test");
    EXPECT_FALSE(InviteLink::destination(u"https://first.hovella.test/i/aB3_-z"_s, InviteLink::configuredBase()));
    // The variable belongs to the whole process, so leaving it set would leak this base into tests
    // that run later.
    qunsetenv("HOVELLA_INVITE_LINK_BASE");
}

} // namespace
} // namespace hv::onboarding
