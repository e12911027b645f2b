// Both Base64 decoders (the client's and the service's) against Qt's: whatever they accept, Qt
// reads the same way; every canonical encoding they accept; encoding then decoding gives the
// bytes back.
#include "Base64.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "SoapRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    QByteArray letters; // the service skips XML white space between letters
    for (char c : input) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            letters += c;
    }
    const auto qt =
        QByteArray::fromBase64Encoding(letters, QByteArray::AbortOnBase64DecodingErrors);
    const bool canonical = qt && qt.decoded.toBase64() == letters;

    const auto client = Base64::decode(input.constData(), int(input.size()));
    if (client)
        FUZZ_CHECK(qt && *client == qt.decoded);
    if (canonical && letters == input)
        FUZZ_CHECK(client && *client == qt.decoded);

    const auto service = SoapRequest::decodeBase64(QString::fromLatin1(input));
    if (service)
        FUZZ_CHECK(qt && *service == qt.decoded);
    if (canonical)
        FUZZ_CHECK(service && *service == qt.decoded);

    const QString encoded = Base64::encode(input);
    FUZZ_CHECK(encoded.toLatin1() == input.toBase64());
    const auto back = SoapRequest::decodeBase64(encoded);
    FUZZ_CHECK(back && *back == input);
    return 0;
}
