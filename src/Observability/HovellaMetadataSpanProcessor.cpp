/*
 * Stamps each span at its start with the installation, the app build and, when signed in, the user
 * and session, read afresh from a snapshot source.
 */
#include "Observability/HovellaMetadataSpanProcessor.h"

using namespace Qt::StringLiterals;

namespace hv {

// The lambda shares ownership of the state, so it lives as long as the processor does.
HovellaMetadataSpanProcessor::HovellaMetadataSpanProcessor(std::shared_ptr<const ObservabilityState> state)
    : HovellaMetadataSpanProcessor([state = std::move(state)] {
        return state->snapshot();
    })
{ }

HovellaMetadataSpanProcessor::HovellaMetadataSpanProcessor(SnapshotSource source)
    : m_source(std::move(source))
{ }

void HovellaMetadataSpanProcessor::onStart(const trace::SpanContext &, trace::Span &span)
{
    // One snapshot, so the stamped fields belong together even while another thread signs in or out.
    const MetadataSnapshot snapshot = m_source();
    // IDs are written in lower case without braces, the same form for all three.
    span.setAttribute(u"hovella.installation.id"_s, snapshot.installationID.toString(QUuid::WithoutBraces).toLower());
    span.setAttribute(u"app.version"_s, snapshot.app.version);
    span.setAttribute(u"app.build"_s, snapshot.app.build);
    span.setAttribute(u"deployment.environment.name"_s, snapshot.app.environment);
    // When signed out, both attributes are left off rather than set to an empty value.
    if (snapshot.authentication) {
        span.setAttribute(u"enduser.id"_s, snapshot.authentication->userID.toString(QUuid::WithoutBraces).toLower());
        span.setAttribute(u"hovella.auth.session.id"_s,
                          snapshot.authentication->sessionID.toString(QUuid::WithoutBraces).toLower());
    }
}

} // namespace hv
