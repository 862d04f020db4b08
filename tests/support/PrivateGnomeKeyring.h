#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace hv::test {

//! A gnome-keyring daemon of the test's own on a private bus, over a data folder of its own, run in the foreground
//! as the object's child and stopped with the object, so that no daemon outlives the test, however the test ends.
//! Either unlocked from the start with a throwaway password, or with its login collection made with a password and
//! filled, then started again over the stored files, so the collection is loaded locked from disk as at the start of
//! a desktop session; its password prompts then go to the prompter named (a test prompter on the same bus).
class PrivateGnomeKeyring
{
public:
    explicit PrivateGnomeKeyring(QString busAddress);
    ~PrivateGnomeKeyring();
    PrivateGnomeKeyring(const PrivateGnomeKeyring &) = delete;
    PrivateGnomeKeyring &operator=(const PrivateGnomeKeyring &) = delete;

    //! Whether gnome-keyring-daemon and secret-tool can be found; tests skip otherwise.
    static bool available();

    //! Makes the login collection under `password` holding one item with `attributes` (name, value pairs) and
    //! `secret`, stored on disk, with no daemon left running. False when a step fails.
    bool storeLocked(const QString &password, const QStringList &attributes, const QByteArray &secret);
    //! Starts the daemon over the stored collection, which stays locked until a prompt unlocks it.
    bool start(const QString &prompterBusName);
    //! Starts the daemon with its login collection unlocked by `password` (made on first use). True once the daemon
    //! answers on the bus.
    bool startUnlocked(const QByteArray &password);
    //! The number of items stored under these attributes, found without unlocking (-1 when the search fails).
    int countItems(const QStringList &attributes);

private:
    bool startDaemon(const QStringList &arguments, const QByteArray &input, const QString &prompter);
    void stopDaemon();
    QProcessEnvironment environment() const;

    QString m_bus;
    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_daemon;
};

//! gcr's mock prompter, run on its own thread on the session bus of this process: answers the next password prompt
//! with a password, or dismisses it.
class MockPrompter
{
public:
    //! Whether gcr's library with the mock prompter can be opened; tests skip otherwise.
    static bool available();
    //! Starts the prompter on the session bus; its bus name, or empty when it could not start.
    QString start();
    ~MockPrompter();

    void expectPassword(const QByteArray &password);
    void expectDismissed();
    //! Whether a prompt it expects has not come yet.
    bool expecting() const;

private:
    bool m_started = false;
};

} // namespace hv::test
