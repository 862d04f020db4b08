#include "ElementCensus.h"

#include "support/TestSupport.h"

#include <gst/gst.h>
#include <gst/gsttracer.h>

#include <QDir>
#include <QFile>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

// GStreamer tells tracers about every element a factory makes; a tracer of our own records them. Tracers cannot
// be removed again, so one is registered for the process and records only while a census is open.
struct HvCensusTracer
{
    GstTracer parent;
};
struct HvCensusTracerClass
{
    GstTracerClass parent;
};
G_DEFINE_TYPE(HvCensusTracer, hv_census_tracer, GST_TYPE_TRACER)
static void hv_census_tracer_class_init(HvCensusTracerClass *)
{ }
static void hv_census_tracer_init(HvCensusTracer *)
{ }

namespace hv::test {
namespace {

struct Recorded
{
    GWeakRef element;
    QByteArray factory;
    Recorded() { g_weak_ref_init(&element, nullptr); }
    ~Recorded() { g_weak_ref_clear(&element); }
};

std::mutex s_mutex;
bool s_open = false;
std::vector<std::unique_ptr<Recorded>> s_recorded; //!< those not yet seen gone
int s_made = 0;

void onElementNew(GObject *, GstClockTime, GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    auto entry = std::make_unique<Recorded>();
    g_weak_ref_set(&entry->element, element);
    entry->factory = factory ? QByteArray(GST_OBJECT_NAME(factory)) : QByteArray();
    std::lock_guard lock(s_mutex);
    if (s_open) {
        s_recorded.push_back(std::move(entry));
        ++s_made;
    }
}

void registerTracer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        GstTracer *tracer = GST_TRACER(g_object_new(hv_census_tracer_get_type(), nullptr));
        gst_object_ref_sink(tracer);
        gst_tracing_register_hook(tracer, "element-new", G_CALLBACK(&onElementNew));
        gst_object_unref(tracer); // the hook holds it for the process
    });
}

} // namespace

ElementCensus::ElementCensus()
{
    registerTracer();
    std::lock_guard lock(s_mutex);
    if (s_open) {
        throw std::logic_error("one element census at a time");
    }
    s_open = true;
}

ElementCensus::~ElementCensus()
{
    std::lock_guard lock(s_mutex);
    s_open = false;
    s_recorded.clear();
    s_made = 0;
}

QStringList ElementCensus::alive(const char *factory) const
{
    std::vector<GstElement *> living;
    std::vector<GstElement *> others;
    {
        std::lock_guard lock(s_mutex);
        // An element gone stays gone: its entry goes, so that a long census holds only the living.
        std::erase_if(s_recorded, [&](const std::unique_ptr<Recorded> &entry) {
            auto *element = static_cast<GstElement *>(g_weak_ref_get(&entry->element));
            if (!element) {
                return true;
            }
            (!factory || entry->factory == factory ? living : others).push_back(element);
            return false;
        });
    }
    for (GstElement *element : others) {
        gst_object_unref(element);
    }
    // Our references go outside the lock: the last of them may finalize a bin, whose children go with it.
    QStringList names;
    for (GstElement *element : living) {
        GstElementFactory *made = gst_element_get_factory(element);
        // Where it sits, while it has a parent: "/pipeline0/webrtcbin0/rtpbin/rtpjitterbuffer3".
        gchar *path = gst_object_get_path_string(GST_OBJECT(element));
        names.append(QString::fromUtf8(made ? GST_OBJECT_NAME(made) : "?") + u':' + QString::fromUtf8(path));
        g_free(path);
        gst_object_unref(element);
    }
    return names;
}

bool ElementCensus::waitUntilGone(const char *factory, std::chrono::milliseconds limit) const
{
    return runUntil(
        [&] {
            return alive(factory).isEmpty();
        },
        limit);
}

int ElementCensus::recorded() const
{
    std::lock_guard lock(s_mutex);
    return s_made;
}

QStringList threadNames()
{
    QStringList names;
    const QString tasks = QStringLiteral("/proc/self/task/");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly)) {
            names.append(QString::fromUtf8(comm.readAll().trimmed()));
        }
    }
    return names;
}

} // namespace hv::test
