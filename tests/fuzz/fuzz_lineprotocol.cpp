// Server lines: framing of received bytes in pieces, then parsing of every line.
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "LineProtocol.h"

// Feeds the input to a LineFramer in pieces, checks its buffer bounds and byte accounting, then
// parses the whole input once as a single string.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    LineProtocol::LineFramer framer;
    qsizetype delivered = 0;
    // Each framed line is counted with two terminator bytes and parsed; the parse result is
    // discarded, and only a crash or a failed check matters.
    forEachPiece(input, [&](const QByteArray& piece) {
        for (const QString& line : framer.feed(piece)) {
            delivered += line.size() + 2;
            (void)LineProtocol::parseLine(line);
        }
        // Checked after every piece, so the unterminated remainder can never exceed maxTail even
        // for a moment.
        FUZZ_CHECK(framer.pendingBytes() <= LineProtocol::LineFramer::maxTail);
    });
    // Counted lines plus pending bytes must fit in the input, unless the framer reports having
    // dropped a tail.
    FUZZ_CHECK(delivered + framer.pendingBytes() <= input.size() || framer.droppedTails() > 0);
    (void)LineProtocol::parseLine(QString::fromLatin1(input));
    return 0;
}
