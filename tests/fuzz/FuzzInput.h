#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// The fuzzer's bytes as a QByteArray (copied: the fuzzer owns its buffer).
inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Cuts input into pieces whose lengths come from the input itself, so the fuzzer also explores
// where reads end.
template <class Fn> void forEachPiece(const QByteArray& input, Fn fn)
{
    qsizetype at = 0;
    unsigned seed = input.isEmpty() ? 1u : uint8_t(input.front());
    while (at < input.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = 1 + qsizetype((seed >> 16) % 97);
        fn(input.mid(at, length));
        at += length;
    }
}
