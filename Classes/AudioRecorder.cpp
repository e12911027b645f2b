/*
 * Records the microphone into a WAVE file through an audio-queue style API. StartRecord sets the
 * session's recording category and builds an 8000 Hz stream format. It then opens an input queue,
 * creates the file with the format the queue really delivers, and enqueues kNumberRecordBuffers
 * buffers before starting. MyInputBufferHandler runs for each filled buffer, appends its packets
 * to the file at mPacketIndex and hands the buffer back only while mCapturing is set. StopRecord
 * clears mCapturing, stops and releases the queue and the file, and sets the playback category
 * back. Errors are caught as CAXException and printed to stderr with their code shown by
 * CAX4CCString, so a failed step leaves the recorder partly set up rather than throwing to the
 * caller.
 */
#include "AudioRecorder.h"

#include "AudioDevices.h"
#include "AudioSession.h"

#include <QDir>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Each queue buffer holds ten seconds of audio, which is the longest a voice message lasts.
constexpr float kBufferDurationSeconds = 10.0f;
constexpr double kRecordSampleRate = 8000.0;

// Printable ASCII: the characters from space to tilde.
bool printable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

void report(const CAXException& e)
{
    // Prints the failed step's text and the status code in the form CAX4CCString gives it.
    std::fprintf(stderr, "Error: %s (%s)\n", e.mStepText, CAX4CCString(e.mStatusCode).get());
}

void reportUnknown()
{
    std::fputs("An unknown error occurred\n", stderr);
}

} // namespace

// The four bytes of the code are placed most significant first in mText[1..4]. When all four are
// printable, they are shown between single quotes. Otherwise a code between -200000 and 200000 is
// written in decimal: -50 is 0xFFFFFFCE, whose first byte is not printable, so it prints "-50".
// Any other code is written in hex.
CAX4CCString::CAX4CCString(OSStatus error)
{
    const quint32 code = quint32(error);
    char* str = mText;
    str[1] = char(code >> 24);
    str[2] = char(code >> 16);
    str[3] = char(code >> 8);
    str[4] = char(code);
    if (printable(str[1]) && printable(str[2]) && printable(str[3]) && printable(str[4])) {
        str[0] = str[5] = '\'';
        str[6] = '\0';
    } else if (error > -200000 && error < 200000) {
        std::snprintf(str, sizeof mText, "%d", int(error));
    } else {
        std::snprintf(str, sizeof mText, "0x%x", unsigned(code));
    }
}

// The text is copied rather than pointed to, and cut to fit mStepText with room for the
// terminating zero. A null operation gives an empty text.
CAXException::CAXException(const char* operation, OSStatus err)
    : mStatusCode(err)
{
    if (!operation) {
        mStepText[0] = '\0';
        return;
    }
    const size_t length = strnlen(operation, sizeof mStepText - 1);
    std::memcpy(mStepText, operation, length);
    mStepText[length] = '\0';
}

AQRecorder::AQRecorder(AudioDevices* devices, const QString& temporaryDirectory)
    : mDevices(devices)
    , mTemporaryDirectory(temporaryDirectory)
{}

AQRecorder::~AQRecorder()
{
    // The queue first: its handler writes to the file until it is gone.
    mCapturing = false;
    // Resetting the queue first also means MyInputBufferHandler no longer runs by the time the
    // file is released on the next line.
    mInputQueue.reset();
    mAudioFile.reset();
}

QString AQRecorder::RecordFilePath(const QString& fileName) const
{
    // The file name is joined to the temporary folder given at construction.
    return QDir(mTemporaryDirectory).filePath(fileName);
}

OSStatus AQRecorder::SetCategory(quint32 category)
{
    // Without devices there is no session, and an error status is returned instead.
    if (!mDevices)
        return kAudioServicesNoHardwareError;
    return mDevices->session()->setProperty(kAudioSessionProperty_AudioCategory, sizeof category,
                                            &category);
}

