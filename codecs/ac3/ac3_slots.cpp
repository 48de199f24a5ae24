/*
 * Turns the stored AC-3 settings into a wave header and a text line, takes them back from a codec
 * manager record, and makes the frame decoder.
 */
#include "codecs/ac3/ac3_slots.h"

#include "codecs/ac3/ac3_decoder.h"

#include "engine/format_string.h"
#include "engine/header_fields.h"

bool CAc3EncoderSlot::Header(WaveFormatRecord& h) const {
    const Ac3Settings& s = m_settings;
    // One kbit/s is 125 bytes per second, so the default 128 gives 16000.
    WriteHeaderBase(h, {0x92, s.channels, s.rate, 125LL * s.bitrate, 1, 16});
    return true;
}

std::string CAc3EncoderSlot::Description() const {
    const Ac3Settings& s = m_settings;
    FormatDescription d = Described("AC3: ", s.rate, s.channels, s.mask);
    d.bitrate = s.bitrate;
    return DescribeFormat(d);
}

// The mask stays as it was.
void CAc3EncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    m_settings.rate = RecordRate(record);
    m_settings.channels = record.wfx.nChannels;
    m_settings.bitrate = RecordKbps(record);
}

std::unique_ptr<CFrameDecoder> CAc3DecoderSlot::MakeDecoder() const {
    return std::make_unique<AC3_DECODER::CAc3Decoder>();
}
