#include "DesignSystem/Theme.h"

#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Logging.h"

#include <QFontDatabase>
#include <QQmlEngine>
#include <QResource>
#include <QStringTokenizer>
#include <QTextBoundaryFinder>

#include <cstdint>
#include <mutex>
#include <type_traits>

#include <fontconfig/fontconfig.h>

using namespace Qt::StringLiterals;

namespace hv::design {

static_assert(!std::is_default_constructible_v<Theme>, "QML must make the theme through Theme::create");

namespace {

// The bundled faces (built into the binary from the Debian font packages, see CMakeLists.txt).
constexpr const char *kFontResources[] = {
    ":/hv/fonts/Inter-Regular.otf",
    ":/hv/fonts/Inter-Medium.otf",
    ":/hv/fonts/Inter-SemiBold.otf",
    ":/hv/fonts/Inter-Bold.otf",
    ":/hv/fonts/Roboto-Medium.ttf",
    ":/hv/fonts/DejaVuSansMono.ttf",
    ":/hv/fonts/DejaVuSansMono-Bold.ttf",
    ":/hv/fonts/MaterialIcons-Regular.ttf",
};

// The icon font is the bundled one. A copy the desktop has installed as well (its Debian package is a build
// dependency) would be drawn instead, and that package installs it in its web forms too, which FreeType decompresses
// each time it opens one, twice in a launch (the text layout's face and the glyphs' face). The system's copies are
// left out of this process's fonts; the faces registered here come after and are not touched.
constexpr char kSystemIconFontsLeftOut[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <selectfont>
    <rejectfont>
      <pattern><patelt name="family"><string>Material Icons</string></patelt></pattern>
    </rejectfont>
  </selectfont>
</fontconfig>
)";

void leaveOutSystemIconFonts()
{
    // A configuration of its own, made whole and then put in place of the current one: another thread may be reading
    // the current one at this moment (a call's camera thread lays out its caption's text), and fontconfig lets no
    // configuration in use be changed. Readers keep a reference to the one they started with.
    FcConfig *config = FcInitLoadConfig();
    const bool made =
        config != nullptr
        && FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(kSystemIconFontsLeftOut), FcFalse)
        && FcConfigBuildFonts(config) && FcConfigSetCurrent(config);
    if (config != nullptr) {
        FcConfigDestroy(config); // the current configuration holds its own reference
    }
    if (!made) {
        qCWarning(lcDesign, "the system's icon fonts could not be left out; the bundled one may not be drawn");
    }
}

// Text styles in logical pixels, the sizes a desktop user expects from the platform's own styles.
constexpr int kLargeTitleSize = 26;
constexpr int kTitle2Size = 17;
constexpr int kTitle3Size = 15;
constexpr int kBodySize = 13;
constexpr int kCalloutSize = 12;
constexpr int kSubheadlineSize = 11;
constexpr int kCaptionSize = 10;

QFont makeFont(const QString &family, int pixelSize, QFont::Weight weight)
{
    Theme::registerFonts();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    // The family must not silently turn into another one on a machine that lacks it.
    font.setStyleStrategy(QFont::PreferMatch);
    return font;
}

// A light and a dark value of one appearance-dependent colour.
struct Dynamic
{
    QColor light;
    QColor dark;
    QColor pick(bool isDark) const { return isDark ? dark : light; }
};

const Dynamic kWindowBackground{QColor(0xEC, 0xEC, 0xEC), QColor(0x32, 0x32, 0x32)};
const Dynamic kUnderPageBackground{QColor(0xD5, 0xD5, 0xD5), QColor(0x28, 0x28, 0x28)};
const Dynamic kControlBackground{QColor(0xFF, 0xFF, 0xFF), QColor(0x1E, 0x1E, 0x1E)};
const Dynamic kSeparator{QColor::fromRgbF(0, 0, 0, 0.1f), QColor::fromRgbF(1, 1, 1, 0.1f)};
const Dynamic kLabel{QColor::fromRgbF(0, 0, 0, 0.85f), QColor::fromRgbF(1, 1, 1, 0.85f)};
// Secondary text must still read at 4.5:1 on the darkest light background (under-page grey).
// Dark: on a hovered card over the accent glow, the lightest surface it is drawn on.
const Dynamic kSecondaryLabel{QColor::fromRgbF(0, 0, 0, 0.57f), QColor::fromRgbF(1, 1, 1, 0.68f)};
const Dynamic kSystemGreen{QColor(0x28, 0xCD, 0x41), QColor(0x32, 0xD7, 0x4B)};
const Dynamic kSystemRed{QColor(0xFF, 0x3B, 0x30), QColor(0xFF, 0x45, 0x3A)};
// The accent, the red and the green are too bright to read as text on the light backgrounds; these keep their hues at
// a lightness that reaches 4.5:1 on every background text is drawn on, the dark popover the lightest of them. The dark
// accent already does.
const Dynamic kAccentText{QColor(0x38, 0x68, 0x13), QColor(0x73, 0xD4, 0x26)};
const Dynamic kErrorText{QColor(0xBA, 0x0A, 0x00), QColor(0xFF, 0x8A, 0x80)};
const Dynamic kSuccessText{QColor(0x1D, 0x6A, 0x39), QColor(0x40, 0xC8, 0x70)};
// Dimmed, yet 4.5:1 on a disabled button's faded fill; the button's own dark-on-accent label fades into it.
const Dynamic kDisabledLabel{QColor::fromRgbF(0, 0, 0, 0.7f), QColor::fromRgbF(1, 1, 1, 0.8f)};
const Dynamic kFocusRing{QColor(0x0A, 0x84, 0xFF), QColor(0x40, 0x9C, 0xFF)};
// The home's columns: a sidebar and a toolbar a shade darker than the window, an inspector a shade lighter in light.
const Dynamic kSidebarBackground{QColor(0xE5, 0xE5, 0xE5), QColor(0x28, 0x28, 0x28)};
const Dynamic kToolbarBackground{QColor(0xEC, 0xEC, 0xEC), QColor(0x2D, 0x2D, 0x2D)};
const Dynamic kInspectorBackground{QColor(0xF1, 0xF1, 0xF1), QColor(0x2B, 0x2B, 0x2B)};
const Dynamic kPopoverBackground{QColor(0xFF, 0xFF, 0xFF), QColor(0x3E, 0x3E, 0x3E)};
const Dynamic kCardFill{QColor::fromRgbF(1, 1, 1, 0.72f), QColor::fromRgbF(1, 1, 1, 0.06f)};
const Dynamic kCardHoverFill{QColor::fromRgbF(1, 1, 1, 0.9f), QColor::fromRgbF(1, 1, 1, 0.09f)};
// The accent at 22 % (light) or 28 % (dark).
const Dynamic kSelectionFill{QColor::fromRgbF(0.45f, 0.83f, 0.15f, 0.22f),
                             QColor::fromRgbF(0.45f, 0.83f, 0.15f, 0.28f)};
constexpr qreal kContentGlowOpacityLight = 0.07;
constexpr qreal kContentGlowOpacityDark = 0.10;

QColor rgb(float red, float green, float blue)
{
    return QColor::fromRgbF(red, green, blue);
}

} // namespace

