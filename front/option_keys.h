// What the option keys of SetAddParam set in the PCM chain and its mixer, as the converter
// last received it. Each key is handed to the chain's setter of the same name at once; the
// record keeps the values as the host gave them, for reading back.
#pragma once

#include <windows.h>

#include <array>

constexpr int kSpeakerCount = 18; // the ChannelMask bits, front left 0x1 to top back right

struct ChainOptions {
    bool delayEnabled = false;
    std::array<double, kSpeakerCount> delayMs{}; // by speaker bit
    LONG delayPreset = 0;
    LONG lfeFrequency = 0; // 0: the mixer's own default
    bool lfeRedirect = true;
    std::array<LONG, kSpeakerCount> gainDb{};
    LONG gainPreset = 0;
    bool reverbEnabled = false;
    LONG reverbPreset = 0;
    bool asIs = false;
    bool highQualityResampling = false;
    bool dithering = false;
    LONG ditheringType = 1;
    bool noiseShaping = false;
    LONG noiseShapingType = 1;
    LONG calibrateX = 0;
    LONG calibrateY = 0;
    LONG roomWidth = 0; // 0: the mixer's own room
    LONG roomHeight = 0;
};

// The option keys that SetAddParam hands to the PCM chain, and those of the encoders (the last
// of them names an MP3 file to rewrite).
inline constexpr const char16_t* kChainKeys[] = {u"ChannelsConfigDelayEnabled",
                                                 u"ChannelsConfigDelayTime",
                                                 u"ChannelsConfigDelayPreset",
                                                 u"ChannelsConfigLFEFrequency",
                                                 u"ChannelsConfigDbGain",
                                                 u"ChannelsConfigDbGainPreset",
                                                 u"ChannelsConfigDbGainEnabled",
                                                 u"ChannelsConfigReverbEnabled",
                                                 u"ChannelsConfigReverbPreset",
                                                 u"ChannelsConfigAsIsEnabled",
                                                 u"HighQualityResampling",
                                                 u"DitheringEnabled",
                                                 u"DitheringType",
                                                 u"DitheringNoiseShapingEnabled",
                                                 u"DitheringNoiseShapingType",
                                                 u"CalibratePosition",
                                                 u"RoomWidthHeight"};
inline constexpr const char16_t* kEncoderKeys[] = {
    u"WriteAncilMP2", u"WriteADTSHeaderAAC", u"MinimumSamplesCompression", u"WriteMpeg3VbrHeader"};
