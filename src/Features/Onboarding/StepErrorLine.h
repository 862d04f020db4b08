#pragma once

#include "Session/SessionController.h"

#include <QPointer>
#include <QString>

#include <utility>

namespace hv::onboarding {

//! What the error line of an onboarding step shows: the session's last failure until the user edits the input it
//! was about (a message about a number no longer in the field would mislead), or a refusal of the step's own for
//! input it did not send. The next operation of the session (its error cleared or a new one) shows afresh.
class StepErrorLine
{
public:
    explicit StepErrorLine(const SessionController *session)
        : m_session(session)
    { }

    QString text() const
    {
        if (!m_refusal.isEmpty())
            return m_refusal;
        return m_session && !m_dismissed ? m_session->lastErrorText() : QString();
    }
    bool shown() const { return !m_refusal.isEmpty() || (m_session && !m_dismissed && m_session->hasLastError()); }

    //! The session's error changed.
    void sessionErrorChanged()
    {
        m_dismissed = false;
        m_refusal.clear();
    }
    //! The user changed the input; whether the line changed.
    bool inputEdited()
    {
        const bool was = shown();
        m_dismissed = true;
        m_refusal.clear();
        return was;
    }
    //! The step refuses its input with `sentence`; whether the line changed.
    bool refuse(const QString &sentence)
    {
        const QString was = text();
        m_refusal = sentence;
        return was != sentence;
    }

private:
    QPointer<const SessionController> m_session;
    bool m_dismissed = false;
    QString m_refusal;
};

} // namespace hv::onboarding
