/*
 * Reads PCM samples from a WAV file for the decoder interface. The constructor opens the source
 * and parses the header, which sets format, dataBytes and dataOffset only after its checks have
 * passed; otherwise they stay zero and Read, TellTime and Length give 0. Read walks the data with
 * position and wraps through SeekTime, which moves position and the source together, as they must
 * stay in step.
 */
#include "core/audio/WaveStream.h"

#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int SCAN_LIMIT = 10000;

// Reads single bytes until one is `letter`, at most SCAN_LIMIT of them.
void ScanFor(ReadStream& source, char letter) {
    for (int i = 0; i < SCAN_LIMIT; ++i) {
        if (source.ReadU8() == static_cast<std::uint8_t>(letter)) {
            return;
        }
    }
}

bool ReadTag(ReadStream& source, const char* tag) {
    bool same = true;
    for (int i = 0; i < 4; ++i) {
        // The read stands left of && so that all four bytes are consumed even after a mismatch.
        same = source.ReadU8() == static_cast<std::uint8_t>(tag[i]) && same;
    }
    return same;
}

} // namespace

WaveStream::WaveStream(const WString& path) {
    name = path;
    source = OpenFile(path);
    loopCount = 1;
    ReadHeader();
}

WaveStream::~WaveStream() {
    delete source;
}

bool WaveStream::ReadHeader() {
    ReadStream& in = *source;
    if (!ReadTag(in, "RIFF")) {
        LogPrintf("%s is not an audiofile", name);
        return false;
    }
    in.ReadU32(); // the RIFF size
    if (!ReadTag(in, "WAVE")) {
        LogPrintf("%s is not a wave file", name);
        return false;
    }
    // Each letter is looked for from where the previous one was found, so other bytes may lie
    // between them; this passes over data ahead of the format chunk.
    ScanFor(in, 'f');
    ScanFor(in, 'm');
    ScanFor(in, 't');
    ScanFor(in, ' ');
    // The plain PCM format chunk is 16 bytes, exactly the six fields read below; a longer one is
    // refused.
    if (in.ReadU32() != 16) {
        LogPrintf("%s has an invalid header", name);
        return false;
    }
    dsound::WAVEFORMATEX read{};
    read.wFormatTag = in.ReadU16();
    if (read.wFormatTag != dsound::WAVE_FORMAT_PCM) {
        LogPrintf("%s doesn't have PCM encoding", name);
        return false;
    }
    read.nChannels = in.ReadU16();
    read.nSamplesPerSec = in.ReadU32();
    read.nAvgBytesPerSec = in.ReadU32();
    read.nBlockAlign = in.ReadU16();
    read.wBitsPerSample = in.ReadU16();
    // Only what the mixer plays: 1 or 2 channels of 8 or 16 bits, at a real rate.
    if ((read.nChannels != 1 && read.nChannels != 2) ||
        (read.wBitsPerSample != 8 && read.wBitsPerSample != 16) || read.nSamplesPerSec == 0 ||
        read.nSamplesPerSec > MAX_SAMPLE_RATE || read.nAvgBytesPerSec == 0) {
        LogPrintf("%s has an invalid header", name);
        return false;
    }
    if (!ReadTag(in, "data")) {
        LogPrintf("%s has no data", name);
        return false;
    }
    const std::uint32_t claimed = in.ReadU32();
    const std::int32_t offset = in.Tell();
    const std::int64_t available = std::max<std::int64_t>(std::int64_t(in.size) - offset, 0);
    const std::uint32_t frameBytes = read.nChannels * (read.wBitsPerSample / 8u);
    std::uint32_t bytes = static_cast<std::uint32_t>(std::min<std::int64_t>(claimed, available));
    // Whole frames only: 1003 bytes of 16-bit stereo become 1000.
    bytes -= bytes % frameBytes;
    format = read;
    dataBytes = bytes;
    dataOffset = static_cast<std::uint32_t>(offset);
    position = 0;
    loopCount = 1;
    return true;
}

std::int32_t WaveStream::Read(void* buffer, std::int32_t bytes) {
    if (bytes <= 0) {
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memset(out, 0, static_cast<std::size_t>(bytes));
    std::int32_t placed = 0;
    // With 1000 data bytes, position 900, loopCount 2 and 300 bytes asked, the first round places
    // 100, loopCount drops to 1 and the second round places 200 from the start. With loopCount 1
    // the call returns 100 and sets ended. Without data the loop is not entered, which keeps an
    // endless stream from spinning.
    while (placed < bytes && dataBytes > 0) {
        const std::uint32_t left = dataBytes - std::min(position, dataBytes);
        const auto wanted = static_cast<std::uint32_t>(bytes - placed);
        const std::uint32_t count = std::min(wanted, left);
        const std::int32_t got = count > 0 ? source->Read(out + placed, static_cast<std::int32_t>(count)) : 0;
        position += static_cast<std::uint32_t>(std::max(got, 0));
        placed += std::max(got, 0);
        if (got < static_cast<std::int32_t>(count)) {
            break; // the file gave less than it holds
        }
        // A request that stops exactly at the end of the data leaves here with ended still false;
        // the next call finds nothing left and then wraps or sets it.
        if (wanted <= left) {
            break;
        }
        // The end of the data: another pass or the end.
        if (loopCount != -1 && loopCount <= 1) {
            ended = true;
            break;
        }
        if (loopCount != -1) {
            --loopCount;
        }
        SeekTime(0.0f);
    }
    return placed;
}

void WaveStream::SeekTime(float seconds) {
    const double at = double(format.nAvgBytesPerSec) * double(seconds);
    // Negative and NaN times go to the start, times past the end to the end.
    position = at > 0.0 ? static_cast<std::uint32_t>(std::min<double>(at, dataBytes)) : 0;
    const std::uint32_t frameBytes = format.nChannels * (format.wBitsPerSample / 8u);
    if (frameBytes > 0) {
        // A position inside a frame would mix up channels or sample bytes, so byte 17657 of 16-bit
        // stereo becomes 17656.
        position -= position % frameBytes;
    }
    ended = false;
    const std::int64_t target = std::int64_t(dataOffset) + position;
    source->Seek(static_cast<std::int32_t>(target - source->Tell()), ReadStream::SEEK_FROM_CURRENT);
}

float WaveStream::TellTime() {
    return format.nAvgBytesPerSec > 0 ? static_cast<float>(position / format.nAvgBytesPerSec) : 0.0f;
}

float WaveStream::Length() {
    return format.nAvgBytesPerSec > 0 ? static_cast<float>(dataBytes / format.nAvgBytesPerSec) : 0.0f;
}

WaveDecoder::WaveDecoder() {
    extensions = {u".WAV"};
}

DecoderStream* WaveDecoder::Open(const WString& path) {
    return new WaveStream(path);
}
