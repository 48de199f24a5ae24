/*
 * Builds very small streams that decode to very long audio. ConstantFlac assembles a FLAC stream
 * byte by byte in memory, with its own checksums and frame numbers. RepeatedSilentVorbis reads the
 * packets of a model file through libogg, finds one that repeats, works out how many samples it
 * stands for, and writes it over and over behind the model's three headers. There the granule
 * positions carry the timing, so they have to grow by exactly that sample count per packet.
 */
#include "support/long_streams.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace qvtest {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The checksum of a FLAC frame header: polynomial 0x07, starting at 0, highest bit first.
std::uint8_t Crc8(const std::uint8_t* p, size_t n) {
    std::uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// The checksum of a whole FLAC frame: polynomial 0x8005, starting at 0. Each byte enters at the
// top of the register because bits leave from there.
std::uint16_t Crc16(const std::uint8_t* p, size_t n) {
    std::uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// Writes the low `bytes` bytes of v, highest first: 0x1234 in two bytes is 12 34. Higher bits are
// dropped.
void PutBig(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The frame number as FLAC codes it: UTF-8 style, up to 31 bits.
void PutFrameNumber(Bytes& out, std::uint32_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
        return;
    }
    // The number of continuation bytes, each of which carries six bits.
    int tail = n < 0x800 ? 1 : n < 0x10000 ? 2 : n < 0x200000 ? 3 : n < 0x4000000 ? 4 : 5;
    // The shift leaves tail + 1 leading ones in the low byte: C0 for one continuation byte, E0 for
    // two. So 300 is coded as C4 AC.
    const std::uint8_t lead = static_cast<std::uint8_t>(0xFF00 >> (tail + 1));
    out.push_back(static_cast<std::uint8_t>(lead | (n >> (6 * tail))));
    for (int i = tail - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(0x80 | ((n >> (6 * i)) & 0x3F)));
}

// libogg reports a granule position only for the last packet completed on a page; the others hold
// -1.
struct OggPacket {
    Bytes bytes;
    std::int64_t granule;
};

// Every packet of the first logical stream of an Ogg file, with the granule positions the
// pages give.
std::vector<OggPacket> ReadPackets(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<OggPacket> packets;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes in as one piece, so the loop below can take page after page without
    // feeding more.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::copy(file.begin(), file.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_stream_state stream;
    bool started = false;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page));
        started = true;
        // The stream state was set up with the first page's serial number, and libogg refuses
        // pages that carry another one.
        if (ogg_stream_pagein(&stream, &page) != 0) continue;
        ogg_packet packet;
        // The packet's memory belongs to the stream state and lasts only until later calls on it,
        // hence the copy.
        while (ogg_stream_packetout(&stream, &packet) == 1)
            packets.push_back({Bytes(packet.packet, packet.packet + packet.bytes),
                               static_cast<std::int64_t>(packet.granulepos)});
    }
    if (started) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

} // namespace

Bytes ConstantFlac(unsigned rate, unsigned channels, unsigned bits, unsigned blockSize,
                   std::uint64_t frames, const std::vector<std::int32_t>& values) {
    // After the magic, 0x80 marks the last metadata block and type 0, STREAMINFO, with a length of
    // 34 bytes.
    Bytes out = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    // STREAMINFO: block sizes, frame sizes unknown, rate, channels, bits, length, no MD5.
    PutBig(out, blockSize, 2);
    PutBig(out, blockSize, 2);
    PutBig(out, 0, 3);
    PutBig(out, 0, 3);
    // One 64-bit field packs 20 bits of rate, 3 of channels - 1, 5 of bits - 1 and 36 of length,
    // so `frames` must stay below 2^36.
    PutBig(out,
           std::uint64_t(rate) << 44 | std::uint64_t(channels - 1) << 41 |
               std::uint64_t(bits - 1) << 36 | frames,
           8);
    out.insert(out.end(), 16, 0);
    const unsigned bytes = bits / 8;
    std::uint32_t number = 0;
    // With a fixed block size the header carries the frame's number, not its first sample, so it
    // grows by one per block.
    for (std::uint64_t done = 0; done < frames; done += blockSize, ++number) {
        const unsigned block =
            static_cast<unsigned>(std::min<std::uint64_t>(blockSize, frames - done));
        // Both checksums count from here. The 8-bit one covers the header before it; the 16-bit
        // one covers everything, the 8-bit one included, so it must come last.
        const size_t start = out.size();
        // Sync, fixed block size; the size in 16 bits after the header, rate and sample size
        // from STREAMINFO; independent channels.
        out.insert(out.end(), {0xFF, 0xF8, 0x70, static_cast<std::uint8_t>((channels - 1) << 4)});
        PutFrameNumber(out, number);
        // The size is stored less one: 4096 becomes 0F FF.
        PutBig(out, block - 1, 2);
        out.push_back(Crc8(out.data() + start, out.size() - start));
        for (unsigned c = 0; c < channels; ++c) {
            out.push_back(0); // a constant subframe, no wasted bits
            // The mask keeps a negative value in two's complement at the sample width: -1 in 16
            // bits is FF FF. `values` needs an entry for each channel.
            PutBig(out, static_cast<std::uint32_t>(values[c]) & ((1ull << bits) - 1), int(bytes));
        }
        PutBig(out, Crc16(out.data() + start, out.size() - start), 2);
    }
    return out;
}