const QColor Theme::s_accent = rgb(0.45f, 0.83f, 0.15f);
const QColor Theme::s_onAccent = rgb(0.05f, 0.14f, 0.02f);
const QColor Theme::s_blue = rgb(0.25f, 0.62f, 1.0f);
const QColor Theme::s_purple = rgb(0.6f, 0.42f, 0.96f);
const QColor Theme::s_pink = rgb(1.0f, 0.5f, 0.72f);
const QColor Theme::s_coral = rgb(1.0f, 0.42f, 0.38f);
const QColor Theme::s_teal = rgb(0.1f, 0.68f, 0.62f);
const QColor Theme::s_green = rgb(0.18f, 0.65f, 0.35f);
const QColor Theme::s_nearBlack = rgb(0.04f, 0.045f, 0.055f);
const QColor Theme::s_callBackground = rgb(0.085f, 0.09f, 0.1f);
const QColor Theme::s_callPanelBackground = QColor(0x1C, 0x1C, 0x1E);
const QColor Theme::s_callFieldFill = QColor::fromRgbF(1, 1, 1, 0.1f);
const QColor Theme::s_callPlaceholderText = QColor::fromRgbF(1, 1, 1, 0.6f);

Theme::Theme(DesktopAppearance *appearance, QObject *parent)
    : QObject(parent)
    , m_appearance(
          appearance
              ? appearance
              : new DesktopAppearance(QDBusConnection::sessionBus(), QProcessEnvironment::systemEnvironment(), this))
    , m_snappy(new SpringCurve(SpringKind::Snappy, this))
    , m_standard(new SpringCurve(SpringKind::Standard, this))
    , m_gentle(new SpringCurve(SpringKind::Gentle, this))
    , m_bouncy(new SpringCurve(SpringKind::Bouncy, this))
    , m_bounceDip(new SpringCurve(SpringKind::BounceDip, this))
    , m_bouncePeak(new SpringCurve(SpringKind::BouncePeak, this))
    , m_bounceSettle(new SpringCurve(SpringKind::BounceSettle, this))
{
    registerFonts();
    connect(m_appearance, &DesktopAppearance::darkChanged, this, &Theme::darkChanged);
    connect(m_appearance, &DesktopAppearance::reduceTransparencyChanged, this, &Theme::reduceTransparencyChanged);
    connect(m_appearance, &DesktopAppearance::reduceMotionChanged, this, [this] {
        Q_EMIT reduceMotionChanged();
        if (m_animationsWanted) {
            Q_EMIT animationsEnabledChanged();
        }
    });
}

