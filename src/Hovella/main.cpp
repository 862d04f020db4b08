#include "Async/StoppedWork.h"
#include "Hovella/Automation/TestAutomation.h"
#include "Hovella/ProcessRoot.h"

#include <QGuiApplication>
#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Hv_DesignSystemPlugin)
Q_IMPORT_QML_PLUGIN(Hv_AppViewsPlugin)
Q_IMPORT_QML_PLUGIN(Hv_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Hv_HomePlugin)
Q_IMPORT_QML_PLUGIN(Hv_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Hv_CreateHangPlugin)
Q_IMPORT_QML_PLUGIN(Hv_PartyListPlugin)
Q_IMPORT_QML_PLUGIN(Hv_PartiesPlugin)

int main(int argc, char *argv[])
{
    hv::ProcessRoot::prepare();
    QGuiApplication app(argc, argv);
    // Runs last of all: work the process's objects stopped as they went ends before the process does.
    const hv::StoppedWorkFinisher stoppedWork;
    hv::ProcessRoot process(app);
    if (const auto ended = process.build()) {
        return *ended;
    }
    // End-to-end tests read the windows through a local socket; off unless the environment names one. It watches the
    // product from beside it, and goes before it.
    hv::TestAutomation automation;
    automation.listenFromEnvironment();
    return process.exec();
}

#include "moc_AppTypes.cpp"
