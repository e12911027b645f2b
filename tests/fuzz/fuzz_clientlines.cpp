// Client lines as the chat server reads them.
#include "ClientLines.h"
#include "FuzzInput.h"

#include <QList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const QByteArray& line : fuzzBytes(data, size).split('\n'))
        (void)ClientLines::parse(QString::fromUtf8(line));
    return 0;
}
