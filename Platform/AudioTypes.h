#pragma once

#include <QLoggingCategory>
#include <QtGlobal>

// Types and codes shared by the audio session, queue, file and player. Every audio call returns
// an OSStatus: 0 for success, otherwise a code that is often four printable characters.

Q_DECLARE_LOGGING_CATEGORY(lcAudio)

using OSStatus = qint32;

// The big-endian value of a four-character code, as the audio services write them: 'fmt?'.
constexpr quint32 fourCC(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) |
           (quint32(quint8(code[2])) << 8) | quint32(quint8(code[3]));
}
constexpr OSStatus fourCCStatus(const char (&code)[5])
{
    return OSStatus(fourCC(code));
}

// The description of a stream of audio frames.
struct AudioStreamBasicDescription {
    double mSampleRate = 0.0; // frames per second
    quint32 mFormatID = 0;
    quint32 mFormatFlags = 0;
    quint32 mBytesPerPacket = 0;
    quint32 mFramesPerPacket = 0;
    quint32 mBytesPerFrame = 0;
    quint32 mChannelsPerFrame = 0;
    quint32 mBitsPerChannel = 0;
    quint32 mReserved = 0;
};

// Where one packet of a variable-size format lies in a buffer.
struct AudioStreamPacketDescription {
    qint64 mStartOffset = 0;
    quint32 mVariableFramesInPacket = 0;
    quint32 mDataByteSize = 0;
};

struct AudioTimeStamp {
    double mSampleTime = 0.0; // frames since the queue started
    quint64 mHostTime = 0;    // nanoseconds of the monotonic clock
    quint32 mFlags = 0;
};
constexpr quint32 kAudioTimeStampSampleTimeValid = 1;
constexpr quint32 kAudioTimeStampHostTimeValid = 2;

// Formats
constexpr quint32 kAudioFormatLinearPCM = fourCC("lpcm");
constexpr quint32 kAudioFormatFlagIsFloat = 1;
constexpr quint32 kAudioFormatFlagIsBigEndian = 2;
constexpr quint32 kAudioFormatFlagIsSignedInteger = 4;
constexpr quint32 kAudioFormatFlagIsPacked = 8;

// Generic statuses
constexpr OSStatus noErr = 0;
constexpr OSStatus kAudio_ParamError = -50;
constexpr OSStatus kAudio_MemFullError = -108;
constexpr OSStatus kAudioFormatUnsupportedDataFormatError = fourCCStatus("fmt?");
constexpr OSStatus kAudioServicesNoHardwareError = fourCCStatus("nohw");

// Audio queue statuses
constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
constexpr OSStatus kAudioQueueErr_DisposalPending = -66685;
constexpr OSStatus kAudioQueueErr_InvalidProperty = -66684;
constexpr OSStatus kAudioQueueErr_InvalidPropertySize = -66683;
constexpr OSStatus kAudioQueueErr_InvalidParameter = -66682;
constexpr OSStatus kAudioQueueErr_CannotStart = -66681;
constexpr OSStatus kAudioQueueErr_InvalidDevice = -66680;
constexpr OSStatus kAudioQueueErr_BufferInQueue = -66679;
constexpr OSStatus kAudioQueueErr_InvalidRunState = -66678;
