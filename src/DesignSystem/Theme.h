#pragma once

#include "DesignSystem/Spring.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace hv::design {

class DesktopAppearance;

//! The one place where the look is fixed: spacing, fonts, springs, colours and the avatar palette, plus the
//! appearance switches the views follow (dark, reduced motion, reduced transparency, animations). Constants
//! are the same in C++ and QML; the dynamic colours follow the desktop's light or dark preference live.
//! QML reads it as the singleton `Theme`; C++ reads the constants statically.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // Spacing scale, in logical pixels.
    Q_PROPERTY(int space1 READ space1 CONSTANT)
    Q_PROPERTY(int space2 READ space2 CONSTANT)
    Q_PROPERTY(int space3 READ space3 CONSTANT)
    Q_PROPERTY(int space4 READ space4 CONSTANT)
    Q_PROPERTY(int space5 READ space5 CONSTANT)
    Q_PROPERTY(int space6 READ space6 CONSTANT)
    Q_PROPERTY(int space7 READ space7 CONSTANT)
    Q_PROPERTY(int space8 READ space8 CONSTANT)

    // Fonts: pixel sizes on the bundled family, so layouts are the same on every machine.
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString monospaceFontFamily READ monospaceFontFamily CONSTANT)
    Q_PROPERTY(QFont largeTitleFont READ largeTitleFont CONSTANT)
    Q_PROPERTY(QFont title2Font READ title2Font CONSTANT)
    Q_PROPERTY(QFont bodySemiboldFont READ bodySemiboldFont CONSTANT)
    Q_PROPERTY(QFont subheadlineSemiboldFont READ subheadlineSemiboldFont CONSTANT)
    Q_PROPERTY(QFont subheadlineFont READ subheadlineFont CONSTANT)
    Q_PROPERTY(QFont title3MonospacedDigitFont READ title3MonospacedDigitFont CONSTANT)
    //! Secondary text styles that shared views need (status rows, captions).
    Q_PROPERTY(QFont bodyFont READ bodyFont CONSTANT)
    Q_PROPERTY(QFont calloutFont READ calloutFont CONSTANT)
    Q_PROPERTY(QFont monospacedCalloutFont READ monospacedCalloutFont CONSTANT)
    Q_PROPERTY(QFont captionFont READ captionFont CONSTANT)

    // Springs: use `duration` and `easing` in a NumberAnimation.
    Q_PROPERTY(hv::design::SpringCurve *snappySpring READ snappySpring CONSTANT)
    Q_PROPERTY(hv::design::SpringCurve *standardSpring READ standardSpring CONSTANT)
    Q_PROPERTY(hv::design::SpringCurve *gentleSpring READ gentleSpring CONSTANT)
    Q_PROPERTY(hv::design::SpringCurve *bouncySpring READ bouncySpring CONSTANT)
    //! The three keyframes of CatchBounce: squash, overshoot, settle.
    Q_PROPERTY(hv::design::SpringCurve *catchBounceDip READ catchBounceDip CONSTANT)
    Q_PROPERTY(hv::design::SpringCurve *catchBouncePeak READ catchBouncePeak CONSTANT)
    Q_PROPERTY(hv::design::SpringCurve *catchBounceSettle READ catchBounceSettle CONSTANT)

    // Fixed colours (sRGB).
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
    Q_PROPERTY(QColor blue READ blue CONSTANT)
    Q_PROPERTY(QColor purple READ purple CONSTANT)
    Q_PROPERTY(QColor pink READ pink CONSTANT)
    Q_PROPERTY(QColor coral READ coral CONSTANT)
    Q_PROPERTY(QColor teal READ teal CONSTANT)
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor nearBlack READ nearBlack CONSTANT)
    Q_PROPERTY(QColor callBackground READ callBackground CONSTANT)
    //! The placeholder of a text field on the dark in-call panels (a faint white fill over the panel).
    Q_PROPERTY(QColor callPlaceholderText READ callPlaceholderText CONSTANT)
    //! Six colours; the order decides which colour each name gets.
    Q_PROPERTY(QList<QColor> avatarPalette READ avatarPalette CONSTANT)

    // Colours of the desktop's appearance, light or dark.
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor underPageBackground READ underPageBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor separator READ separator NOTIFY darkChanged)
    Q_PROPERTY(QColor label READ label NOTIFY darkChanged)
    Q_PROPERTY(QColor secondaryLabel READ secondaryLabel NOTIFY darkChanged)
    Q_PROPERTY(QColor systemGreen READ systemGreen NOTIFY darkChanged)
    Q_PROPERTY(QColor systemRed READ systemRed NOTIFY darkChanged)
    //! Text roles of the accent, the error red and the success green: the same hues, light enough or dark enough to
    //! read on the window, control and under-page backgrounds. The fills keep `accent`, `systemRed` and `green`.
    Q_PROPERTY(QColor accentText READ accentText NOTIFY darkChanged)
    Q_PROPERTY(QColor errorText READ errorText NOTIFY darkChanged)
    Q_PROPERTY(QColor successText READ successText NOTIFY darkChanged)
    //! The label of a disabled filled button, drawn over its faded fill.
    Q_PROPERTY(QColor disabledLabel READ disabledLabel NOTIFY darkChanged)
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY darkChanged)
    //! The surfaces text is drawn on beside the three page backgrounds: the home's sidebar, toolbar and inspector
    //! columns, popovers, the translucent fill of cards (at rest and hovered), the fill of a selected row, and the
    //! opacity of the accent glow at the detail column's corner. Every text colour above reads on each of them.
    Q_PROPERTY(QColor sidebarBackground READ sidebarBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor toolbarBackground READ toolbarBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor inspectorBackground READ inspectorBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor popoverBackground READ popoverBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor cardFill READ cardFill NOTIFY darkChanged)
    Q_PROPERTY(QColor cardHoverFill READ cardHoverFill NOTIFY darkChanged)
    Q_PROPERTY(QColor selectionFill READ selectionFill NOTIFY darkChanged)
    Q_PROPERTY(qreal contentGlowOpacity READ contentGlowOpacity NOTIFY darkChanged)

    //! Motion: false turns every animation of the shared views off (tests set it; reduced motion clears it).
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY animationsEnabledChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY reduceTransparencyChanged)

