#include "Photos/Blurhash.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

// Small opaque test pictures whose hashes exercise every component: a diagonal gradient, stripes and a flat field.
QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.setPixelColor(x, y, QColor(x * 255 / std::max(w - 1, 1), y * 255 / std::max(h - 1, 1), 96));
        }
    }
    return image;
}

QImage stripes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.setPixelColor(x, y, (x / 4 + y / 6) % 2 ? QColor(220, 40, 60) : QColor(20, 90, 200));
        }
    }
    return image;
}

QImage flat(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// Hashes that the independent implementation below gives for the same pictures, kept here so that a change of
// the encoder shows even where that implementation is not installed.
TEST(BlurhashTest, EncodesTheGoldenHashes)
{
    const struct
    {
        QImage image;
        int x;
        int y;
        QString hash;
    } cases[] = {
        {gradient(32, 24), 4, 3, u"L$Hev+2rwxX7l|WDjte;gJfjfQfj"_s},
        {stripes(40, 30), 4, 3, u"L3In#UxzfQtW}dj[fQj[fQBqfQ7O"_s},
        {gradient(64, 64),
         9,
         9,
         u"|$HV932Y$5Sgo1bHa|j[a|hpazjtf7fQf7fQf7fQgcfjfQfjfQfjfQfjfQi~a|jtfQfQfQfQfQfQf%fQfQfQfQfQfQfQfQjba|jtfQfQfQfQfQfQf7fQfQfQfQfQfQfQfQj[a|jtfQfQfQfQfQfQf7fQfQfQfQfQfQfQfQ"_s},
        {flat(16, 16, QColor(200, 120, 40)), 1, 1, u"00M}7u"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Blurhash::encode(c.image, c.x, c.y), c.hash) << c.x << "x" << c.y;
    }
}

TEST(BlurhashTest, SpecialCases)
{
    // 1 by 1: six characters, no AC (the first alphabet character), decodes to the flat DC colour.
    const auto one = Blurhash::encode(flat(8, 8, QColor(200, 120, 40)), 1, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 6);
    EXPECT_EQ(one->at(1), u'0');
    const auto flatImage = Blurhash::decode(*one, 5, 4);
    ASSERT_TRUE(flatImage);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(flatImage->pixelColor(x, y), QColor(200, 120, 40, 255));
        }
    }

    // Black and fully transparent images: DC 0, maximum digit 0, every AC pair 3429 ("fQ" in base 83).
    for (const QImage &image : {flat(20, 10, Qt::black), flat(20, 10, Qt::transparent)}) {
        const auto hash = Blurhash::encode(image, 4, 3);
        ASSERT_TRUE(hash);
        EXPECT_EQ(hash->size(), 28);
        EXPECT_EQ(*hash, u"L00000"_s + u"fQ"_s.repeated(11)) << hash->toStdString();
    }

    // Component counts out of range encode to nothing.
    for (const auto &[x, y] : {std::pair(0, 3), std::pair(10, 3), std::pair(4, 0), std::pair(4, 10)}) {
        EXPECT_FALSE(Blurhash::encode(gradient(8, 8), x, y)) << x << "x" << y;
    }
}

TEST(BlurhashTest, WorksOnAtMostSixtyFourPixels)
{
    // A uniform colour is hashed at its working size: its AC values come from the pixel positions (x, not x + 0.5),
    // so a larger picture reduced to the same working size hashes alike, and one worked at its own size does not.
    const QColor grey(128, 128, 128);
    EXPECT_EQ(Blurhash::encode(flat(200, 100, grey), 4, 3), Blurhash::encode(flat(64, 32, grey), 4, 3));
    EXPECT_EQ(Blurhash::encode(flat(1000, 3, grey), 4, 3), Blurhash::encode(flat(64, 1, grey), 4, 3));
    EXPECT_NE(Blurhash::encode(flat(40, 30, grey), 4, 3), Blurhash::encode(flat(64, 48, grey), 4, 3));
    EXPECT_NE(Blurhash::encode(flat(64, 8, grey), 2, 1)->mid(6), u"fQ"_s); // AC(1, 0) = 2c/64, not the zero level
}

