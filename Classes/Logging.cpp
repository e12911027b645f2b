/*
 * Defines the three categories, each showing warnings and above by default.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcLink, "quindle.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcVoice, "quindle.voice", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPhoto, "quindle.photo", QtWarningMsg)
