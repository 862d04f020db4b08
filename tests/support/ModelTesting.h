#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>

namespace hv::test {

//! Checks every change `model` reports against Qt's rules for item models (consistent counts, valid indexes,
//! begin/end pairs, data of the right types) for as long as the model lives. A broken rule aborts the test
//! run with the rule's message. Links Qt6::Test.
inline void checkModel(QAbstractItemModel *model)
{
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
}

} // namespace hv::test