TEST(BlurhashTest, RefusesMalformedHashes)
{
    const QString good = *Blurhash::encode(gradient(32, 24), 4, 3);
    ASSERT_TRUE(Blurhash::decode(good, 32, 32));
    const QString cases[] = {
        good.left(27),
        good + u'0',
        good.left(5),
        QString(),
        good.left(10) + u' ' + good.mid(11), // a character outside the alphabet, in an AC pair
        QString(u' ') + good.mid(1), // …in the size flag
        good.left(3) + u'"' + good.mid(4), // …in the DC value
    };
    for (const QString &hash : cases) {
        EXPECT_FALSE(Blurhash::decode(hash, 32, 32)) << hash.toStdString();
    }
    EXPECT_FALSE(Blurhash::decode(good, 0, 32));
}

TEST(BlurhashTest, DecodesOpaquePixelsAndPunchScalesOnlyTheAC)
{
    const QString hash = *Blurhash::encode(stripes(40, 30), 4, 3);
    const QImage plain = *Blurhash::decode(hash, 32, 32, 1.0);
    const QImage punched = *Blurhash::decode(hash, 32, 32, 2.0);
    EXPECT_EQ(plain.size(), QSize(32, 32));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            EXPECT_EQ(plain.pixelColor(x, y).alpha(), 255);
        }
    }
    EXPECT_NE(plain, punched);
    // The DC colour alone (a 1 × 1 hash) does not change with punch.
    const QString dcOnly = *Blurhash::encode(stripes(40, 30), 1, 1);
    EXPECT_EQ(*Blurhash::decode(dcOnly, 4, 4, 1.0), *Blurhash::decode(dcOnly, 4, 4, 2.0));
    // Encoding what a hash decodes to comes back close to it: the same size flag and nearly the same DC.
    const QString again = *Blurhash::encode(plain, 4, 3);
    EXPECT_EQ(again.size(), hash.size());
    EXPECT_EQ(again.at(0), hash.at(0));
}

// The same pictures hashed by an independent implementation of the published algorithm (Debian's
// python3-blurhash, a C core): the hashes must be identical, and the decoded pixels within one step.
class BlurhashCrossCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFile::exists(kPython) || QProcess::execute(kPython, {u"-c"_s, u"import blurhash"_s}) != 0) {
            GTEST_SKIP() << "python3-blurhash is not installed (scripts/bootstrap installs it)";
        }
        ASSERT_TRUE(dir.isValid());
    }

    QString python(const QString &script)
    {
        QProcess process;
        process.start(kPython, {u"-c"_s, script});
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    static inline const QString kPython = u"/usr/bin/python3"_s;
    QTemporaryDir dir;
};

TEST_F(BlurhashCrossCheckTest, EncodeAndDecodeAgree)
{
    const struct
    {
        QImage image;
        int x;
        int y;
    } cases[] = {{gradient(32, 24), 4, 3},
                 {stripes(40, 30), 4, 3},
                 {stripes(64, 17), 9, 9},
                 {gradient(64, 64), 9, 9},
                 {gradient(7, 50), 3, 5},
                 {flat(16, 16, QColor(200, 120, 40)), 1, 1}};
    int index = 0;
    for (const auto &c : cases) {
        const QString path = dir.filePath(u"case%1.png"_s.arg(index++));
        ASSERT_TRUE(c.image.save(path));
        const QString theirs =
            python(u"import blurhash; print(blurhash.encode(%1, %2, %3))"_s.arg(u"'"_s + path + u"'"_s,
                                                                                QString::number(c.x),
                                                                                QString::number(c.y)));
        const auto ours = Blurhash::encode(c.image, c.x, c.y);
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, theirs) << path.toStdString();

        const QString pixels = python(
            u"import blurhash; print(' '.join(str(v) for px in blurhash.decode('%1', 9, 7).convert('RGB').getdata() for v in px))"_s
                .arg(theirs));
        const QStringList values = pixels.split(u' ');
        const QImage decoded = *Blurhash::decode(theirs, 9, 7);
        ASSERT_EQ(values.size(), 9 * 7 * 3);
        for (int i = 0; i < values.size(); ++i) {
            const QColor colour = decoded.pixelColor((i / 3) % 9, i / 27);
            const int ourValue = (i % 3 == 0) ? colour.red() : (i % 3 == 1) ? colour.green() : colour.blue();
            EXPECT_LE(std::abs(ourValue - values[i].toInt()), 1) << "value " << i << " of " << theirs.toStdString();
        }
    }
}

} // namespace
} // namespace hv
