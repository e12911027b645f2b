#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Standard Base64 (RFC 4648 basic alphabet, "=" padding, no line breaks).
class Base64 {
public:
    Base64() = delete;

    // A byte count below zero or a null pointer give an empty text.
    static QString encode(const char* bytes, int length);
    static QString encode(const QByteArray& data);

    // No result for a null pointer, a count that is not a multiple of 4, a character outside the
    // alphabet, or "=" anywhere but as padding in the last two places.
    static std::optional<QByteArray> decode(const char* chars, int length);
    // No result also when the text is not pure ASCII.
    static std::optional<QByteArray> decode(const QString& text);
};
