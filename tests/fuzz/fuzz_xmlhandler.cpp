// Social-network answers: any document gives a tree or an error, never a crash, and trees
// compare equal to their copies.
#include "FBXMLHandler.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FBXMLHandler handler;
    handler.parse(fuzzBytes(data, size));
    if (handler.parseError()) {
        FUZZ_CHECK(!handler.parseError()->localizedDescription().isEmpty());
        return 0;
    }
    const FBResponseValue copy = handler.rootObject();
    FUZZ_CHECK(copy == handler.rootObject());
    (void)copy.debugString();
    return 0;
}
