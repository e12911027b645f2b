#include "Logo.h"

#include <cmath>

namespace {

void appendWord(QByteArray& out, int value)
{
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

// Codes packed least significant bit first, as GIF wants them.
class BitWriter {
public:
    void write(int code, int width)
    {
        m_buffer |= quint32(code) << m_bits;
        m_bits += width;
        while (m_bits >= 8) {
            m_bytes += char(m_buffer & 0xff);
            m_buffer >>= 8;
            m_bits -= 8;
        }
    }
    QByteArray finish()
    {
        if (m_bits > 0)
            m_bytes += char(m_buffer & 0xff);
        m_buffer = 0;
        m_bits = 0;
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    quint32 m_buffer = 0;
    int m_bits = 0;
};

enum Colour : char { Blue, White, Wave, Shade };

bool insideRoundedSquare(double x, double y, double size, double radius)
{
    const double cx = std::clamp(x, radius, size - radius);
    const double cy = std::clamp(y, radius, size - radius);
    return std::hypot(x - cx, y - cy) <= radius;
}

} // namespace

QByteArray encodeGif(int width, int height, const QList<quint32>& palette,
                     const QByteArray& indices)
{
    constexpr int kCodeSize = 8; // literal codes 0..255, clear 256, end 257
    constexpr int kClear = 1 << kCodeSize;
    constexpr int kEnd = kClear + 1;
    constexpr int kCodeWidth = kCodeSize + 1;
    // Each literal after the first adds a dictionary entry in the decoder; clearing before 254
    // of them keeps the next code below 512, so the width never grows.
    constexpr int kLiteralsPerClear = 250;

    QByteArray out("GIF89a");
    appendWord(out, width);
    appendWord(out, height);
    out += char(0xf7); // global colour table of 256 entries, 8 bits per primary
    out += char(0);    // background colour
    out += char(0);    // no aspect ratio
    for (int i = 0; i < 256; ++i) {
        const quint32 rgb = i < palette.size() ? palette.at(i) : 0;
        out += char((rgb >> 16) & 0xff);
        out += char((rgb >> 8) & 0xff);
        out += char(rgb & 0xff);
    }
    out += ',';
    appendWord(out, 0);
    appendWord(out, 0);
    appendWord(out, width);
    appendWord(out, height);
    out += char(0); // no local table, not interlaced
    out += char(kCodeSize);

    BitWriter bits;
    for (qsizetype i = 0; i < indices.size(); ++i) {
        if (i % kLiteralsPerClear == 0)
            bits.write(kClear, kCodeWidth);
        bits.write(quint8(indices.at(i)), kCodeWidth);
    }
    bits.write(kEnd, kCodeWidth);
    const QByteArray data = bits.finish();
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out += char(block.size());
        out += block;
    }
    out += char(0); // end of the image data
    out += ';';
    return out;
}

QByteArray logoGif()
{
    const int n = kLogoSize;
    QByteArray pixels(n * n, char(White));
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            const double x = col + 0.5;
            const double y = row + 0.5;
            char colour = White;
            if (insideRoundedSquare(x, y, n, n * 0.18)) {
                colour = Blue;
                // The bubble: an ellipse with a tail towards the lower left.
                const double ex = (x - n * 0.5) / (n * 0.34);
                const double ey = (y - n * 0.45) / (n * 0.27);
                const bool inEllipse = ex * ex + ey * ey <= 1.0;
                const double tx = x - n * 0.24;
                const double ty = y - n * 0.62;
                const bool inTail = ty >= 0 && ty <= n * 0.18 && tx >= 0 && tx <= n * 0.16 - ty;
                if (inEllipse || inTail)
                    colour = White;
                // A sound wave of five bars inside it.
                static const double heights[] = {0.10, 0.22, 0.32, 0.22, 0.10};
                for (int bar = 0; bar < 5; ++bar) {
                    const double left = n * (0.29 + bar * 0.09);
                    const double half = n * heights[bar] / 2;
                    if (x >= left && x < left + n * 0.05 && std::abs(y - n * 0.45) <= half)
                        colour = bar == 2 ? Shade : Wave;
                }
            }
            pixels[row * n + col] = colour;
        }
    }
    return encodeGif(n, n, {0x1d4f91, 0xffffff, 0x2f7de1, 0xf2b705}, pixels);
}
