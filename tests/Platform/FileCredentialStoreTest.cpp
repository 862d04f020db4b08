/*
 * Checks a credential store kept in a single file, and the helper that writes files only their
 * owner can read. Items are written and read back by service, account and optional group, through
 * the fixture's store and once through a second store on the same path. The file's mode is then
 * read from the file system, with the umask opened up so that it cannot hide a mode that is too
 * wide.
 */
#include "Platform/FileCredentialStore.h"
#include "Platform/OwnerOnlyFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace hv {
namespace {

// Gives 0 when the file cannot be examined, so a missing file fails a comparison with 0600.
mode_t modeOf(const QString &path)
{
    struct stat st
    { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    // The mask drops the file type and keeps the permission bits: a regular file's 0100600 becomes
    // 0600.
    return st.st_mode & 07777;
}

// The umask belongs to the whole process, so it is put back on every way out of the test, a failed
// assertion included.
class UmaskGuard
{
public:
    explicit UmaskGuard(mode_t mask)
        : m_old(::umask(mask))
    { }
    ~UmaskGuard() { ::umask(m_old); }

private:
    mode_t m_old;
};

class FileCredentialStoreTest : public ::testing::Test
{
protected:
    // Members are initialised in the order declared: the path needs the directory and the store
    // needs the path, so this order must stay.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("credentials.json"));
    FileCredentialStore store{path};
    const QString service = QStringLiteral("dev.hovella.app.session");
    const QString account = QStringLiteral("session@local:0");
};

TEST_F(FileCredentialStoreTest, RoundTripsItemsByServiceAccountAndGroup)
{
    EXPECT_FALSE(store.read(service, account, std::nullopt));
    ASSERT_TRUE(store.write("no group", service, account, std::nullopt));
    ASSERT_TRUE(store.write("group", service, account, QStringLiteral("team.group")));

    EXPECT_EQ(store.read(service, account, std::nullopt), QByteArray("no group"));
    EXPECT_EQ(store.read(service, account, QString()), QByteArray("no group")) << "an empty group is no group";
    EXPECT_EQ(store.read(service, account, QStringLiteral("team.group")), QByteArray("group"));
    EXPECT_FALSE(store.read(service, QStringLiteral("other"), std::nullopt));

    // A fresh store over the same file sees the same items.
    FileCredentialStore reopened(path);
    EXPECT_EQ(reopened.read(service, account, QStringLiteral("team.group")), QByteArray("group"));

    // Removing the item without a group must leave the one with a group, though service and
    // account are the same.
    store.remove(service, account, std::nullopt);
    EXPECT_FALSE(store.read(service, account, std::nullopt));
    EXPECT_EQ(store.read(service, account, QStringLiteral("team.group")), QByteArray("group"));
}

TEST_F(FileCredentialStoreTest, InsertIfAbsentNeverReplaces)
{
    EXPECT_TRUE(store.insertIfAbsent("first", service, account, std::nullopt));
    EXPECT_FALSE(store.insertIfAbsent("second", service, account, std::nullopt));
    EXPECT_EQ(store.read(service, account, std::nullopt), QByteArray("first"));
    // Unlike insertIfAbsent, write replaces the item. The length of 8 counts the leading null, six
    // letters and the 0xff byte; without it the value would end at the null.
    EXPECT_TRUE(store.write(QByteArray("\0binary\xff", 8), service, account, std::nullopt));
    EXPECT_EQ(store.read(service, account, std::nullopt), QByteArray("\0binary\xff", 8));
}

TEST_F(FileCredentialStoreTest, FileIsOwnerOnlyWhateverTheUmask)
{
    // A umask of 0 takes no permission away, so the 0600 below has to come from the store itself.
    UmaskGuard permissive(0);
    ASSERT_TRUE(store.write("secret", service, account, std::nullopt));
    EXPECT_EQ(modeOf(path), 0600u);
    // Only the store's file is left: no temporary file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("credentials.json")});
}

TEST_F(FileCredentialStoreTest, UnreadableFileIsNeverOverwritten)
{
    {
        // The inner scope closes the file, so its contents are on disk before the store reads
        // them.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{not json");
    }
    EXPECT_FALSE(store.read(service, account, std::nullopt));
    EXPECT_FALSE(store.write("secret", service, account, std::nullopt));
    // A file that cannot be parsed must not count as an empty one: treating the item as absent
    // here would replace whatever the file held.
    EXPECT_FALSE(store.insertIfAbsent("secret", service, account, std::nullopt));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("{not json"));
}

TEST(OwnerOnlyFileTest, ReplacesAWorldReadableFileWithAnOwnerOnlyOne)
{
    UmaskGuard permissive(0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blob"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // The old file is 0644. The new one must not take over that mode, so 0600 is expected after
    // the write.
    ASSERT_TRUE(
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
    ASSERT_TRUE(OwnerOnlyFile::writeAtomically(path, "new"));
    EXPECT_EQ(modeOf(path), 0600u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
}

TEST(OwnerOnlyFileTest, FailsCleanlyWhenTheDirectoryIsMissing)
{
    QTemporaryDir dir;
    // The parent directory is never created, so both calls have to report the failure by returning
    // false.
    EXPECT_FALSE(OwnerOnlyFile::writeAtomically(dir.filePath(QStringLiteral("missing/blob")), "x"));
    EXPECT_FALSE(OwnerOnlyFile::restrictToOwner(dir.filePath(QStringLiteral("missing/blob"))));
}

} // namespace
} // namespace hv
