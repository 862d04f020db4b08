#pragma once

#include "Features/Home/HomeKinds.h"
#include "Features/Home/HomeSelection.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace hv::home {

//! Where the user is in the home: what the sidebar has selected (and so what the detail column shows), whether the
//! inspector is shown and which of its tabs. Each part notifies on its own change; the home works its panes out
//! again on each. Main thread only.
class HomeNavigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the home")

    Q_PROPERTY(hv::home::HomeKinds::Selection selectionKind READ selectionKind NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionKey READ selectionKey NOTIFY selectionChanged)
    Q_PROPERTY(bool inspectorPresented READ isInspectorPresented NOTIFY inspectorPresentedChanged)
    Q_PROPERTY(hv::home::HomeKinds::InspectorTab inspectorTab READ inspectorTab NOTIFY inspectorTabChanged)

public:
    explicit HomeNavigation(QObject *parent = nullptr);

    const std::optional<HomeSelection> &selection() const { return m_selection; }
    HomeKinds::Selection selectionKind() const;
    //! The selected party's or friend's id in lower case; empty for the overview and for no selection.
    QString selectionKey() const;
    bool isInspectorPresented() const { return m_inspectorPresented; }
    InspectorTab inspectorTab() const { return m_inspectorTab; }

    void select(std::optional<HomeSelection> selection);
    Q_INVOKABLE void selectOverview();
    //! An id that is not a UUID selects nothing and keeps the selection.
    Q_INVOKABLE void selectParty(const QString &partyID);
    Q_INVOKABLE void selectFriend(const QString &userID);
    Q_INVOKABLE void setInspectorTab(hv::home::HomeKinds::InspectorTab tab);
    Q_INVOKABLE void toggleInspector();

Q_SIGNALS:
    void selectionChanged();
    void inspectorPresentedChanged();
    void inspectorTabChanged();

private:
    std::optional<HomeSelection> m_selection = HomeSelection::overview();
    bool m_inspectorPresented = true;
    InspectorTab m_inspectorTab = InspectorTab::People;
};

} // namespace hv::home
