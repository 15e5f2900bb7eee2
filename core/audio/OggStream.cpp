/*
 * Feeds libvorbisfile from a ReadStream through four callbacks and hands out the decoded 16-bit
 * samples. The callbacks get the OggStream itself as their data source and keep readPosition in
 * step with the source. The constructor sets `opened` only once the file has passed its checks,
 * and the other methods do no decoding without it. Read also counts the passes of a looped sound
 * and sets `ended` when the last one is over, until a seek clears it.
 */
#include "core/audio/OggStream.h"

#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vorbis/vorbisfile.h>

namespace {

// Holes in the data are skipped; this many in one call end it.
constexpr int MAX_HOLES_PER_READ = 16;

// Works like fread: returns whole items, not bytes. The request is cut to what is left, so with
// 1000 bytes remaining a request for 8500 gets 1000; a failed read counts as 0.
std::size_t ReadSource(void* buffer, std::size_t size, std::size_t count, void* datasource) {
    auto* stream = static_cast<OggStream*>(datasource);
    if (size == 0) {
        return 0;
    }
    const std::int64_t left =
        std::max<std::int64_t>(std::int64_t(stream->source->size) - stream->readPosition, 0);
    const auto wanted = static_cast<std::int64_t>(std::min<std::size_t>(size * count, 0x7FFFFFFF));
    const auto bytes = static_cast<std::int32_t>(std::min(wanted, left));
    const std::int32_t got = bytes > 0 ? std::max(stream->source->Read(buffer, bytes), 0) : 0;
    stream->readPosition += got;
    return static_cast<std::size_t>(got) / size;
}

int SeekSource(void* datasource, ogg_int64_t offset, int whence) {
    auto* stream = static_cast<OggStream*>(datasource);
    std::int64_t target = offset;
    if (whence == SEEK_CUR) {
        target += stream->readPosition;
    } else if (whence == SEEK_END) {
        target += stream->source->size;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    // A source of unknown (negative) size refuses every seek, which makes libvorbisfile treat it
    // as unseekable.
    if (stream->source->size < 0 || target < 0 || target > stream->source->size) {
        return -1;
    }
    // Relative moves mean the same on every kind of stream.
    stream->source->Seek(static_cast<std::int32_t>(target - stream->source->Tell()),
                         ReadStream::SEEK_FROM_CURRENT);
    // Read back from the source, so the position is right even if the move fell short.
    stream->readPosition = stream->source->Tell();
    return 0;
}

// ov_clear calls this, but the source belongs to OggStream, whose destructor deletes it.
int CloseSource(void*) {
    return 0;
}

long TellSource(void* datasource) {
    return static_cast<long>(static_cast<OggStream*>(datasource)->readPosition);
}

} // namespace

OggStream::OggStream(const WString& path) : vorbis(std::make_unique<OggVorbis_File>()) {
    lock.Init();
    name = path;
    loopCount = 1;
    source = OpenFile(path);
    readPosition = 0;
    const ov_callbacks callbacks = {ReadSource, SeekSource, CloseSource, TellSource};
    // Opening already reads through the callbacks, so source and readPosition must be set before.
    // After a failure here there is nothing for ov_clear to free.
    if (ov_open_callbacks(this, vorbis.get(), nullptr, 0, callbacks) < 0) {
        LogPrintf("OGGLOADER: %s is not a valid OGG file", name);
        return;
    }
    const vorbis_info* info = ov_info(vorbis.get(), -1);
    if (info == nullptr || info->channels <= 0 || info->rate <= 0 || info->rate > long(MAX_SAMPLE_RATE) ||
        info->channels > 255) {
        ov_clear(vorbis.get());
        LogPrintf("OGGLOADER: %s is not a valid OGG file", name);
        return;
    }
    opened = true;
    format.wFormatTag = dsound::WAVE_FORMAT_PCM;
    format.nChannels = static_cast<std::uint16_t>(info->channels);
    format.nSamplesPerSec = static_cast<std::uint32_t>(info->rate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<std::uint16_t>(info->channels * 2);
    format.nAvgBytesPerSec = static_cast<std::uint32_t>(info->channels * info->rate * 2);
    const double total = ov_time_total(vorbis.get(), -1) * format.nAvgBytesPerSec;
    // An estimate from the playing time: 180 s at 176400 bytes a second give 31752000. An
    // unseekable file reports a negative time and gets 0; very long ones stop at the 32-bit limit.
    dataBytes = total > 0.0 ? static_cast<std::uint32_t>(std::min(total, 4294967295.0)) : 0;
}

OggStream::~OggStream() {
    if (opened) {
        // Must come before the source is deleted, as libvorbisfile still refers to it through the
        // callbacks.
        ov_clear(vorbis.get());
    }
    delete source;
}

std::int32_t OggStream::Read(void* buffer, std::int32_t bytes) {
    CriticalSectionLock guard(lock);
    if (bytes <= 0 || !opened) {
        return 0;
    }
    auto* out = static_cast<char*>(buffer);
    int section = 0;
    long got = OV_HOLE;
    for (int hole = 0; hole < MAX_HOLES_PER_READ && got == OV_HOLE; ++hole) {
        // Asks for little-endian, 2-byte, signed samples. One call often returns less than was
        // asked for, so a caller that wants a full buffer has to read again.
        got = ov_read(vorbis.get(), out, bytes, 0, 2, 1, &section);
    }
    if (got > 0) {
        return static_cast<std::int32_t>(got);
    }
    if (got < 0) {
        // Damaged beyond reading: the stream ends here.
        ended = true;
        return 0;
    }
    // The count includes the pass now ending: with 2 the music starts over once and the count
    // drops to 1, and the next end is final. -1 repeats without end.
    if (loopCount != -1 && loopCount <= 1) {
        std::memset(out, 0, static_cast<std::size_t>(bytes));
        ended = true;
        return 0;
    }
    if (loopCount != -1) {
        --loopCount;
    }
    ov_time_seek(vorbis.get(), 0.0);
    got = ov_read(vorbis.get(), out, bytes, 0, 2, 1, &section);
    return got > 0 ? static_cast<std::int32_t>(got) : 0;
}

void OggStream::SetLoopCount(std::int32_t count) {
    CriticalSectionLock guard(lock);
    loopCount = count;
}

// Passes already used up are not given back; DS8Channel::Play sets the loop count anew after its
// seek.
void OggStream::SeekTime(float seconds) {
    CriticalSectionLock guard(lock);
    if (opened) {
        ov_time_seek(vorbis.get(), seconds);
        ended = false;
    }
}

float OggStream::TellTime() {
    CriticalSectionLock guard(lock);
    // libvorbisfile reports errors as negative values, which become 0 here.
    return opened ? static_cast<float>(std::max(ov_time_tell(vorbis.get()), 0.0)) : 0.0f;
}

float OggStream::Length() {
    CriticalSectionLock guard(lock);
    return opened ? static_cast<float>(std::max(ov_time_total(vorbis.get(), -1), 0.0)) : 0.0f;
}

OggDecoder::OggDecoder() {
    extensions = {u".OGG"};
}

// Returns a stream even for a file that failed to open; its Read then gives 0 bytes.
DecoderStream* OggDecoder::Open(const WString& path) {
    return new OggStream(path);
}
