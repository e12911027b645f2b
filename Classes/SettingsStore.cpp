/*
 * Persists the user's settings through a UserDefaults store and maps a stored channel back onto a
 * segmented control. saveStoredSettings writes each field under its SettingsKey and then flushes.
 * loadStoredSettings reads the fields back, replacing non-finite coordinates with zero and
 * bringing the slider value into range. channelIndexForSegmentCount is meant for after loading,
 * once the control's segment count is known.
 */
#include "SettingsStore.h"

#include "ChannelFilter.h"
#include "RangeMapping.h"
#include "UserDefaults.h"

#include <cmath>

bool isStorablePosition(double latitude, double longitude)
{
    // Zero in either coordinate counts as unknown, so a position exactly on the equator or the
    // prime meridian is not stored either.
    return latitude != 0.0 && longitude != 0.0 && std::isfinite(latitude) &&
           std::isfinite(longitude);
}

bool saveStoredSettings(UserDefaults& store, const StoredSettings& settings)
{
    // Skipping both writes leaves the previously stored position in place when there is no fix.
    if (isStorablePosition(settings.latitude, settings.longitude)) {
        store.setDouble(settings.latitude, SettingsKey::latitude);
        store.setDouble(settings.longitude, SettingsKey::longitude);
    }
    store.setFloat(settings.range, SettingsKey::range);
    store.setInteger(settings.channel, SettingsKey::channel);
    store.setString(settings.textChannel, SettingsKey::textChannel);
    // Inverted here and again on reading, so the stored flag means "filter off".
    store.setBool(!settings.languageFilterOn, SettingsKey::languageFilter);
    return store.synchronize();
}

StoredSettings loadStoredSettings(const UserDefaults& store)
{
    StoredSettings s;
    s.latitude = store.doubleForKey(SettingsKey::latitude);
    s.longitude = store.doubleForKey(SettingsKey::longitude);
    // A damaged file must not put "nan" on the status line.
    if (!std::isfinite(s.latitude) || !std::isfinite(s.longitude))
        s.latitude = s.longitude = 0.0;
    s.range = static_cast<float>(clampSliderPosition(store.floatForKey(SettingsKey::range)));
    // Checked with hasKey so that an absent channel gives segment 0 explicitly.
    s.channel = store.hasKey(SettingsKey::channel) ? store.integerForKey(SettingsKey::channel) : 0;
    s.textChannel = store.stringForKey(SettingsKey::textChannel).value_or(QString());
    s.languageFilterOn = !store.boolForKey(SettingsKey::languageFilter);
    return s;
}

int channelIndexForSegmentCount(qint64 storedChannel, int segmentCount)
{
    if (storedChannel == kTextChannelIndex)
        return kTextChannelIndex;
    if (storedChannel >= 0 && storedChannel < segmentCount)
        return static_cast<int>(storedChannel);
    // Example: stored 5 with 3 segments gives 0, while any stored value with 0 segments gives the
    // text channel.
    return segmentCount > 0 ? 0 : kTextChannelIndex;
}
