// The QML modules the app's windows load, linked into the test executable once: a static plugin's import defines a
// registration object, so it cannot appear in each test file that compiles in the same batch.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Hv_AppViewsPlugin)
Q_IMPORT_QML_PLUGIN(Hv_ArcadePlugin)
Q_IMPORT_QML_PLUGIN(Hv_SketchPlugin)
Q_IMPORT_QML_PLUGIN(Hv_CreateHangPlugin)
Q_IMPORT_QML_PLUGIN(Hv_DesignSystemPlugin)
Q_IMPORT_QML_PLUGIN(Hv_HomePlugin)
Q_IMPORT_QML_PLUGIN(Hv_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Hv_PartiesPlugin)
Q_IMPORT_QML_PLUGIN(Hv_PartyListPlugin)
Q_IMPORT_QML_PLUGIN(Hv_PartySessionPlugin)
Q_IMPORT_QML_PLUGIN(Hv_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Hv_ChatPlugin)
