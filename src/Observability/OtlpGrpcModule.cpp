// The gRPC transport module: TraceService/Export through a generic stub, on bytes that the caller serialized.
// Built as its own shared object and opened only when an OTLP/gRPC endpoint is configured (OtlpGrpcModule_p.h).

#include "Observability/OtlpGrpcModule_p.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

// Shared by the thread that exports and the one that cancels. inFlight has room for one call, so
// exportTraces() calls on the same channel must not overlap: a second would overwrite the first
// one's pointer.
struct HvOtlpGrpcChannel
{
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<grpc::GenericStub> stub;
    bool gzip = true;
    std::mutex mutex;
    grpc::ClientContext *inFlight = nullptr; // guarded by mutex, so cancel can reach the call
    bool cancelled = false; // guarded by mutex
};

namespace {

// The generic stub has no generated service code, so the call is addressed by its full path:
// package, service and method.
constexpr const char *kExportMethod = "/opentelemetry.proto.collector.trace.v1.TraceService/Export";

// Cuts the text to fit and always terminates it: "abcdef" into 4 bytes gives "abc". Size 0 must
// return early, because size - 1 would wrap round to a huge value.
void copyText(const std::string &text, char *out, std::size_t size)
{
    if (size == 0) {
        return;
    }
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

HvOtlpGrpcChannel *openChannel(const char *target, const char *pemRoots, int gzip, char *error, std::size_t errorSize)
{
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (pemRoots) {
        grpc::SslCredentialsOptions ssl;
        ssl.pem_root_certs = pemRoots;
        credentials = grpc::SslCredentials(ssl);
    } else {
        credentials = grpc::InsecureChannelCredentials();
    }
    grpc::ChannelArguments arguments;
    if (gzip) {
        arguments.SetCompressionAlgorithm(GRPC_COMPRESS_GZIP);
    }
    // The exporter's retrier owns retries, so that backoff and the batch deadline are decided in one place.
    arguments.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    auto channel = std::make_unique<HvOtlpGrpcChannel>();
    channel->channel = grpc::CreateCustomChannel(target, credentials, arguments);
    if (!channel->channel) {
        copyText("cannot create the gRPC channel", error, errorSize);
        return nullptr;
    }
    channel->stub = std::make_unique<grpc::GenericStub>(channel->channel);
    channel->gzip = gzip != 0;
    // Ownership passes to the caller, who gives the channel back through close.
    return channel.release();
}

int exportTraces(HvOtlpGrpcChannel *channel,
                 const char *body,
                 std::size_t size,
                 const char *const *names,
                 const char *const *values,
                 std::size_t count,
                 std::int64_t timeoutMs,
                 char *message,
                 std::size_t messageSize)
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs));
    if (channel->gzip) {
        context.set_compression_algorithm(GRPC_COMPRESS_GZIP);
    }
    for (std::size_t i = 0; i < count; ++i) {
        context.AddMetadata(names[i], values[i]);
    }
    {
        // Checking the flag and publishing the context share one critical section. A cancel()
        // therefore either comes first and is seen here, or comes later and finds the call in
        // inFlight.
        std::lock_guard lock(channel->mutex);
        if (channel->cancelled) {
            copyText("shut down", message, messageSize);
            return int(grpc::StatusCode::CANCELLED);
        }
        channel->inFlight = &context;
    }
    grpc::Slice slice(body, size);
    const grpc::ByteBuffer request(&slice, 1);
    grpc::ByteBuffer response;
    grpc::Status status;
    grpc::CompletionQueue queue;
    auto call = channel->stub->PrepareUnaryCall(&context, kExportMethod, request, &queue);
    call->StartCall();
    int finished = 0;
    // The address of finished is just a tag for the queue; the call's result arrives in status.
    call->Finish(&response, &status, &finished);
    void *tag = nullptr;
    bool ok = false;
    // Blocks until the one pending operation completes, which the context's deadline bounds.
    queue.Next(&tag, &ok);
    // gRPC requires a completion queue to be shut down and drained before it is destroyed.
    queue.Shutdown();
    while (queue.Next(&tag, &ok)) { }
    {
        // The context lives on this stack frame, so its pointer must be withdrawn before
        // returning. A cancel() that is using it holds the mutex and makes this wait.
        std::lock_guard lock(channel->mutex);
        channel->inFlight = nullptr;
    }
    copyText(status.error_message(), message, messageSize);
    return int(status.error_code());
}

void cancel(HvOtlpGrpcChannel *channel)
{
    std::lock_guard lock(channel->mutex);
    // The flag stays set, so each later exportTraces() returns CANCELLED without starting a call.
    channel->cancelled = true;
    if (channel->inFlight) {
        channel->inFlight->TryCancel();
    }
}

// No exportTraces() or cancel() may still be running on the channel, as both use its mutex.
void closeChannel(HvOtlpGrpcChannel *channel)
{
    delete channel;
}

constexpr HvOtlpGrpcModule kModule{&openChannel, &exportTraces, &cancel, &closeChannel};

} // namespace

// C linkage keeps the symbol name unmangled, so the exporter can look it up by the entry name it
// passes when loading.
extern "C" __attribute__((visibility("default"))) const HvOtlpGrpcModule *hv_otlp_grpc_module(int version)
{
    return version == kHvOtlpGrpcModuleVersion ? &kModule : nullptr;
}
