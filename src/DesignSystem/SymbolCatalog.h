#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace hv::design {

//! Symbols by the names the views use ("mic.slash.fill"), each drawn as a glyph of the bundled icon font.
//! A name that is not in the catalogue draws nothing, is logged once and is remembered, so that UI tests
//! fail on it instead of shipping a blank button. QML: `Symbol { name: "mic.slash.fill" }`.
class SymbolCatalog : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    //! Every name the catalogue knows, sorted.
    Q_PROPERTY(QStringList allNames READ names CONSTANT)

public:
    struct Entry
    {
        const char16_t *name; // the name the views use
        const char16_t *iconName; // the icon font's own name, for people reading the table
        char32_t codepoint;
    };

    explicit SymbolCatalog(QObject *parent = nullptr);

    //! The icon font's family.
    static QString fontFamily();
    //! The glyph's codepoint for `name`, if the catalogue has it.
    static std::optional<char32_t> codepoint(const QString &name);
    static QStringList names();
    static const Entry *begin();
    static const Entry *end();

    //! The text that draws `name` in `fontFamily`; empty (and remembered) for an unknown name.
    Q_INVOKABLE QString glyph(const QString &name);
    Q_INVOKABLE static bool contains(const QString &name);
    //! Names asked for that the catalogue lacks, in this instance's life.
    QStringList missingNames() const { return m_missing.values(); }

private:
    QSet<QString> m_missing;
};

} // namespace hv::design