Theme::~Theme() = default;

Theme *Theme::create(QQmlEngine *qmlEngine, QJSEngine *jsEngine)
{
    Q_UNUSED(jsEngine)
    return new Theme(nullptr, qmlEngine);
}

void Theme::registerFonts()
{
    static std::once_flag once;
    std::call_once(once, [] {
        leaveOutSystemIconFonts();
        for (const char *path : kFontResources) {
            // The faces are stored uncompressed in the binary: registered in place, without a copy, only the
            // pages the font engine reads are touched.
            const QResource resource(QString::fromLatin1(path));
            const bool inPlace = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression;
            const int id = inPlace ? QFontDatabase::addApplicationFontFromData(
                               QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()),
                                                       qsizetype(resource.size())))
                                   : QFontDatabase::addApplicationFont(QString::fromLatin1(path));
            if (id < 0) {
                qCWarning(lcDesign, "bundled font %s could not be loaded", path);
            }
        }
    });
}

int Theme::avatarColorIndex(QStringView name)
{
    std::uint64_t hash = 5381;
    const auto step = [&hash](unsigned byte) {
        hash = hash * 33 + byte;
    };
    // The UTF-8 bytes, encoded on the fly so that no buffer is allocated; a lone surrogate counts as
    // U+FFFD, as the UTF-8 encoder writes it.
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            step(c);
        } else if (c < 0x800) {
            step(0xC0 | (c >> 6));
            step(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            step(0xE0 | (c >> 12));
            step(0x80 | ((c >> 6) & 0x3F));
            step(0x80 | (c & 0x3F));
        } else {
            step(0xF0 | (c >> 18));
            step(0x80 | ((c >> 12) & 0x3F));
            step(0x80 | ((c >> 6) & 0x3F));
            step(0x80 | (c & 0x3F));
        }
    }
    return static_cast<int>(hash % static_cast<std::uint64_t>(avatarPalette().size()));
}

QColor Theme::avatarColor(const QString &name)
{
    return avatarPalette().at(avatarColorIndex(name));
}

QString Theme::initials(const QString &name)
{
    QString result;
    int words = 0;
    for (const auto piece : QStringTokenizer(name, u' ', Qt::SkipEmptyParts)) {
        if (words++ == 2) {
            break;
        }
        const QString word = piece.toString();
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
        const qsizetype end = graphemes.toNextBoundary();
        result += word.left(end > 0 ? end : word.size());
    }
    result = result.toUpper();
    return result.isEmpty() ? u"?"_s : result;
}

QString Theme::fontFamily()
{
    return u"Inter"_s;
}

QString Theme::monospaceFontFamily()
{
    return u"DejaVu Sans Mono"_s;
}

QFont Theme::largeTitleFont()
{
    static const QFont font = makeFont(fontFamily(), kLargeTitleSize, QFont::Bold);
    return font;
}

QFont Theme::title2Font()
{
    static const QFont font = makeFont(fontFamily(), kTitle2Size, QFont::Bold);
    return font;
}

