/*
 * Asks the desktop portal to show its file chooser and turns the answer into one of three signals.
 * open() packs the request into the portal's options and starts a detached coroutine, which waits
 * for the response while the caller goes on. The coroutine can outlive the chooser, so it holds a
 * guarded pointer and checks it before emitting. A stop source ties it to the newest request:
 * opening again or destroying the chooser asks the earlier one to stop.
 */
#include "Platform/DesktopFileChooser.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Platform/Logging.h"
#include "Platform/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// One of a filter's patterns: 0 a glob, 1 a MIME type.
struct FilterPattern
{
    uint kind = 0;
    QString pattern;
};

// Goes over the wire as (sa(us)): the name shown to the user, then its patterns. The order of the
// fields in the operators below is that signature.
struct Filter
{
    QString name;
    QList<FilterPattern> patterns;
};

QDBusArgument &operator<<(QDBusArgument &argument, const FilterPattern &pattern)
{
    argument.beginStructure();
    argument << pattern.kind << pattern.pattern;
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType() needs both directions, so the reading operators exist although open()
// only sends filters.
const QDBusArgument &operator>>(const QDBusArgument &argument, FilterPattern &pattern)
{
    argument.beginStructure();
    argument >> pattern.kind >> pattern.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const Filter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.patterns;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Filter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.patterns;
    argument.endStructure();
    return argument;
}

// The static's initializer runs once, however often this is called. portalFilters() calls it too,
// as a static method that can be used before a chooser has been constructed.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<FilterPattern>();
        qDBusRegisterMetaType<QList<FilterPattern>>();
        qDBusRegisterMetaType<Filter>();
        qDBusRegisterMetaType<QList<Filter>>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

} // namespace hv

namespace hv {

DesktopFileChooser::DesktopFileChooser(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    registerTypes();
}

DesktopFileChooser::~DesktopFileChooser()
{
    m_open.request_stop();
}

// "Photos (*.jpg *.png)" becomes the name "Photos" with the patterns (0, "*.jpg") and (0,
// "*.png"). Text without parentheses, such as "*.png", serves as both name and glob.
QVariant DesktopFileChooser::portalFilters(const QStringList &nameFilters)
{
    registerTypes();
    // "Photos and videos (*.jpg *.png)": the name, then globs in parentheses.
    static const QRegularExpression shape(u"^(.*?)\\s*\\(([^)]*)\\)\\s*$"_s);
    QList<Filter> filters;
    for (const QString &text : nameFilters) {
        const QRegularExpressionMatch match = shape.match(text);
        Filter filter;
        filter.name = match.hasMatch() ? match.captured(1) : text;
        const QString globs = match.hasMatch() ? match.captured(2) : text;
        for (const QString &glob : globs.split(u' ', Qt::SkipEmptyParts)) {
            filter.patterns.append({0, glob});
        }
        // A filter such as "Photos ()" has no globs and is left out.
        if (!filter.patterns.isEmpty()) {
            filters.append(filter);
        }
    }
    return QVariant::fromValue(filters);
}

void DesktopFileChooser::open(const FileChooserRequest &request)
{
    m_open.request_stop();
    // A stop source that was stopped stays stopped, so the new request needs a fresh one.
    m_open = std::stop_source();
    QVariantMap options{{u"modal"_s, true}, {u"multiple"_s, request.multiple}, {u"directory"_s, request.folder}};
    if (!request.nameFilters.isEmpty()) {
        options.insert(u"filters"_s, portalFilters(request.nameFilters));
    }
    if (!request.startFolder.isEmpty()) {
        // A byte string ending in its zero, as the portal reads paths.
        QByteArray folder = QFile::encodeName(request.startFolder);
        folder.append('\0');
        options.insert(u"current_folder"_s, folder);
    }
    const QVariantList arguments{request.parentWindow, request.title, options};
    // Everything the coroutine needs is passed as a parameter, not captured: parameters live in
    // its frame, while the lambda object is gone at the end of this statement, before the answer
    // comes.
    detach([](QPointer<DesktopFileChooser> self, QDBusConnection bus, QVariantList arguments, std::stop_token token)
               -> QCoro::Task<void> {
        PortalResponse response;
        try {
            auto asking = portalRequest(bus,
                                        QString::fromLatin1(kInterface),
                                        u"OpenFile"_s,
                                        std::move(arguments),
                                        std::move(token));
            // Only a missing portal is handled here and leads to unavailable(); any other
            // exception leaves the coroutine and goes to detach().
            response = co_await asking;
        } catch (const PortalUnavailable &error) {
            qCInfo(lcDesktopSettings, "file chooser portal unavailable fallback=own error=\"%s\"", error.what());
            if (self) {
                Q_EMIT self->unavailable();
            }
            co_return;
        }
        // The chooser may have been destroyed during the wait.
        if (!self) {
            co_return;
        }
        // 1 is the user's cancel, 2 the chooser closed some other way (Escape, its window closed): either way the user
        // chose nothing, and a second chooser of the app's own would only ask again.
        if (response.code != 0) {
            qCInfo(lcDesktopSettings, "file chooser ended without a choice response=%u", response.code);
            Q_EMIT self->cancelled();
            co_return;
        }
        const QStringList uris = response.results.value(u"uris"_s).toStringList();
        QList<QUrl> urls;
        for (const QString &uri : uris) {
            const QUrl url(uri);
            if (url.isValid()) {
                urls.append(url);
            }
        }
        // A successful response without one valid URL counts as cancelled, so the caller still
        // gets an answer.
        if (urls.isEmpty()) {
            Q_EMIT self->cancelled();
        } else {
            Q_EMIT self->chosen(urls);
        }
    }(this, m_bus, arguments, m_open.get_token()));
}

} // namespace hv

#include "moc_DesktopFileChooser.cpp"
