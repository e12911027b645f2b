/*
 * Converts bytes to standard Base64 text and back, with no line breaks. Encoding reads three bytes
 * as 24 bits and writes them as two 12-bit halves. Each half is looked up in a 4096-entry table of
 * letter pairs built at compile time. The last one or two bytes are written letter by letter with
 * '=' padding. Decoding maps each letter to its 6-bit value through a 256-entry table in which
 * every non-letter is -1, so one sign test per group catches any bad character; both decode
 * overloads share one template over the character type.
 */
#include "Base64.h"

#include <array>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output letters per 12 input bits: half the table look-ups of one letter per 6 bits, and
// each pair is stored with one 32-bit write.
using LetterPair = std::array<char16_t, 2>;
// Entry i holds the letters for bits 11-6 and 5-0 of i: i = 65 has both halves equal to 1 and
// gives "BB".
constexpr std::array<LetterPair, 4096> kPairs = [] {
    std::array<LetterPair, 4096> pairs{};
    for (int i = 0; i < 4096; ++i)
        pairs[i] = {char16_t(kAlphabet[i >> 6]), char16_t(kAlphabet[i & 63])};
    return pairs;
}();

// Index of each letter, -1 for every other code (padding included).
constexpr std::array<signed char, 256> kDecoding = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return table;
}();

inline void putPair(char16_t* out, quint32 twelveBits)
{
    std::memcpy(out, kPairs[twelveBits].data(), sizeof(LetterPair));
}

template <typename Char> std::optional<QByteArray> decodeLetters(const Char* in, qsizetype count)
{
    // A count not divisible by 4 is rejected, so the look-backs at count-1 and count-2 below only
    // read inside the text.
    if (count % 4 != 0)
        return std::nullopt;
    if (count == 0)
        return QByteArray();
    qsizetype padding = 0;
    if (in[count - 1] == Char('=')) {
        // Only the last two places are looked at; '=' anywhere else maps to -1 and fails the group
        // check.
        padding = in[count - 2] == Char('=') ? 2 : 1;
    }
    const qsizetype letters = count - padding;
    // Three bytes per four letters, less one for each padding '=': four letters with one '=' leave
    // 3 letters and give 9/4 = 2 bytes.
    QByteArray out(letters * 3 / 4, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());

    const auto value = [](Char c) -> int {
        const auto code = static_cast<std::make_unsigned_t<Char>>(c);
        if constexpr (sizeof(Char) > 1) {
            // Wide codes above 0xff would index past the table, so they are reported as bad
            // letters.
            if (code > 0xff)
                return -1;
        }
        return kDecoding[code];
    };

    // Whole groups; the last group is handled apart when it is padded.
    const qsizetype whole = padding ? count - 4 : count;
    for (qsizetype i = 0; i < whole; i += 4) {
        const int a = value(in[i]), b = value(in[i + 1]), c = value(in[i + 2]),
                  d = value(in[i + 3]);
        // Any -1 makes the OR negative, so one test rejects the whole group.
        if ((a | b | c | d) < 0)
            return std::nullopt;
        const quint32 v = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
    }
    if (padding) {
        const Char* g = in + whole;
        const int a = value(g[0]), b = value(g[1]);
        // With two '=' only the first two letters carry data: 12 bits, of which the top 8 make the
        // one byte.
        const int c = padding == 1 ? value(g[2]) : 0;
        if ((a | b | c) < 0)
            return std::nullopt;
        const quint32 v = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6;
        o[0] = static_cast<unsigned char>(v >> 16);
        if (padding == 1)
            o[1] = static_cast<unsigned char>(v >> 8);
    }
    return out;
}

} // namespace

QString Base64::encode(const char* bytes, int length)
{
    if (!bytes || length <= 0)
        return QString();
    const qsizetype n = length;
    // Four letters for every started group of three bytes: 5 bytes give (5+2)/3*4 = 8 letters.
    QString text((n + 2) / 3 * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);

    qsizetype i = 0;
    // Four groups per round keep several independent look-ups in flight.
    for (; i + 12 <= n; i += 12, out += 16) {
        const quint32 v0 = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | in[i + 2];
        const quint32 v1 = quint32(in[i + 3]) << 16 | quint32(in[i + 4]) << 8 | in[i + 5];
        const quint32 v2 = quint32(in[i + 6]) << 16 | quint32(in[i + 7]) << 8 | in[i + 8];
        const quint32 v3 = quint32(in[i + 9]) << 16 | quint32(in[i + 10]) << 8 | in[i + 11];
        putPair(out, v0 >> 12);
        putPair(out + 2, v0 & 0xfff);
        putPair(out + 4, v1 >> 12);
        putPair(out + 6, v1 & 0xfff);
        putPair(out + 8, v2 >> 12);
        putPair(out + 10, v2 & 0xfff);
        putPair(out + 12, v3 >> 12);
        putPair(out + 14, v3 & 0xfff);
    }
    for (; i + 3 <= n; i += 3, out += 4) {
        const quint32 v = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | in[i + 2];
        putPair(out, v >> 12);
        putPair(out + 2, v & 0xfff);
    }
    if (const qsizetype rest = n - i) {
        // One or two bytes remain. With 2, as for bytes 3 and 4 of a 5-byte input, they give three
        // letters and one '='; with 1, they give two letters and two '='.
        const quint32 v = quint32(in[i]) << 16 | (rest == 2 ? quint32(in[i + 1]) << 8 : 0);
        out[0] = char16_t(kAlphabet[v >> 18]);
        out[1] = char16_t(kAlphabet[(v >> 12) & 63]);
        out[2] = rest == 2 ? char16_t(kAlphabet[(v >> 6) & 63]) : u'=';
        out[3] = u'=';
    }
    return text;
}

QString Base64::encode(const QByteArray& data)
{
    // Buffers beyond the 32-bit count are not representable by the counted form.
    if (data.size() > std::numeric_limits<int>::max())
        return QString();
    return encode(data.constData(), int(data.size()));
}

std::optional<QByteArray> Base64::decode(const char* chars, int length)
{
    if (!chars || length < 0)
        return std::nullopt;
    return decodeLetters(chars, length);
}

std::optional<QByteArray> Base64::decode(const QString& text)
{
    const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (chars[i] > 0x7f)
            return std::nullopt;
    }
    return decodeLetters(chars, text.size());
}
