/*
 * Defines the logging category for audio messages, under the name quindle.audio.
 */
#include "AudioTypes.h"

Q_LOGGING_CATEGORY(lcAudio, "quindle.audio")