std::uint64_t RepeatedSilentVorbis(const std::string& model, double seconds,
                                   const std::string& out) {
    const std::vector<OggPacket> packets = ReadPackets(model);
    // Three header packets and at least one audio packet are needed, and the first must reach past
    // the rate field read below.
    if (packets.size() < 4 || packets[0].bytes.size() < 30) return 0;
    // A packet from the middle, the run of packets the same around it, and the samples each
    // gives from the granule positions of two pages within the run.
    const size_t steady = 3 + (packets.size() - 3) / 2;
    std::int64_t firstAt = -1, per = 0;
    // Walks back through the identical packets, stopping short of the headers. Each known granule
    // overwrites the last, so firstAt ends at the earliest one in the run.
    for (size_t i = steady; i > 3 && packets[i - 1].bytes == packets[steady].bytes; --i)
        firstAt = packets[i - 1].granule >= 0 ? static_cast<std::int64_t>(i - 1) : firstAt;
    // Walks forward to the first later packet with a known granule. If packet 13 has 10240 and
    // packet 23 has 20480, each packet gives 1024 samples.
    for (size_t i = steady;
         per == 0 && i < packets.size() && packets[i].bytes == packets[steady].bytes; ++i)
        if (packets[i].granule >= 0 && firstAt >= 0 && static_cast<std::int64_t>(i) > firstAt)
            per = (packets[i].granule - packets[size_t(firstAt)].granule) /
                  (static_cast<std::int64_t>(i) - firstAt);
    // The Vorbis identification header stores the rate in little-endian order at byte 12.
    const std::uint32_t rate = packets[0].bytes[12] | packets[0].bytes[13] << 8 |
                               packets[0].bytes[14] << 16 |
                               std::uint32_t(packets[0].bytes[15]) << 24;
    // per is still 0 when the run does not contain two known granules.
    if (per <= 0 || rate == 0) return 0;
    // The first audio packet gives no samples; each after it gives `per`.
    const std::uint64_t count = static_cast<std::uint64_t>(seconds * rate) / std::uint64_t(per) + 1;
    FILE* file = std::fopen(out.c_str(), "wb");
    if (!file) return 0;
    ogg_stream_state stream;
    ogg_stream_init(&stream, 4242);
    ogg_page page;
    auto write = [&](bool flush) {
        // Pageout gives a page only once enough data has gathered, while flush forces out whatever
        // is waiting.
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            std::fwrite(page.header, 1, size_t(page.header_len), file);
            std::fwrite(page.body, 1, size_t(page.body_len), file);
        }
    };
    std::int64_t number = 0;
    auto put = [&](const Bytes& bytes, std::int64_t granule, bool last) {
        ogg_packet packet{};
        // libogg takes a non-const pointer, but packetin copies the bytes and does not change
        // them.
        packet.packet = const_cast<unsigned char*>(bytes.data());
        packet.bytes = static_cast<long>(bytes.size());
        packet.b_o_s = number == 0;
        packet.e_o_s = last;
        packet.granulepos = granule;
        packet.packetno = number++;
        ogg_stream_packetin(&stream, &packet);
    };
    for (int h = 0; h < 3; ++h)
        put(packets[size_t(h)].bytes, 0, false);
    write(true); // the audio begins on a page of its own
    for (std::uint64_t k = 0; k < count; ++k) {
        // Packet 0 gets granule 0 and the last gets (count - 1) * per; the last also carries the
        // end-of-stream mark.
        put(packets[steady].bytes, static_cast<std::int64_t>(k) * per, k + 1 == count);
        write(false);
    }
    write(true);
    ogg_stream_clear(&stream);
    std::fclose(file);
    return (count - 1) * std::uint64_t(per);
}

} // namespace qvtest