QFont Theme::bodySemiboldFont()
{
    static const QFont font = makeFont(fontFamily(), kBodySize, QFont::DemiBold);
    return font;
}

QFont Theme::subheadlineSemiboldFont()
{
    static const QFont font = makeFont(fontFamily(), kSubheadlineSize, QFont::DemiBold);
    return font;
}

QFont Theme::subheadlineFont()
{
    static const QFont font = makeFont(fontFamily(), kSubheadlineSize, QFont::Normal);
    return font;
}

QFont Theme::title3MonospacedDigitFont()
{
    // Inter's digits are proportional unless the tnum feature is on, which Qt 6.4 cannot ask for; Roboto's
    // are tabular by default and sit well beside Inter.
    static const QFont font = makeFont(u"Roboto"_s, kTitle3Size, QFont::Medium);
    return font;
}

QFont Theme::bodyFont()
{
    static const QFont font = makeFont(fontFamily(), kBodySize, QFont::Normal);
    return font;
}

QFont Theme::calloutFont()
{
    static const QFont font = makeFont(fontFamily(), kCalloutSize, QFont::Normal);
    return font;
}

QFont Theme::monospacedCalloutFont()
{
    static const QFont font = makeFont(monospaceFontFamily(), kCalloutSize, QFont::Normal);
    return font;
}

QFont Theme::captionFont()
{
    static const QFont font = makeFont(fontFamily(), kCaptionSize, QFont::Normal);
    return font;
}

const QList<QColor> &Theme::avatarPalette()
{
    static const QList<QColor> palette{s_green, s_blue, s_purple, s_pink, s_coral, s_teal};
    return palette;
}

bool Theme::isDark() const
{
    return m_appearance->isDark();
}

QColor Theme::windowBackground() const
{
    return kWindowBackground.pick(isDark());
}

QColor Theme::underPageBackground() const
{
    return kUnderPageBackground.pick(isDark());
}

QColor Theme::controlBackground() const
{
    return kControlBackground.pick(isDark());
}

QColor Theme::separator() const
{
    return kSeparator.pick(isDark());
}

QColor Theme::label() const
{
    return kLabel.pick(isDark());
}

QColor Theme::secondaryLabel() const
{
    return kSecondaryLabel.pick(isDark());
}

QColor Theme::systemGreen() const
{
    return kSystemGreen.pick(isDark());
}

QColor Theme::systemRed() const
{
    return kSystemRed.pick(isDark());
}

QColor Theme::accentText() const
{
    return kAccentText.pick(isDark());
}

QColor Theme::errorText() const
{
    return kErrorText.pick(isDark());
}

QColor Theme::successText() const
{
    return kSuccessText.pick(isDark());
}

QColor Theme::disabledLabel() const
{
    return kDisabledLabel.pick(isDark());
}

QColor Theme::focusRing() const
{
    return kFocusRing.pick(isDark());
}

QColor Theme::sidebarBackground() const
{
    return kSidebarBackground.pick(isDark());
}

QColor Theme::toolbarBackground() const
{
    return kToolbarBackground.pick(isDark());
}

QColor Theme::inspectorBackground() const
{
    return kInspectorBackground.pick(isDark());
}

QColor Theme::popoverBackground() const
{
    return kPopoverBackground.pick(isDark());
}

QColor Theme::cardFill() const
{
    return kCardFill.pick(isDark());
}

QColor Theme::cardHoverFill() const
{
    return kCardHoverFill.pick(isDark());
}

QColor Theme::selectionFill() const
{
    return kSelectionFill.pick(isDark());
}

qreal Theme::contentGlowOpacity() const
{
    return isDark() ? kContentGlowOpacityDark : kContentGlowOpacityLight;
}

bool Theme::animationsEnabled() const
{
    return m_animationsWanted && !reduceMotion();
}

void Theme::setAnimationsEnabled(bool enabled)
{
    const bool before = animationsEnabled();
    m_animationsWanted = enabled;
    if (animationsEnabled() != before) {
        Q_EMIT animationsEnabledChanged();
    }
}

bool Theme::reduceMotion() const
{
    return m_appearance->reduceMotion();
}

bool Theme::reduceTransparency() const
{
    return m_appearance->reduceTransparency();
}

} // namespace hv::design

#include "moc_Theme.cpp"