void AQRecorder::SetupAudioFormat(quint32 inFormatID)
{
    mStreamFormat = CAStreamBasicDescription{};
    AudioSession* session = mDevices ? mDevices->session() : nullptr;

    // The hardware rate is read for its status only, as a check that a session is there; its value
    // is replaced just below.
    quint32 size = sizeof(mStreamFormat.mSampleRate);
    XThrowIfError(session ? session->getProperty(kAudioSessionProperty_CurrentHardwareSampleRate,
                                                 &size, &mStreamFormat.mSampleRate)
                          : kAudioServicesNoHardwareError,
                  "couldn't get hardware sample rate");
    // Voice messages are always 8000 frames per second, whatever the hardware runs at.
    mStreamFormat.mSampleRate = kRecordSampleRate;

    // The channel count is taken from the hardware as it stands.
    size = sizeof(mStreamFormat.mChannelsPerFrame);
    XThrowIfError(session->getProperty(kAudioSessionProperty_CurrentHardwareInputNumberChannels,
                                       &size, &mStreamFormat.mChannelsPerFrame),
                  "couldn't get input channel count");

    mStreamFormat.mFormatID = inFormatID;
    // The PCM layout is packed signed 16-bit, so bytes per frame is 2 × channels, which is 2 for
    // mono and 4 for stereo, with one frame per packet. For any other format these fields stay
    // zero, and ComputeRecordBufferSize then takes its packet-size path.
    if (inFormatID == kAudioFormatLinearPCM) {
        mStreamFormat.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        mStreamFormat.mBitsPerChannel = 16;
        mStreamFormat.mBytesPerPacket = mStreamFormat.mBytesPerFrame =
            (mStreamFormat.mBitsPerChannel / 8) * mStreamFormat.mChannelsPerFrame;
        mStreamFormat.mFramesPerPacket = 1;
    }
}

// With a fixed frame size the result is frames × bytes per frame. Ten seconds at 8000 Hz of 16-bit
// mono is 80000 × 2 = 160000 bytes. Otherwise it is packets × the largest packet size, with at
// least one packet. An error is reported and gives 0.
int AQRecorder::ComputeRecordBufferSize(const AudioStreamBasicDescription* format, float seconds)
{
    quint32 bytes = 0;
    try {
        const quint32 frames = quint32(std::ceil(double(seconds) * format->mSampleRate));
        if (format->mBytesPerFrame > 0) {
            bytes = frames * format->mBytesPerFrame;
        } else {
            quint32 maxPacketSize;
            if (format->mBytesPerPacket > 0) {
                maxPacketSize = format->mBytesPerPacket;
            } else {
                quint32 propertySize = sizeof(maxPacketSize);
                XThrowIfError(mInputQueue ? mInputQueue->getProperty(
                                                kAudioQueueProperty_MaximumOutputPacketSize,
                                                &maxPacketSize, &propertySize)
                                          : kAudio_ParamError,
                              "couldn't get queue's maximum output packet size");
            }
            quint32 packets =
                format->mFramesPerPacket > 0 ? frames / format->mFramesPerPacket : frames;
            if (packets == 0)
                packets = 1;
            bytes = packets * maxPacketSize;
        }
    } catch (const CAXException& e) {
        report(e);
        return 0;
    }
    return int(bytes);
}

void AQRecorder::CopyEncoderCookieToFile()
{
    // With no queue, or with no cookie from the queue, there is nothing to copy, and the call
    // returns quietly.
    if (!mInputQueue)
        return;
    quint32 propertySize = 0;
    const OSStatus err =
        mInputQueue->getPropertySize(kAudioQueueProperty_MagicCookie, &propertySize);
    if (err != noErr || propertySize == 0)
        return;
    std::vector<char> magicCookie(propertySize);
    XThrowIfError(mInputQueue->getProperty(kAudioQueueProperty_MagicCookie, magicCookie.data(),
                                           &propertySize),
                  "get audio converter's magic cookie");
    if (!mAudioFile)
        return;
    // The cookie is written only when the file reports that it has a place for one.
    quint32 willEatTheCookie = 0;
    if (mAudioFile->getPropertyInfo(kAudioFilePropertyMagicCookieData, nullptr,
                                    &willEatTheCookie) == noErr &&
        willEatTheCookie) {
        XThrowIfError(mAudioFile->setProperty(kAudioFilePropertyMagicCookieData, propertySize,
                                              magicCookie.data()),
                      "set audio file's magic cookie");
    }
}

