// Upload bodies: a message or a reason, never both, never a crash.
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "SoapRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const SoapParseResult result = SoapRequest::parse(fuzzBytes(data, size));
    FUZZ_CHECK(result.message.has_value() == result.error.isEmpty());
    if (result.message)
        FUZZ_CHECK(result.message->media.size() <= SoapRequest::kMaxMediaBytes);
    return 0;
}
