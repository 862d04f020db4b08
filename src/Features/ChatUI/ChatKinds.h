#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

//! The kinds the chat's rows show, as enums QML compares by name (`ChatKinds.Uploading`); a row stores the enum's
//! value. They live in a namespace of their own so the panel's rows can carry them. QML reads a value by its name
//! alone, so no two enums here share a value's name.
namespace hv::chatui::ChatKinds {
Q_NAMESPACE
QML_ELEMENT

//! A staged attachment in the tray: on its way up, ready to send, or failed (a tap retries it).
enum class StagedPhase { Uploading, Ready, Failed };
Q_ENUM_NS(StagedPhase)
//! One of the viewer's own sends until the server has it: a text, or a photo or video with its preview.
enum class PendingKind { TextSend, ImageSend, VideoSend };
Q_ENUM_NS(PendingKind)

} // namespace hv::chatui::ChatKinds
