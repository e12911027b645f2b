#pragma once

#include <QLatin1String>
#include <QString>
#include <QtGlobal>

class UserDefaults;

// Key names of the user's choices in the profile's user-defaults store.
namespace SettingsKey {
inline constexpr QLatin1String latitude{"latitude"};
inline constexpr QLatin1String longitude{"longitude"};
inline constexpr QLatin1String range{"range"};
inline constexpr QLatin1String channel{"channel"};
inline constexpr QLatin1String textChannel{"text_channel"};
// Stored inverted: true means the language filter is off, so a fresh store starts with it on.
inline constexpr QLatin1String languageFilter{"language_filter"};
} // namespace SettingsKey

// The user's choices and last position as they are stored. Defaults are those of a first launch:
// no position, slider at 0, first segment, empty text channel, language filter on.
struct StoredSettings {
    double latitude = 0.0;
    double longitude = 0.0;
    float range = 0.0f;
    // Selected segment index; -1 while the text channel is in force. Kept as stored: map it onto
    // the control with channelIndexForSegmentCount().
    qint64 channel = 0;
    QString textChannel;
    bool languageFilterOn = true;

    bool operator==(const StoredSettings&) const = default;
};

// Whether a position is worth storing: both coordinates known (non-zero) and finite. An
// unknown position leaves the previously stored one in place.
bool isStorablePosition(double latitude, double longitude);

// Writes the settings and flushes the store; false when the file cannot be written. The
// position is written only when isStorablePosition() holds.
bool saveStoredSettings(UserDefaults& store, const StoredSettings& settings);

// Reads the settings; absent keys give the first-launch defaults. A range outside the slider's
// 0..100 (or not a number) is brought into it.
StoredSettings loadStoredSettings(const UserDefaults& store);

// The segment index to select for a stored channel index on a control with segmentCount
// segments: -1 stays the text channel, an index the control has is kept, anything else (a channel
// that a later version dropped, a damaged file) falls back to the first segment.
int channelIndexForSegmentCount(qint64 storedChannel, int segmentCount);
