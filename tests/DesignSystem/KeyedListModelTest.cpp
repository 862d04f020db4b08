/*
 * Checks that KeyedListModel turns a new list into the smallest expected set of row signals,
 * matched by key, and falls back to a reset when a key repeats. Tests load a first list, attach a
 * Mirror and signal spies, then load a second list and compare both the result and the signals
 * counted on the way. The order matters: a Mirror copies the model when it is made and from then
 * on learns of changes only through signals. Other tests cover identifiers built from a row's
 * position, and reads by role, key and index, in and out of range.
 */
#include "DesignSystem/KeyedListModel.h"
#include "support/ModelTesting.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

using Row = KeyedListModel::Row;

//! A row whose one value ("label") is its key in upper case, so content follows identity.
Row row(const QString &key, const QString &suffix = {})
{
    // With key "b" and suffix "!" the label is "B!". A suffix therefore changes the content of a
    // row while its identity stays the same.
    return {key, {QVariant(key.toUpper() + suffix)}};
}

QList<Row> rows(const QStringList &keys)
{
    QList<Row> out;
    for (const QString &key : keys) {
        out.append(row(key));
    }
    return out;
}

// Goes through data() and Qt::UserRole, the way a view would, where the Mirror's insert handler
// uses keyAt(); the two paths are thus checked against each other.
QStringList keysOf(const KeyedListModel &model)
{
    QStringList keys;
    for (int i = 0; i < model.rowCount(); ++i) {
        keys.append(model.data(model.index(i), Qt::UserRole).toString());
    }
    return keys;
}

//! A view's copy of the list, kept only from the signals the model sends: it matches the model only when every
//! change was reported, in order, at the right positions.
struct Mirror
{
    // The handlers capture this but are tied to the model's lifetime, not the mirror's. A mirror
    // must therefore stay where it was made, and the model must not change after the mirror is
    // gone; declaring it after the model in the same scope ensures that.
    explicit Mirror(KeyedListModel &list)
    {
        KeyedListModel *model = &list;
        keys = keysOf(list);
        labels = labelsOf(list);
        QObject::connect(model,
                         &QAbstractItemModel::rowsInserted,
                         model,
                         [this, model](const QModelIndex &, int first, int last) {
                             ++inserts;
                             // The range includes last. Going upwards keeps each index valid in
                             // the copy, and the row is read from the model during the signal, so
                             // the model must hold exactly the rows reported so far for the copy
                             // to agree.
                             for (int i = first; i <= last; ++i) {
                                 keys.insert(i, model->keyAt(i));
                                 labels.insert(i, model->value(i, u"label"_s).toString());
                             }
                         });
        QObject::connect(model,
                         &QAbstractItemModel::rowsRemoved,
                         model,
                         [this](const QModelIndex &, int first, int last) {
                             ++removes;
                             keys.remove(first, last - first + 1);
                             labels.remove(first, last - first + 1);
                         });
        QObject::connect(model,
                         &QAbstractItemModel::rowsMoved,
                         model,
                         [this, model](const QModelIndex &, int start, int, const QModelIndex &, int destination) {
                             ++moves;
                             // Qt gives the destination as a position counted before the row is
                             // taken out, while QList::move wants the final index. Row 0 moved to
                             // just before row 2 has destination 2 and ends at 1; row 2 moved to
                             // the front has destination 0 and needs no correction. The end of the
                             // moved range is ignored, so the copy follows moves of a single row
                             // only.
                             const int to = destination > start ? destination - 1 : destination;
                             keys.move(start, to);
                             labels.move(start, to);
                         });
        QObject::connect(model,
                         &QAbstractItemModel::dataChanged,
                         model,
                         [this, model](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                             ++changes;
                             for (int i = topLeft.row(); i <= bottomRight.row(); ++i) {
                                 labels[i] = model->value(i, u"label"_s).toString();
                             }
                         });
        // A reset copies everything afresh, so after one the mirror matches whatever happened
        // before. Tests that mean to prove stepwise signals must also check that resets is 0.
        QObject::connect(model, &QAbstractItemModel::modelReset, model, [this, model] {
            ++resets;
            keys = keysOf(*model);
            labels = labelsOf(*model);
        });
    }

    static QStringList labelsOf(const KeyedListModel &model)
    {
        QStringList out;
        for (int i = 0; i < model.rowCount(); ++i) {
            out.append(model.value(i, u"label"_s).toString());
        }
        return out;
    }

    QStringList keys;
    QStringList labels;
    int inserts = 0;
    int removes = 0;
    int moves = 0;
    int changes = 0;
    int resets = 0;
};

