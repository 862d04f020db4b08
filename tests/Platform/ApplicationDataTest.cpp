// The app's data in one folder below the data home: what earlier versions kept beside it is moved in, and nothing
// already there is overwritten.
#include "Platform/ApplicationSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(ApplicationDataTest, WhatEarlierVersionsKeptBesideIsMovedIntoTheOneFolder)
{
    QTemporaryDir home;
    const auto at = [&](const QString &relative) {
        return home.filePath(relative);
    };
    write(at(u"Hovella/session.bin"_s), "vault");
    write(at(u"Hovella/metrics/metrics-day.json"_s), "older day");
    write(at(u"ProfilePhotos/u1.jpg"_s), "photo");
    write(at(u"hovella/contacts/a.vcf"_s), "vcard");
    write(at(u"hovella/metrics/metrics-day.json"_s), "newer day");

    EXPECT_EQ(gatherApplicationData(home.path()), at(u"hovella"_s));
    EXPECT_EQ(read(at(u"hovella/session.bin"_s)), "vault");
    EXPECT_EQ(read(at(u"hovella/ProfilePhotos/u1.jpg"_s)), "photo");
    EXPECT_EQ(read(at(u"hovella/contacts/a.vcf"_s)), "vcard");
    // A file of the same name already in the folder is kept; the older copy stays where it was.
    EXPECT_EQ(read(at(u"hovella/metrics/metrics-day.json"_s)), "newer day");
    EXPECT_EQ(read(at(u"Hovella/metrics/metrics-day.json"_s)), "older day");
    EXPECT_FALSE(QFileInfo::exists(at(u"ProfilePhotos"_s)));
    EXPECT_FALSE(QFileInfo::exists(at(u"Hovella/session.bin"_s)));

    // Once gathered, again is nothing.
    EXPECT_EQ(gatherApplicationData(home.path()), at(u"hovella"_s));
    EXPECT_EQ(read(at(u"hovella/session.bin"_s)), "vault");
}

} // namespace
} // namespace hv