public:
    static constexpr int kSpace1 = 4;
    static constexpr int kSpace2 = 8;
    static constexpr int kSpace3 = 12;
    static constexpr int kSpace4 = 16;
    static constexpr int kSpace5 = 24;
    static constexpr int kSpace6 = 32;
    static constexpr int kSpace7 = 28;
    static constexpr int kSpace8 = 18;

    static const QColor s_accent;
    static const QColor s_onAccent;
    static const QColor s_blue;
    static const QColor s_purple;
    static const QColor s_pink;
    static const QColor s_coral;
    static const QColor s_teal;
    static const QColor s_green;
    static const QColor s_nearBlack;
    static const QColor s_callBackground;
    static const QColor s_callPanelBackground;
    static const QColor s_callFieldFill;
    static const QColor s_callPlaceholderText;

    //! Follows `appearance`, which must outlive the theme; without one, a reader of its own on the session bus.
    //! Deliberately not default-constructible: QML prefers a default constructor to `create`, and the theme that
    //! QML makes is the one every window follows.
    explicit Theme(DesktopAppearance *appearance, QObject *parent = nullptr);
    ~Theme() override;
    static Theme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    //! Registers the bundled fonts with the font database; idempotent, done by the first Theme too.
    static void registerFonts();

    //! Index into the avatar palette of a display name: DJB2 over its UTF-8 bytes, wrapping at 2^64.
    static int avatarColorIndex(QStringView name);
    Q_INVOKABLE static QColor avatarColor(const QString &name);
    //! Up to two initials: the first grapheme of each of the first two space-separated words, upper-cased;
    //! "?" when there is none. Only U+0020 separates words.
    Q_INVOKABLE static QString initials(const QString &name);

    static QString fontFamily();
    static QString monospaceFontFamily();
    static QFont largeTitleFont();
    static QFont title2Font();
    static QFont bodySemiboldFont();
    static QFont subheadlineSemiboldFont();
    static QFont subheadlineFont();
    static QFont title3MonospacedDigitFont();
    static QFont bodyFont();
    static QFont calloutFont();
    static QFont monospacedCalloutFont();
    static QFont captionFont();
    static const QList<QColor> &avatarPalette();

    int space1() const { return kSpace1; }
    int space2() const { return kSpace2; }
    int space3() const { return kSpace3; }
    int space4() const { return kSpace4; }
    int space5() const { return kSpace5; }
    int space6() const { return kSpace6; }
    int space7() const { return kSpace7; }
    int space8() const { return kSpace8; }
    QColor accent() const { return s_accent; }
    QColor onAccent() const { return s_onAccent; }
    QColor blue() const { return s_blue; }
    QColor purple() const { return s_purple; }
    QColor pink() const { return s_pink; }
    QColor coral() const { return s_coral; }
    QColor teal() const { return s_teal; }
    QColor green() const { return s_green; }
    QColor nearBlack() const { return s_nearBlack; }
    QColor callBackground() const { return s_callBackground; }
    QColor callPlaceholderText() const { return s_callPlaceholderText; }

    SpringCurve *snappySpring() const { return m_snappy; }
    SpringCurve *standardSpring() const { return m_standard; }
    SpringCurve *gentleSpring() const { return m_gentle; }
    SpringCurve *bouncySpring() const { return m_bouncy; }
    SpringCurve *catchBounceDip() const { return m_bounceDip; }
    SpringCurve *catchBouncePeak() const { return m_bouncePeak; }
    SpringCurve *catchBounceSettle() const { return m_bounceSettle; }

    bool isDark() const;
    QColor windowBackground() const;
    QColor underPageBackground() const;
    QColor controlBackground() const;
    QColor separator() const;
    QColor label() const;
    QColor secondaryLabel() const;
    QColor systemGreen() const;
    QColor systemRed() const;
    QColor accentText() const;
    QColor errorText() const;
    QColor successText() const;
    QColor disabledLabel() const;
    QColor focusRing() const;
    QColor sidebarBackground() const;
    QColor toolbarBackground() const;
    QColor inspectorBackground() const;
    QColor popoverBackground() const;
    QColor cardFill() const;
    QColor cardHoverFill() const;
    QColor selectionFill() const;
    qreal contentGlowOpacity() const;

    bool animationsEnabled() const;
    void setAnimationsEnabled(bool enabled);
    bool reduceMotion() const;
    bool reduceTransparency() const;
    DesktopAppearance *appearance() const { return m_appearance; }

Q_SIGNALS:
    void darkChanged();
    void animationsEnabledChanged();
    void reduceMotionChanged();
    void reduceTransparencyChanged();

private:
    DesktopAppearance *m_appearance = nullptr;
    bool m_animationsWanted = true;
    SpringCurve *m_snappy = nullptr;
    SpringCurve *m_standard = nullptr;
    SpringCurve *m_gentle = nullptr;
    SpringCurve *m_bouncy = nullptr;
    SpringCurve *m_bounceDip = nullptr;
    SpringCurve *m_bouncePeak = nullptr;
    SpringCurve *m_bounceSettle = nullptr;
};

} // namespace hv::design
