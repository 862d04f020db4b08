/*
 * Checks that hv::setNotifying stores a new value and raises the change signal just when it
 * differs from the one held. A small QObject forwards its setters to the helper, and spies
 * connected before the first set count the signals that come out.
 */
#include "CoreModels/Notifying.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QString>

#include <optional>

namespace {

class NotifyingProbe : public QObject
{
    Q_OBJECT
public:
    void setTitle(QString title) { hv::setNotifying(m_title, std::move(title), this, &NotifyingProbe::titleChanged); }
    bool setCount(std::optional<int> count)
    {
        return hv::setNotifying(m_count, count, this, &NotifyingProbe::countChanged);
    }

    QString m_title;
    std::optional<int> m_count;

Q_SIGNALS:
    void titleChanged();
    void countChanged();
};

TEST(NotifyingTest, EmitsOnlyWhenTheValueChanges)
{
    NotifyingProbe probe;
    QSignalSpy titles(&probe, &NotifyingProbe::titleChanged);
    QSignalSpy counts(&probe, &NotifyingProbe::countChanged);

    probe.setTitle(QStringLiteral("Hang"));
    probe.setTitle(QStringLiteral("Hang"));
    EXPECT_EQ(titles.count(), 1);
    EXPECT_EQ(probe.m_title, QStringLiteral("Hang"));

    // An empty optional and a present zero are different values; equal ones stay silent.
    EXPECT_TRUE(probe.setCount(0));
    EXPECT_FALSE(probe.setCount(0));
    EXPECT_TRUE(probe.setCount(std::nullopt));
    EXPECT_FALSE(probe.setCount(std::nullopt));
    // Four calls but two changes: unset to 0, then 0 back to unset. The two repeats add nothing to
    // the count.
    EXPECT_EQ(counts.count(), 2);
    EXPECT_FALSE(probe.m_count.has_value());
}

} // namespace

#include "NotifyingTest.moc"
