/*
 * Builds a complete Ogg Vorbis file in memory, so tests need no audio files on disk. Samples go
 * into the Vorbis analysis state, come out as blocks, then as packets, and the Ogg stream groups
 * the packets into pages that are appended to the result. The three header packets must come first
 * and the end must be signalled before the last flush.
 */
#pragma once
// Test support: Ogg Vorbis files encoded in the test with libvorbisenc.

#include <algorithm>
#include <cmath>
#include <string>
#include <vorbis/vorbisenc.h>

// A short tone encoded with libvorbisenc, as the bytes of an Ogg Vorbis file.
inline std::string EncodeTone(int channels, long rate, int frames, float amplitude) {
    vorbis_info info;
    vorbis_info_init(&info);
    // The encoder refuses some combinations of channels, rate and quality. The result is then an
    // empty string, which callers have to tell from a file.
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.4f) != 0) {
        vorbis_info_clear(&info);
        return std::string();
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1234);

    std::string out;
    ogg_page page;
    auto takePages = [&](bool flush) {
        // A pageout gives a page only once enough data has gathered, while a flush also forces out
        // a partly filled one. The page points into memory of the stream, so its bytes are copied
        // before the next call.
        while ((flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) != 0) {
            out.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
            out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
        }
    };
    ogg_packet header;
    ogg_packet commentHeader;
    ogg_packet codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    // Flushed so that the audio starts on a fresh page, as the Vorbis format requires after the
    // headers.
    takePages(true);

    const auto drain = [&] {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            // One block need not give exactly one packet, so packets are taken until none is left.
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                takePages(false);
            }
        }
    };
    const double pi = std::acos(-1.0);
    // 2000 frames go in as 1024 and then 976. The sine is computed from start + i, so its phase
    // runs on across the pieces, and each channel gets the same 440 Hz tone.
    for (int start = 0; start < frames; start += 1024) {
        const int count = std::min(1024, frames - start);
        float** buffer = vorbis_analysis_buffer(&dsp, count);
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                buffer[c][i] =
                    amplitude * static_cast<float>(std::sin(2.0 * pi * 440.0 * (start + i) / rate));
            }
        }
        vorbis_analysis_wrote(&dsp, count);
        drain();
    }
    vorbis_analysis_wrote(&dsp, 0); // the end of the stream
    drain();
    // Without this flush the last, partly filled page would be missing from the file.
    takePages(true);
    ogg_stream_clear(&stream);
    // The block refers to the analysis state and that state to the info, so they are cleared in
    // this order, with the info last.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}