void AQRecorder::MyInputBufferHandler(void* inUserData, AudioQueueRef inAQ,
                                      AudioQueueBufferRef inBuffer, const AudioTimeStamp*,
                                      quint32 inNumPackets,
                                      const AudioStreamPacketDescription* inPacketDesc)
{
    // The recorder passed to AudioQueue::newInput comes back as inUserData.
    auto* aqr = static_cast<AQRecorder*>(inUserData);
    try {
        if (inNumPackets > 0) {
            // The write starts at mPacketIndex and may write fewer packets than offered.
            // inNumPackets comes back holding the count written, and the index advances by that
            // count.
            XThrowIfError(aqr->mAudioFile
                              ? aqr->mAudioFile->writePackets(false, inBuffer->mAudioDataByteSize,
                                                              inPacketDesc, aqr->mPacketIndex,
                                                              &inNumPackets, inBuffer->mAudioData)
                              : kAudioFileNotOpenError,
                          "AudioFileWritePackets failed");
            aqr->mPacketIndex += inNumPackets;
        }
        // While stopping the buffer is written but not handed back.
        if (aqr->mCapturing)
            XThrowIfError(inAQ->enqueueBuffer(inBuffer, 0, nullptr),
                          "AudioQueueEnqueueBuffer failed");
    } catch (const CAXException& e) {
        report(e);
    } catch (...) {
        // Nothing may leave the capture thread's callback.
        reportUnknown();
    }
}

// The order of these steps matters. The file is created only after the queue reports its real
// format. mCapturing is set before the queue starts, so the first buffers it fills are enqueued
// again.
void AQRecorder::StartRecord(const QString& inRecordFile)
{
    try {
        XThrowIfError(SetCategory(kAudioSessionCategory_RecordAudio),
                      "couldn't set audio category!");
        XThrowIfError(mDevices ? mDevices->session()->setActive(true)
                               : kAudioServicesNoHardwareError,
                      "AudioSessionSetActive (true) failed");

        // Kept while recording and cleared by StopRecord.
        mNameCopy = inRecordFile;
        SetupAudioFormat(kAudioFormatLinearPCM);

        XThrowIfError(AudioQueue::newInput(mDevices->session(), &mStreamFormat,
                                           MyInputBufferHandler, this, 0, &mInputQueue),
                      "AudioQueueNewInput failed");
        mPacketIndex = 0;

        // The queue may deliver another format than asked; the file and buffers follow it.
        quint32 size = sizeof(mStreamFormat);
        XThrowIfError(
            mInputQueue->getProperty(kAudioQueueProperty_StreamDescription, &mStreamFormat, &size),
            "couldn't get queue's format");

        const QUrl url = QUrl::fromLocalFile(RecordFilePath(inRecordFile));
        // Any file already under that name is erased.
        XThrowIfError(AudioFile::createWithUrl(url, kAudioFileWAVEType, mStreamFormat,
                                               kAudioFileFlags_EraseFile, &mAudioFile),
                      "AudioFileCreateWithURL failed");

        CopyEncoderCookieToFile();

        const int bufferByteSize = ComputeRecordBufferSize(&mStreamFormat, kBufferDurationSeconds);
        for (int i = 0; i < kNumberRecordBuffers; ++i) {
            XThrowIfError(mInputQueue->allocateBuffer(quint32(bufferByteSize), &mQueueBuffers[i]),
                          "AudioQueueAllocateBuffer failed");
            XThrowIfError(mInputQueue->enqueueBuffer(mQueueBuffers[i], 0, nullptr),
                          "AudioQueueEnqueueBuffer failed");
        }
        mCapturing = true;
        XThrowIfError(mInputQueue->start(nullptr), "AudioQueueStart failed");
    } catch (const CAXException& e) {
        report(e);
    } catch (...) {
        reportUnknown();
    }
}

// Every step checks what exists, so this can be called after a StartRecord that failed at any
// point, or called twice.
void AQRecorder::StopRecord()
{
    try {
        // Cleared first so that the buffer delivered during the stop is not enqueued again.
        mCapturing = false;
        // After a StartRecord that failed early there is no queue or file: only what exists
        // is stopped and released.
        if (mInputQueue)
            XThrowIfError(mInputQueue->stop(true), "AudioQueueStop failed");
        // A codec may complete its cookie only at the end.
        CopyEncoderCookieToFile();
        mNameCopy.reset();
        if (mInputQueue)
            mInputQueue->dispose(true);
        mInputQueue.reset();
        // No handle from the disposed queue is kept for the next recording.
        for (AudioQueueBufferRef& buffer : mQueueBuffers)
            buffer = nullptr;
        if (mAudioFile)
            mAudioFile->close();
        mAudioFile.reset();
    } catch (const CAXException& e) {
        report(e);
    } catch (...) {
        reportUnknown();
    }
    // Runs after the try block whether or not the stop succeeded, so playback gets its category
    // back after each recording.
    XThrowIfError(SetCategory(kAudioSessionCategory_MediaPlayback),
                  "couldn't re\xc6\x92NSset audio category!");
}
