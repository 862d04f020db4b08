#include "CoreModels/AppModule.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

struct HvTestModule
{
    int (*answer)();
};

// Each case names where the module is looked for; the environment's path is tried before the build tree's.
struct ModuleCase
{
    const char *name;
    QString environmentPath;
    QString buildPath;
    int version;
    bool opens;
    QString error;
};

TEST(AppModuleTest, OpensTheFirstModuleFoundOfItsVersionOrSaysWhyNot)
{
    const QString module = QStringLiteral(HV_TEST_MODULE_PATH);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notAModule = dir.filePath(u"libhv_test_module.so"_s);
    {
        QFile file(notAModule);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a shared object");
    }
    const QString absent = dir.filePath(u"absent/libhv_test_module.so"_s);
    const ModuleCase cases[] = {
        {"from the build tree", {}, module, 1, true, {}},
        {"the environment's path first", module, absent, 1, true, {}},
        {"past a damaged file to the build tree's", notAModule, module, 1, true, {}},
        {"nowhere", absent, absent, 1, false, u"libhv_test_module.so is not installed"_s},
        {"of another version",
         {},
         module,
         2,
         false,
         u"libhv_test_module.so cannot be loaded: "_s + module + u" is of another version"_s},
    };
    for (const ModuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("HOVELLA_TEST_MODULE", c.environmentPath.toUtf8());
        const hv::AppModule<HvTestModule> opened = hv::openAppModule<HvTestModule>(
            {u"libhv_test_module.so"_s, u"HOVELLA_TEST_MODULE"_s, c.buildPath, "hv_test_module"},
            c.version);
        EXPECT_EQ(opened.table != nullptr, c.opens);
        EXPECT_EQ(opened.error, c.error);
        if (opened.table) {
            EXPECT_EQ(opened.table->answer(), 42);
        }
    }
    qunsetenv("HOVELLA_TEST_MODULE");
}

TEST(AppModuleTest, AFileThatIsNoModuleIsNamedWithTheLoadersReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"libhv_test_module.so"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a shared object");
    file.close();
    const hv::AppModule<HvTestModule> opened = hv::openAppModule<HvTestModule>(
        {u"libhv_test_module.so"_s, u"HOVELLA_TEST_ABSENT_MODULE"_s, path, "hv_test_module"},
        1);
    EXPECT_EQ(opened.table, nullptr);
    EXPECT_TRUE(opened.error.startsWith(u"libhv_test_module.so cannot be loaded: "_s)) << opened.error.toStdString();
    EXPECT_TRUE(opened.error.contains(path)) << opened.error.toStdString();
}

} // namespace