TEST(KeyedListModelTest, AppliesANewOrderAsKeyedInsertsRemovesAndMovesThatAViewCanFollow)
{
    struct Case
    {
        const char *name;
        QStringList before;
        QStringList after;
        int inserts;
        int removes;
        int moves;
    };
    // The numbers are signals, one for each row touched. "reversed" takes three moves: abcd
    // becomes dabc, dcab, then dcba, with a already in place. "all at once" drops a and c, which
    // leaves bd; it then needs e and f inserted and d moved ahead of b, hence 2, 2 and 1.
    const Case cases[] = {
        {"into an empty list", {}, {u"a"_s, u"b"_s, u"c"_s}, 3, 0, 0},
        {"to an empty list", {u"a"_s, u"b"_s}, {}, 0, 2, 0},
        {"one added in the middle", {u"a"_s, u"c"_s}, {u"a"_s, u"b"_s, u"c"_s}, 1, 0, 0},
        {"one removed from the front", {u"a"_s, u"b"_s, u"c"_s}, {u"b"_s, u"c"_s}, 0, 1, 0},
        {"the last moved to the front", {u"a"_s, u"b"_s, u"c"_s}, {u"c"_s, u"a"_s, u"b"_s}, 0, 0, 1},
        {"reversed", {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"d"_s, u"c"_s, u"b"_s, u"a"_s}, 0, 0, 3},
        {"all at once", {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"e"_s, u"d"_s, u"b"_s, u"f"_s}, 2, 2, 1},
        {"every key new", {u"a"_s, u"b"_s}, {u"x"_s, u"y"_s}, 2, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KeyedListModel model({"label"});
        test::checkModel(&model);
        model.setRows(rows(c.before));
        // Made after the first list is loaded, so the counters see only the step from before to
        // after.
        Mirror mirror(model);
        QSignalSpy counts(&model, &KeyedListModel::countChanged);

        model.setRows(rows(c.after));

        EXPECT_EQ(keysOf(model), c.after);
        EXPECT_EQ(mirror.keys, c.after);
        EXPECT_EQ(mirror.labels, Mirror::labelsOf(model));
        EXPECT_EQ(mirror.inserts, c.inserts);
        EXPECT_EQ(mirror.removes, c.removes);
        EXPECT_EQ(mirror.moves, c.moves);
        EXPECT_EQ(mirror.changes, 0) << "moved rows keep their content";
        EXPECT_EQ(mirror.resets, 0);
        // The count is announced once per setRows and only when the size differs: three inserts
        // into an empty list give one signal, while two removes and two inserts on a list of two
        // give none.
        EXPECT_EQ(counts.count(), c.before.size() == c.after.size() ? 0 : 1);
        EXPECT_EQ(model.count(), c.after.size());
    }
}

TEST(KeyedListModelTest, EqualInputEmitsNothing)
{
    KeyedListModel model({"label"}, "identifier", u"list."_s);
    test::checkModel(&model);
    model.setRows(rows({u"a"_s, u"b"_s}));
    QSignalSpy any(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy counts(&model, &KeyedListModel::countChanged);
    Mirror mirror(model);

    model.setRows(rows({u"a"_s, u"b"_s}));
    // The same rows in map form: the key comes from the "key" entry and the label equals what
    // row() builds, so the model has to compare by value to stay silent.
    model.setRows(
        QList<QVariantMap>{{{u"key"_s, u"a"_s}, {u"label"_s, u"A"_s}}, {{u"key"_s, u"b"_s}, {u"label"_s, u"B"_s}}});

    EXPECT_EQ(any.count() + inserted.count() + counts.count(), 0);
    EXPECT_EQ(mirror.inserts + mirror.removes + mirror.moves + mirror.changes + mirror.resets, 0);
}

TEST(KeyedListModelTest, ChangedContentIsReportedOnItsRowOnly)
{
    KeyedListModel model({"label"});
    test::checkModel(&model);
    model.setRows(rows({u"a"_s, u"b"_s, u"c"_s}));
    Mirror mirror(model);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Only the label of b differs, "B!" instead of "B". Its key is unchanged, so this must be a
    // change to row 1 and not a remove and an insert.
    model.setRows({row(u"a"_s), row(u"b"_s, u"!"_s), row(u"c"_s)});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 1);

    // A row that moves and changes is moved, then reported changed at its new place.
    model.setRows({row(u"c"_s, u"?"_s), row(u"a"_s), row(u"b"_s, u"!"_s)});
    EXPECT_EQ(mirror.keys, (QStringList{u"c"_s, u"a"_s, u"b"_s}));
    // The mirror carries the old label "C" along with the move, so "C?" can only come from a
    // dataChanged that covered the row as well.
    EXPECT_EQ(mirror.labels, (QStringList{u"C?"_s, u"A"_s, u"B!"_s}));
    EXPECT_EQ(mirror.resets, 0);
}

TEST(KeyedListModelTest, AListWithARepeatedKeyIsAppliedWhole)
{
    KeyedListModel model({"label"});
    test::checkModel(&model);
    model.setRows(rows({u"a"_s, u"b"_s}));
    Mirror mirror(model);

    // With b present twice a key no longer names one row, so the model is expected to replace its
    // content with a single reset rather than look for moves.
    model.setRows(rows({u"b"_s, u"a"_s, u"b"_s}));
    EXPECT_EQ(keysOf(model), (QStringList{u"b"_s, u"a"_s, u"b"_s}));
    EXPECT_EQ(mirror.resets, 1);

    model.setRows(rows({u"a"_s}));
    EXPECT_EQ(keysOf(model), QStringList{u"a"_s}) << "leaving a list with repeats is whole too";
    EXPECT_EQ(mirror.resets, 2);
    EXPECT_EQ(mirror.keys, QStringList{u"a"_s});
}

TEST(KeyedListModelTest, PositionIdentifiersFollowTheRowsAndMovedRowsHearOfIt)
{
    KeyedListModel model({"label"}, "identifier", u"mac.home.live."_s);
    test::checkModel(&model);
    model.setRows(rows({u"a"_s, u"b"_s, u"c"_s}));
    // Role numbers are handed out by the model, so the number is looked up from the name.
    const int identifierRole = model.roleNames().key("identifier");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // An identifier is the prefix followed by the row number. Removing a shifts b from 1 to 0 and
    // c from 2 to 1, so both identifiers change although neither row's own content does.
    model.setRows(rows({u"b"_s, u"c"_s}));

    EXPECT_EQ(model.value(0, u"identifier"_s), u"mac.home.live.0"_s);
    EXPECT_EQ(model.data(model.index(1), identifierRole), u"mac.home.live.1"_s);
    ASSERT_EQ(changed.count(), 2) << "both rows moved up one place";
    for (const auto &signal : changed) {
        // The third argument lists the changed roles. An empty list would tell views that every
        // role may have changed, so the test insists on the identifier role alone.
        EXPECT_EQ(signal.at(2).value<QList<int>>(), QList<int>{identifierRole});
    }

    changed.clear();
    // Appending d leaves b at 0 and c at 1, so no dataChanged is due; the new row is announced by
    // its insertion.
    model.setRows(rows({u"b"_s, u"c"_s, u"d"_s}));
    EXPECT_EQ(changed.count(), 0) << "rows that kept their place keep their identifier";
    EXPECT_EQ(model.get(2).value(u"identifier"_s), u"mac.home.live.2"_s);
}

TEST(KeyedListModelTest, ReadsRowsByRoleKeyAndPosition)
{
    KeyedListModel model({"key", "name", "flag"});
    test::checkModel(&model);
    // The second map is uneven on purpose: it lacks "flag", which must read as invalid, and brings
    // "extra", which is no role and must be dropped.
    model.setRows(QList<QVariantMap>{{{u"key"_s, u"u1"_s}, {u"name"_s, u"Ana"_s}, {u"flag"_s, true}},
                                     {{u"key"_s, u"u2"_s}, {u"name"_s, u"Bo"_s}, {u"extra"_s, 3}}});

    const QHash<int, QByteArray> roles = model.roleNames();
    EXPECT_EQ(roles.size(), 3) << "\"key\" given again is not a second role";
    EXPECT_EQ(roles.value(Qt::UserRole), "key");
    EXPECT_EQ(model.keyAt(1), u"u2"_s);
    EXPECT_EQ(model.indexOfKey(u"u2"_s), 1);
    EXPECT_EQ(model.indexOfKey(u"u3"_s), -1);
    EXPECT_EQ(model.value(0, u"name"_s), u"Ana"_s);
    EXPECT_EQ(model.value(0, u"key"_s), u"u1"_s);
    EXPECT_FALSE(model.value(1, u"flag"_s).isValid()) << "a role the map lacks is invalid";
    EXPECT_EQ(model.get(0), (QVariantMap{{u"key"_s, u"u1"_s}, {u"name"_s, u"Ana"_s}, {u"flag"_s, true}}));
    EXPECT_FALSE(model.get(1).contains(u"extra"_s)) << "only the roles are kept";

    // Outside the list or its roles: nothing, never a crash.
    EXPECT_FALSE(model.value(2, u"name"_s).isValid());
    EXPECT_FALSE(model.value(-1, u"name"_s).isValid());
    EXPECT_FALSE(model.value(0, u"nope"_s).isValid());
    EXPECT_TRUE(model.get(5).isEmpty());
    EXPECT_TRUE(model.keyAt(-1).isEmpty());
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    // With three roles numbered from Qt::UserRole, an offset of 3 is the first number past them.
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 3).isValid());
    EXPECT_EQ(model.rowCount(model.index(0)), 0) << "a flat list";
}

} // namespace
} // namespace hv
