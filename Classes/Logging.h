#pragma once

#include <QLoggingCategory>

// The client's log categories. Info lines (connections, uploads, downloads) are off by default;
// QT_LOGGING_RULES="quindle.*.info=true" turns them on. Warnings always show.
Q_DECLARE_LOGGING_CATEGORY(lcLink)  // quindle.link: the chat server connection
Q_DECLARE_LOGGING_CATEGORY(lcVoice) // quindle.voice: uploads, downloads and playback of messages
Q_DECLARE_LOGGING_CATEGORY(lcPhoto) // quindle.photo: photo uploads and downloads
