#pragma once

#include "Async/OneShot.h"
#include "ContactsKit/ContactsSource.h"
#include "ContactsKit/ContactsSourceAuthorizer.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <memory>
#include <optional>

namespace hv::onboarding {

//! The desktop's stand-in for the system's contacts prompt: the contacts gate asks the user which address book
//! to read (a folder of vCards, or none at all) and waits for the answer shown on its own screen.
class ContactsSourcePrompt : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(bool asking READ isAsking NOTIFY askingChanged)
    Q_PROPERTY(QString suggestedFolder READ suggestedFolder NOTIFY askingChanged)

public:
    explicit ContactsSourcePrompt(QObject *parent = nullptr);
    ~ContactsSourcePrompt() override;

    bool isAsking() const { return m_pending != nullptr; }
    QString suggestedFolder() const { return m_suggestedFolder; }

    //! The prompt for `ContactsSourceAuthorizer`; it answers nothing once this object is gone.
    ContactsSourceAuthorizer::SourcePrompt callback();
    //! Shows the choice and waits for it; absent when dismissed. A newer question dismisses an older one.
    QCoro::Task<std::optional<ContactsSource>> ask(QString suggestedFolder);

    //! A folder path or a local file URL (what a folder picker gives).
    Q_INVOKABLE void chooseFolder(const QString &folder);
    Q_INVOKABLE void chooseNone();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void askingChanged();

private:
    using Answer = OneShot<std::optional<ContactsSource>>;
    static QCoro::Task<std::optional<ContactsSource>> waitFor(std::shared_ptr<Answer> answer);
    void answer(std::optional<ContactsSource> source);

    std::shared_ptr<Answer> m_pending;
    QString m_suggestedFolder;
};

} // namespace hv::onboarding
