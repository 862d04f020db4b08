/*
 * Names the strings that tell signaling messages apart, in one set per direction. A constant is
 * compared with, or copied into, the kind of a SignalEnvelope, so its text is part of the protocol
 * and must match what the other side uses, while the constant's own name is free to change. Where
 * both sets hold the same string, the compiler cannot notice that the wrong set was used.
 */
#pragma once

#include <array>
#include <string_view>

namespace hv {

//! The kind strings of the signaling channel, compared exactly. Five strings are kinds on both sides
//! ("rtc_offer", "rtc_connected", "rtc_answer", "drawing_stroke", "music_command"); the direction decides.
struct SignalKind
{
    //! What the client sends.
    struct Client
    {
        // The views point at string literals, which live as long as the program, so they can be
        // kept without a copy. SignalEnvelope::make takes a std::string, and a view does not
        // convert to one implicitly: write std::string(kPing).
        static constexpr std::string_view kPing = "ping";
        static constexpr std::string_view kJoin = "join";
        static constexpr std::string_view kLeave = "leave";
        static constexpr std::string_view kAbandon = "abandon";
        static constexpr std::string_view kRtcOffer = "rtc_offer";
        static constexpr std::string_view kRtcConnected = "rtc_connected";
        // Answers an offer that came from the server. The server's kind with the same text goes
        // the other way, as the reply to a client's offer.
        static constexpr std::string_view kRtcAnswer = "rtc_answer";
        static constexpr std::string_view kRtcPublish = "rtc_publish";
        static constexpr std::string_view kRtcUnpublish = "rtc_unpublish";
        static constexpr std::string_view kChatSend = "chat_send";
        static constexpr std::string_view kChatClear = "chat_clear";
        static constexpr std::string_view kMusicStart = "music_start";
        static constexpr std::string_view kMusicSync = "music_sync";
        static constexpr std::string_view kMusicCommand = "music_command";
        static constexpr std::string_view kMusicEnd = "music_end";
        static constexpr std::string_view kRingMember = "ring_member";
        static constexpr std::string_view kRingDecline = "ring_decline";
        static constexpr std::string_view kGameStart = "game_start";
        static constexpr std::string_view kGameCallVote = "game_call_vote";
        static constexpr std::string_view kGameVote = "game_vote";
        static constexpr std::string_view kGameEnd = "game_end";
        static constexpr std::string_view kDrawingStart = "drawing_start";
        static constexpr std::string_view kDrawingChoose = "drawing_choose";
        static constexpr std::string_view kDrawingStroke = "drawing_stroke";
        static constexpr std::string_view kDrawingGuess = "drawing_guess";
        static constexpr std::string_view kDrawingNudge = "drawing_nudge";
        static constexpr std::string_view kDrawingEnd = "drawing_end";
        static constexpr std::string_view kArcadeStart = "arcade_start";
        static constexpr std::string_view kArcadeAction = "arcade_action";
        static constexpr std::string_view kArcadeNudge = "arcade_nudge";
        static constexpr std::string_view kArcadeEnd = "arcade_end";

        // The array's length follows from this list, but its contents do not follow from the
        // constants above: a new kind must be added here by hand, or code that goes through kAll
        // will miss it.
        static constexpr std::array kAll{
            kPing,         kJoin,          kLeave,         kAbandon,      kRtcOffer,     kRtcConnected, kRtcAnswer,
            kRtcPublish,   kRtcUnpublish,  kChatSend,      kChatClear,    kMusicStart,   kMusicSync,    kMusicCommand,
            kMusicEnd,     kRingMember,    kRingDecline,   kGameStart,    kGameCallVote, kGameVote,     kGameEnd,
            kDrawingStart, kDrawingChoose, kDrawingStroke, kDrawingGuess, kDrawingNudge, kDrawingEnd,   kArcadeStart,
            kArcadeAction, kArcadeNudge,   kArcadeEnd};
    };

    //! What the server sends.
    struct Server
    {
        // ServerClockEstimate::record takes samples from this kind alone and reads the server's
        // times from its payload.
        static constexpr std::string_view kPong = "pong";
        static constexpr std::string_view kHello = "hello";
        static constexpr std::string_view kError = "error";
        static constexpr std::string_view kPartyState = "party_state";
        // Carries an RtcPayload, as the server's "rtc_offer" does.
        static constexpr std::string_view kRtcAnswer = "rtc_answer";
        static constexpr std::string_view kRtcConnected = "rtc_connected";
        // Differs from "rtc_answer" only in its ending: this one acknowledges the client's answer
        // and carries the generations in an RtcAnswerAcknowledgement, with no SDP.
        static constexpr std::string_view kRtcAnswered = "rtc_answered";
        static constexpr std::string_view kRtcOffer = "rtc_offer";
        // Its payload is an RtcUnpublishedAcknowledgement, whose optional offer generation tells
        // the client that another server offer will follow.
        static constexpr std::string_view kRtcUnpublished = "rtc_unpublished";
        static constexpr std::string_view kChatMessage = "chat_message";
        static constexpr std::string_view kChatCleared = "chat_cleared";
        static constexpr std::string_view kChatResyncRequired = "chat_resync_required";
        static constexpr std::string_view kMusicState = "music_state";
        static constexpr std::string_view kMusicCommand = "music_command";
        // This text is also the beginning of "ring_cancel" and "ring_state", so a prefix test
        // would confuse the three; compare the whole string.
        static constexpr std::string_view kRing = "ring";
        static constexpr std::string_view kRingCancel = "ring_cancel";
        static constexpr std::string_view kRingState = "ring_state";
        static constexpr std::string_view kGameState = "game_state";
        static constexpr std::string_view kDrawingState = "drawing_state";
        static constexpr std::string_view kDrawingStroke = "drawing_stroke";
        static constexpr std::string_view kArcadeState = "arcade_state";
        //! A friendship was made, on this device or another; the friends list is out of date.
        static constexpr std::string_view kFriendAdded = "friend_added";

        // Holds the server's kinds only. Because some strings occur in both arrays, finding a kind
        // here does not show that it is absent from the client's list. As there, a new constant
        // has to be entered by hand.
        static constexpr std::array kAll{
            kPong,         kHello,         kError,          kPartyState,  kRtcAnswer,   kRtcConnected,
            kRtcAnswered,  kRtcOffer,      kRtcUnpublished, kChatMessage, kChatCleared, kChatResyncRequired,
            kMusicState,   kMusicCommand,  kRing,           kRingCancel,  kRingState,   kGameState,
            kDrawingState, kDrawingStroke, kArcadeState,    kFriendAdded};
    };
};

} // namespace hv
