#!/usr/bin/env bash
# The size counters count what a caller sees of a class: its Q_INVOKABLEs and signals among the public methods, a
# data member declared with a struct written in place among the members, and a Q_PROPERTY the formatter wrapped
# over two lines among the properties of its change signal.
#   size_counters.sh <repository root> <work folder>
set -euo pipefail
root=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

cat >"$work/Probe.h" <<'HEADER'
class Probe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        int wrapped READ wrapped NOTIFY changed)
    Q_PROPERTY(int plain READ plain NOTIFY changed)
    QML_ELEMENT

public:
    Q_INVOKABLE void go();
    int wrapped() const { return 1; }
    Q_INVOKABLE int plain() const;

Q_SIGNALS:
    void changed();

private:
    struct
    {
        int x = 0;
    } m_inline;
    struct Named
    {
        int y;
    };
    enum class Kind { A, B };
    int m_plain = 0;
};
HEADER

sizes=$(python3 - "$root/scripts/house-report" "$work/Probe.h" <<'PY'
import sys
from importlib.machinery import SourceFileLoader
report = SourceFileLoader("house_report", sys.argv[1]).load_module()
for name, methods, members, signals in report.classes_of(sys.argv[2]):
    print(name, methods, members, signals.get("changed", 0))
PY
)
expected_sizes=$'Probe 4 2 2\nNamed 0 1 0'
if [[ "$sizes" != "$expected_sizes" ]]; then
    echo "house-report measured (name, public methods, members, properties on changed):" >&2
    echo "$sizes" >&2
    echo "where the header has:" >&2
    echo "$expected_sizes" >&2
    exit 1
fi

signals=$("$root/scripts/presenter-signals" "$work/Probe.h")
if ! grep -Eq '^Probe +changed +2$' <<<"$signals"; then
    echo "presenter-signals did not find both properties on Probe::changed:" >&2
    echo "$signals" >&2
    exit 1
fi
rm -rf "$work"
