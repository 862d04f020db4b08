/*
 * Defines the media logging categories; info and above print by default, debug only once enabled.
 */
#include "Media/Logging.h"

Q_LOGGING_CATEGORY(lcCamera, "dev.hovella.app.camera", QtInfoMsg)
Q_LOGGING_CATEGORY(lcScreen, "dev.hovella.app.screen", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAudioRoute, "dev.hovella.app.audio-route", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVideoPlayer, "dev.hovella.app.video-player", QtInfoMsg)
