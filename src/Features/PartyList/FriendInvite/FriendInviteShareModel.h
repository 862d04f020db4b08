#pragma once

#include "Async/Clock.h"
#include "Async/TaskGroup.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace hv::partylist {

class EmailComposing;

//! The friend invite share sheet: copies the invite link ("Copied" for 1.5 s after a copy) or hands it to the
//! desktop's e-mail composer with a subject and a message. Makes no network call and keeps nothing. Main thread.
class FriendInviteShareModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the presenter with the invite it holds")
    Q_PROPERTY(bool copied READ isCopied NOTIFY copiedChanged)
    Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY copiedChanged)
    Q_PROPERTY(QString copySymbol READ copySymbol NOTIFY copiedChanged)

public:
    static constexpr auto kCopiedFor = std::chrono::milliseconds(1500);

    struct Inputs
    {
        QString url; //!< the invite's link, exactly as the server sent it
        std::shared_ptr<Clock> clock;
        std::shared_ptr<EmailComposing> email;
        //! Puts text on the clipboard; the desktop's clipboard when empty.
        std::function<void(const QString &)> copyToPasteboard;
    };

    explicit FriendInviteShareModel(Inputs inputs, QObject *parent = nullptr);
    ~FriendInviteShareModel() override;

    bool isCopied() const { return m_copied; }
    QString copyTitle() const;
    QString copySymbol() const;
    const QString &url() const { return m_url; }

    static QString shareSubject();
    static QString shareMessage();

    Q_INVOKABLE void copy();
    //! Opens the desktop's e-mail composer with the subject and the message; the link goes as its own part.
    Q_INVOKABLE void shareByEmail();
    Q_INVOKABLE void done();

Q_SIGNALS:
    void copiedChanged();
    void dismissRequested();

private:
    static QCoro::Task<void>
    resetLater(QPointer<FriendInviteShareModel> self, std::shared_ptr<Clock> clock, std::stop_token token);
    void setCopied(bool copied);

    QString m_url;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<EmailComposing> m_email;
    std::function<void(const QString &)> m_copyToPasteboard;
    bool m_copied = false;
    //! The pending resets of the label, stopped with the model.
    TaskGroup m_resets;
};

} // namespace hv::partylist
