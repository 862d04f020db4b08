#pragma once

// The one entry point of the gRPC transport module (libhovella_otlp_grpc.so). gRPC, its TLS stack and abseil live
// in that module only, so a process that exports over HTTP, or not at all, never loads them: the exporter opens
// the module when an OTLP/gRPC endpoint is configured. Plain C types cross the boundary.

#include <cstddef>
#include <cstdint>

extern "C" {

struct HvOtlpGrpcChannel;

struct HvOtlpGrpcModule
{
    //! A channel to `target` ("host:port"); TLS verified against `pemRoots` when given, plain text otherwise.
    //! Null on failure, with the reason in `error`.
    HvOtlpGrpcChannel *(*open)(const char *target, const char *pemRoots, int gzip, char *error, std::size_t errorSize);
    //! One TraceService/Export call carrying `body` (a serialized ExportTraceServiceRequest) and the metadata
    //! pairs, ending within `timeoutMs`. Returns the gRPC status code (0: OK) with its message in `message`.
    int (*exportTraces)(HvOtlpGrpcChannel *channel,
                        const char *body,
                        std::size_t size,
                        const char *const *names,
                        const char *const *values,
                        std::size_t count,
                        std::int64_t timeoutMs,
                        char *message,
                        std::size_t messageSize);
    //! Cancels the call in flight and every later one.
    void (*cancel)(HvOtlpGrpcChannel *channel);
    void (*close)(HvOtlpGrpcChannel *channel);
};

//! Bumped whenever HvOtlpGrpcModule changes, so a stale module is refused rather than called wrongly.
constexpr int kHvOtlpGrpcModuleVersion = 1;

using HvOtlpGrpcModuleEntry = const HvOtlpGrpcModule *(*)(int version);
}
