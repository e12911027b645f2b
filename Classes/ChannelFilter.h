#pragma once

#include <QColor>
#include <QString>

// The selected index of the channel control while the text channel is in force.
inline constexpr int kTextChannelIndex = -1;

// The characters a text channel may hold; the server matches channel names verbatim, so nothing
// that would need escaping on the status line is let in.
inline constexpr char kChannelNameCharacters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-abcdefghijklmnopqrstuvwxyz";

// The channel filter the server matches on: the text channel while selectedIndex is
// kTextChannelIndex (whatever the field holds, committed or not), otherwise the selected segment's
// title; with the language filter on, "-" and the language are appended. Nothing is escaped.
QString composeChannelFilter(int selectedIndex, const QString& selectedSegmentTitle,
                             const QString& textChannel, bool languageFilterOn,
                             const QString& language);

// Whether an edit of the text-channel field may insert `replacement`: only when every character of
// it is allowed. An empty replacement (a deletion) is always accepted; a paste with a single
// foreign character is refused whole.
bool isAcceptableChannelInput(const QString& replacement);

// Why `name` cannot be committed as a text channel, for callers that must say so (scripts);
// empty when it can. An empty name is refused, as Return on an empty field commits nothing.
QString channelNameProblem(const QString& name);

// A channel filter that names the social-network friends channel: its upper-case form begins
// with "FACEBOOK" (language suffix or not).
bool isOnFacebookChannel(const QString& filter);

// How the text-channel field looks: highlighted while the text channel is in force, normal while
// a fixed segment is selected.
struct TextFieldStyle {
    QColor color;
    bool bold = false;
    int pointSize = 17;

    bool operator==(const TextFieldStyle&) const = default;
};

TextFieldStyle highlightTextFieldStyle();
TextFieldStyle normalTextFieldStyle();
// The style that matches a selected index of the channel control.
TextFieldStyle textFieldStyleForSelection(int selectedIndex);
