#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace hv {

//! One canvas operation of the drawing game: "s" starts a stroke, "p" continues one, "u" undoes the newest, "x"
//! clears. The letter is free text: an unknown one still decodes and a receiving canvas ignores it.
struct DrawingStrokeOp
{
    QString t;
    std::optional<quint64> id;
    std::optional<qint64> c;
    std::optional<qint64> w;
    std::optional<QList<qint64>> p;

    bool operator==(const DrawingStrokeOp &) const = default;
};

} // namespace hv
