// hv_webrtc_probe: publishes audio and a three-layer camera to a party on a running devserver,
// for trying the forwarding unit by hand.
//   hv_webrtc_probe --url http://127.0.0.1:8000 --token TOKEN --user USER-ID --party PARTY-ID
//                   [--seconds 10] [--pulse-source NAME] [--size WxH] [--layer-divisors Q,H,F] [--framerate N]
// Exits 0 once media has flowed for the given time, 1 when negotiation or ICE fails.
#include "Async/ThreadsAtExit.h"
#include "support/WebRtcProbe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

// Checks the whole command line before a probe exists, then leaves the outcome to the event loop:
// the stage handler picks exit code 0 or 1. Bad arguments or a missing GStreamer element return 2
// before the loop starts, so a script can tell a wrong call from a failed connection.
int main(int argc, char **argv)
{
    hv::keepCryptoThroughExit();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption url(u"url"_s, u"devserver base URL"_s, u"url"_s, u"http://127.0.0.1:8000"_s);
    const QCommandLineOption token(u"token"_s, u"bearer token of the member"_s, u"token"_s);
    const QCommandLineOption user(u"user"_s, u"the member's user id (lower case)"_s, u"id"_s);
    const QCommandLineOption party(u"party"_s, u"party id (lower case)"_s, u"id"_s);
    const QCommandLineOption seconds(u"seconds"_s, u"how long to publish once connected"_s, u"n"_s, u"10"_s);
    const QCommandLineOption pulse(u"pulse-source"_s, u"PulseAudio source for the microphone"_s, u"name"_s);
    const QCommandLineOption size(u"size"_s, u"camera size, before the layers divide it"_s, u"WxH"_s, u"640x360"_s);
    const QCommandLineOption divisors(
        u"layer-divisors"_s,
        u"the camera's size divided by these for the layers q, h and f (the forwarded one "
        "is h)"_s,
        u"q,h,f"_s,
        u"4,2,1"_s);
    const QCommandLineOption framerate(u"framerate"_s, u"camera frames per second"_s, u"n"_s, u"15"_s);
    parser.addOptions({url, token, user, party, seconds, pulse, size, divisors, framerate});
    // Handles --help and unknown options by itself, ending the process there, so the checks below
    // see only options that parsed.
    parser.process(app);
    if (!parser.isSet(token) || !parser.isSet(user) || !parser.isSet(party)) {
        std::fprintf(stderr, "hv_webrtc_probe: --token, --user and --party are required\n");
        return 2;
    }
    QString missing;
    if (!hv::test::WebRtcProbe::available(&missing)) {
        std::fprintf(stderr, "hv_webrtc_probe: GStreamer element %s is missing\n", qPrintable(missing));
        return 2;
    }
    // Positional initialisation: the five values must keep the order in which Options declares its
    // fields. The fields left out keep their default initialisers.
    hv::test::WebRtcProbe::Options options{QUrl(parser.value(url)),
                                           parser.value(token).toUtf8(),
                                           parser.value(user),
                                           parser.value(party),
                                           parser.value(pulse)};
    // "640x360" splits into "640" and "360". With no "x", value(1) is an empty string, toInt fails
    // and `high` stays false; "640x360x2" converts but is caught by the size check below.
    const QStringList sides = parser.value(size).split(u'x');
    bool wide = false;
    bool high = false;
    options.width = sides.value(0).toInt(&wide);
    options.height = sides.value(1).toInt(&high);
    options.framerate = parser.value(framerate).toInt();
    const QStringList layers = parser.value(divisors).split(u',');
    // `divided` is loop guard, conversion result and verdict at once. The count is checked first,
    // so at(i) stays in range, and the loop ends at the first bad entry: "4,0,1" stops at i = 1,
    // because 0 converts but is below 1.
    bool divided = layers.size() == 3;
    for (int i = 0; divided && i < 3; ++i) {
        options.layerDivisors.at(i) = layers.at(i).toInt(&divided);
        divided = divided && options.layerDivisors.at(i) >= 1;
    }
    // The frame rate needs no flag of its own, since toInt gives 0 for text that is not a number.
    if (sides.size() != 2 || !wide || !high || options.width < 1 || options.height < 1 || options.framerate < 1
        || !divided) {
        std::fprintf(stderr,
                     "hv_webrtc_probe: --size is WIDTHxHEIGHT, --layer-divisors three whole numbers and --framerate "
                     "one, each above 0\n");
        return 2;
    }
    hv::test::WebRtcProbe probe;
    // Connected before start(), so that no stage change is missed. The lambda holds references to
    // locals of main, which stay alive while exec() runs.
    QObject::connect(&probe, &hv::test::WebRtcProbe::stageChanged, &app, [&] {
        using Stage = hv::test::WebRtcProbe::Stage;
        if (probe.stage() == Stage::Failed) {
            std::fprintf(stderr, "hv_webrtc_probe: %s\n", qPrintable(probe.error()));
            app.exit(1);
        } else if (probe.stage() == Stage::Connected) {
            std::printf("connected: transport generation %llu\n",
                        static_cast<unsigned long long>(probe.transportGeneration()));
            // Stdout is usually block-buffered when piped; the flush shows the line now instead of
            // at exit.
            std::fflush(stdout);
            QTimer::singleShot(parser.value(seconds).toInt() * 1000, &app, [&] {
                app.exit(0);
            });
        }
    });
    probe.start(options);
    return app.exec();
}
