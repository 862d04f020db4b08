/*
 * Turns a choice made on screen into a value a coroutine can await: asking parks the caller on a
 * shared one-shot, and the choose and cancel methods resolve it. `m_pending` is both the open
 * question and the `asking` flag, so one question at most is open at a time. Dismissal,
 * replacement, destruction and cancellation all reach the waiter as an absent value.
 */
#include "Features/Onboarding/ContactsSourcePrompt.h"

#include "Async/Cancellation.h"

#include <QDir>
#include <QPointer>
#include <QUrl>

namespace hv::onboarding {

namespace {

QCoro::Task<std::optional<ContactsSource>> askIfAlive(QPointer<ContactsSourcePrompt> prompt, QString folder)
{
    if (!prompt)
        co_return std::nullopt;
    auto asking = prompt->ask(std::move(folder));
    co_return co_await std::move(asking);
}

} // namespace

ContactsSourcePrompt::ContactsSourcePrompt(QObject *parent)
    : QObject(parent)
{
}

ContactsSourcePrompt::~ContactsSourcePrompt()
{
    if (m_pending)
        m_pending->resolve(std::optional<ContactsSource>());
}

ContactsSourceAuthorizer::SourcePrompt ContactsSourcePrompt::callback()
{
    return [prompt = QPointer(this)](QString folder) { return askIfAlive(prompt, std::move(folder)); };
}

QCoro::Task<std::optional<ContactsSource>> ContactsSourcePrompt::ask(QString suggestedFolder)
{
    if (m_pending)
        m_pending->resolve(std::optional<ContactsSource>());
    m_pending = std::make_shared<Answer>();
    m_suggestedFolder = std::move(suggestedFolder);
    Q_EMIT askingChanged();
    return waitFor(m_pending);
}

// Static, with its own share of the one-shot, so the waiting coroutine never touches the prompt
// and may outlive it.
QCoro::Task<std::optional<ContactsSource>> ContactsSourcePrompt::waitFor(std::shared_ptr<Answer> answer)
{
    try {
        auto waiting = answer->wait();
        co_return co_await std::move(waiting);
    } catch (const CancelledError &) {
    }
    co_return std::nullopt;
}

void ContactsSourcePrompt::answer(std::optional<ContactsSource> source)
{
    // Emptied before anything is signalled: listeners already see `asking` false, and a second
    // click finds nothing pending and returns.
    auto pending = std::exchange(m_pending, nullptr);
    if (!pending)
        return;
    Q_EMIT askingChanged();
    pending->resolve(std::move(source));
}

void ContactsSourcePrompt::chooseFolder(const QString &folder)
{
    const QUrl url(folder);
    const QString path = url.isLocalFile() ? url.toLocalFile() : folder;
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return;
    answer(ContactsSource::vCardFolder(QDir::cleanPath(path)));
}

void ContactsSourcePrompt::chooseNone() { answer(ContactsSource::none()); }

void ContactsSourcePrompt::cancel() { answer(std::nullopt); }

} // namespace hv::onboarding

#include "moc_ContactsSourcePrompt.cpp"
