// The HTTP request watcher: bytes in any pieces, its bounds always kept.
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "HttpFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small limits of 256 head bytes and 1000 body bytes let short inputs reach the refusal paths.
    HttpFraming framing({/*maxHeadBytes*/ 256, /*maxBodyBytes*/ 1000});
    int ended = 0;
    forEachPiece(fuzzBytes(data, size), [&](const QByteArray& piece) {
        const HttpFraming::Verdict verdict = framing.feed(piece);
        // Ok must come back exactly when the watcher is not in the Refused state.
        FUZZ_CHECK((verdict == HttpFraming::Verdict::Ok) ==
                   (framing.state() != HttpFraming::State::Refused));
        // The count of ended requests never decreases from one piece to the next.
        FUZZ_CHECK(framing.requestsEnded() >= ended);
        ended = framing.requestsEnded();
        if (framing.state() == HttpFraming::State::Body)
            FUZZ_CHECK(framing.declaredLength() > 0 && framing.declaredLength() <= 1000);
    });
    return 0;
}
