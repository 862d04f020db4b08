/*
 * Exercises the two file-backed vaults in a temporary folder of the test's own: how the path is
 * formed, which permission bits files and folders get, and what load gives for absent, damaged or
 * cleared content. Both vaults put their file in a hovella folder under the given base path and
 * make that folder on construction. The fixture sets the umask to 0, so the modes that modeOf
 * reads back are the vaults' own doing.
 */
#include "Session/FileDataVault.h"
#include "Session/FileTokenVault.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace hv {
namespace {

// Keeps the permission bits and drops the file type. A path that cannot be examined gives 0, which
// matches none of the modes expected below, so a missing file fails the test.
mode_t modeOf(const QString &path)
{
    struct stat st
    { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class FileVaultsTest : public ::testing::Test
{
protected:
    void SetUp() override { m_oldMask = ::umask(0); } // the most permissive umask: modes must not depend on it
    void TearDown() override { ::umask(m_oldMask); }

    QTemporaryDir base;
    // The umask belongs to the whole process; without restoring it, later tests in the same run
    // would inherit 0.
    mode_t m_oldMask = 0;
};

TEST_F(FileVaultsTest, TokenFileNameReplacesEveryColon)
{
    // Three colons become three dashes: "session-" plus "--1-8000" gives session---1-8000.
    EXPECT_EQ(FileTokenVault(QStringLiteral("::1:8000"), base.path()).path(),
              base.filePath(QStringLiteral("hovella/session---1-8000.json")));
    EXPECT_EQ(FileTokenVault(QStringLiteral("local:0"), base.path()).path(),
              base.filePath(QStringLiteral("hovella/session-local-0.json")));
    EXPECT_TRUE(QDir(base.filePath(QStringLiteral("hovella"))).exists());
}

TEST_F(FileVaultsTest, TokenVaultRoundTripsOwnerOnly)
{
    FileTokenVault vault(QStringLiteral("local:0"), base.path());
    EXPECT_FALSE(vault.load());
    const StoredSession session{QStringLiteral("tok"), QByteArray("{\"id\":1}")};
    vault.save(session);
    EXPECT_EQ(modeOf(vault.path()), 0600u);
    // A second vault reads the file afresh, so the match cannot come from memory.
    EXPECT_EQ(FileTokenVault(QStringLiteral("local:0"), base.path()).load(), session);
    vault.clear();
    EXPECT_FALSE(vault.load());
    // Clearing again with the file gone must do no harm.
    vault.clear();
}

TEST_F(FileVaultsTest, FoldersAreMadeOwnerOnlyWhateverTheUmask)
{
    // A folder others could write to would let them swap the session file for their own.
    const QString nested = base.filePath(QStringLiteral("share/new"));
    FileTokenVault tokens(QStringLiteral("local:0"), nested);
    EXPECT_EQ(modeOf(nested + QStringLiteral("/hovella")), 0700u);
    EXPECT_EQ(modeOf(base.filePath(QStringLiteral("share"))), 0700u) << "missing parents too";

    // A folder left world-writable by an earlier version is narrowed; an existing parent is left alone.
    const QString older = base.filePath(QStringLiteral("older"));
    ASSERT_TRUE(QDir().mkpath(older + QStringLiteral("/hovella")));
    ASSERT_EQ(::chmod(QFile::encodeName(older + QStringLiteral("/hovella")).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(older).constData(), 0755), 0);
    FileDataVault data(QStringLiteral("blob.bin"), older);
    EXPECT_EQ(modeOf(older + QStringLiteral("/hovella")), 0700u);
    EXPECT_EQ(modeOf(older), 0755u);
}

TEST_F(FileVaultsTest, DamagedTokenFileLoadsAsNone)
{
    FileTokenVault vault(QStringLiteral("local:0"), base.path());
    QFile file(vault.path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Well-formed JSON, but without the user part: half a session is no session.
    file.write(R"({"token":"t"})");
    file.close();
    EXPECT_FALSE(vault.load());
}

TEST_F(FileVaultsTest, DataVaultKeepsTheNameAndLogsFailedSaves)
{
    FileDataVault vault(QStringLiteral("spotify.blob"), base.path());
    EXPECT_EQ(vault.path(), base.filePath(QStringLiteral("hovella/spotify.blob")));
    EXPECT_FALSE(vault.load());
    vault.save(QByteArray("\x01\x02", 2));
    EXPECT_EQ(vault.load(), QByteArray("\x01\x02", 2));
    EXPECT_EQ(modeOf(vault.path()), 0600u);
    vault.clear();
    EXPECT_FALSE(vault.load());

    // The folder is made on construction only, so this later save has nowhere to write.
    ASSERT_TRUE(QDir(base.filePath(QStringLiteral("hovella"))).removeRecursively());
    test::MessageCapture messages;
    vault.save("lost");
    EXPECT_TRUE(messages.contains(QStringLiteral("FileDataVault: save failed")));
}

} // namespace
} // namespace hv
