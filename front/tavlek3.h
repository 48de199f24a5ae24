// CTavlek3: the converter object behind ITavlek3. A host sets the output format, calls
// InitConverter with a codec type, and pushes a stream through ConvertArray one array at a
// time; an empty or header-only array ends the stream.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "QvTavlek3.h"
#include "codecs/mpeg/mp3_settings.h"
#include "engine/compress.h"
#include "engine/decompress.h"
#include "engine/heap_buffer.h"
#include "front/stream_array.h"
#include "front/option_keys.h"
#include "module/com_base.h"
#include "module/dispatch.h"

#include "front/audio_info.h"

// The per-direction stream record that an AudioInfo view reads.
struct AudioInfoBlock {
    DWORD sampleRate = 0;
    double nominalBitrate = 0; // kbit/s
    double averageBitrate = 0; // kbit/s
    DWORD channels = 0;
    DWORD channelMask = 0;
    DWORD bitsPerSample = 0;
    DWORD formatTag = 0;
    DWORD blockAlign = 0;
    double compressionRate = 0;
    BSTR formatString = nullptr; // owned
    double duration = 0;         // ms
    LONGLONG samples = 0;
    LONGLONG size = 0;
    LONGLONG position = 0;

    void Clear();
    void ClearCounters();
    bool SetFormatString(BSTR text); // stores a copy; false when it cannot be made
};

class CTavlek3 : public qvcom::CComObjectRoot,
                 public qvcom::IDispatchImpl<ITavlek3>,
                 public qvcom::ISupportErrorInfoImpl<&IID_ITavlek3>,
                 public qvcom::IObjectWithSiteImpl,
                 public AudioInfoOwner {
public:
    QV_BEGIN_COM_MAP(CTavlek3)
    QV_COM_INTERFACE_ENTRY(ITavlek3)
    QV_COM_INTERFACE_ENTRY(IDispatch)
    QV_COM_INTERFACE_ENTRY(ISupportErrorInfo)
    QV_COM_INTERFACE_ENTRY(IObjectWithSite)
    QV_END_COM_MAP()

    CTavlek3();
    ~CTavlek3();
    HRESULT FinalConstruct();

    // ITavlek3
    STDMETHODIMP get_AudioInfoInput(IAudioInfo** pVal) override;
    STDMETHODIMP InitConverter(LONG type) override;
    STDMETHODIMP ConvertArray(SAFEARRAY** ArrayInp, SAFEARRAY** ArrayOut) override;
    STDMETHODIMP get_FormatString(BSTR* pVal) override;
    STDMETHODIMP get_Status(LONG* pVal) override;
    STDMETHODIMP SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize,
                              LONG ChannelsMask) override;
    STDMETHODIMP SetFormatGSM(LONG SampleRate) override;
    STDMETHODIMP SetFormatMSADPCM(LONG SampleRate, LONG Channels) override;
    STDMETHODIMP SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) override;
    STDMETHODIMP SetFormatALAW(LONG SampleRate, LONG Channels) override;
    STDMETHODIMP SetFormatULAW(LONG SampleRate, LONG Channels) override;
    STDMETHODIMP SetFormatDSP() override;
    STDMETHODIMP SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG Bitrate, LONG MinBitrate,
                                    LONG MaxBitrate, LONG Quality) override;
    STDMETHODIMP SetFormatG721(LONG SampleRate) override;
    STDMETHODIMP SetFormatG723(LONG SampleRate, LONG SampleSize) override;
    STDMETHODIMP SetFormatG726(LONG SampleRate, LONG SampleSize) override;
    STDMETHODIMP SetFormatG729(LONG SampleRate) override;
    STDMETHODIMP SetFormatVOX(LONG SampleRate) override;
    STDMETHODIMP SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) override;
    STDMETHODIMP SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) override;
    STDMETHODIMP SetFormatMP3Ex(IAudioFormatMP3* Format) override;
    STDMETHODIMP SetFormatMPC(LONG SampleRate, LONG Channels, FLOAT Quality) override;
    STDMETHODIMP SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels,
                              LONG ChannelsMask) override;
    STDMETHODIMP SetFormatAAC(IAudioFormatAAC* Format) override;
    STDMETHODIMP SetFormatAMR(LONG SampleRate, LONG Mode) override;
    STDMETHODIMP SetFormatAudio(IUnknown* Format) override;
    STDMETHODIMP get_AudioInfo(IAudioInfo** pVal) override;
    STDMETHODIMP get_qtFormatEnabled(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_qtFormatEnabled(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_VariantTypeRangeMode(LONG* pVal) override;
    STDMETHODIMP put_VariantTypeRangeMode(LONG newVal) override;
    STDMETHODIMP SetAddParam(BSTR ParamName, VARIANT ParamValue) override;
    STDMETHODIMP GetAddParam(BSTR ParamName, VARIANT* pVal) override;

    // Read by the AudioInfo views.
    const AudioInfoBlock& OutputBlock() const override { return m_outputInfo; }
    const AudioInfoBlock& InputBlock() const override { return m_inputInfo; }
    LONG VariantTypeRangeMode() const override { return m_variantTypeRangeMode; }

    static LONG ChannelsToPreset(LONG channels);

    // Reads a format object's MP3 properties into `settings`; the caller keeps its reference.
    static void LoadMp3Settings(IAudioFormatMP3* format, Mp3Settings& settings);
    const ChainOptions& Options() const { return m_options; }
    const CCompress& Compressor() const { return m_compress; }
    // Bytes kept for the next call: input not yet decoded, and PCM not yet encoded.
    ULONG InputCarryBytes() const { return m_inputCarry.Count(); }
    ULONG PcmCarryBytes() const { return m_pcmCarry.Count(); }
    // True when the last call held all the PCM a call may: input behind it stays carried.
    bool CallBoundReached() const { return m_decompress.CallBoundReached(); }

private:
    bool SetInputFormat(const WaveFormatRecord& header);
    // The input view's format fields from what the decoder delivers.
    void DescribeInputFormat();
    // Again when the decoder has found another format in its stream since.
    void FollowInputFormat();
    HRESULT Convert(SAFEARRAY** ArrayInp, SAFEARRAY** ArrayOut);
    // Ends a call that fails with `code`: what it built is dropped and the host gets an empty
    // array with the error.
    HRESULT FailCall(SAFEARRAY** ArrayOut, HRESULT code);
    HRESULT FinishConversion(SAFEARRAY** ArrayOut);
    HRESULT DecodeFinalRound(CPcmBlock& pcm, bool& more);
    HRESULT RefusedRound(CPcmBlock& pcm, ULONG consumed, bool& more);
    void GetOutputFormat(WaveFormatRecord& header) const;
    // A fresh output array for this call's output; false when memory is short.
    bool StartOutput();
    // Decodes and encodes one payload into the output array (m_out).
    HRESULT ConvertPayload(BYTE* payload, ULONG payloadBytes, DWORD inputByteRate);
    HRESULT ConvertCarried(BYTE* payload, ULONG payloadBytes, ULONG first, ULONG& done,
                           HRESULT& result);
    HRESULT ConvertSlices(BYTE* input, ULONG count, ULONG first, ULONG& done, HRESULT& result);
    // The input bytes decoded, converted and encoded at a time.
    ULONG SliceBytes(DWORD inputByteRate) const;
    // Decodes, converts and encodes `count` bytes of it (`rest` are left in the call) and
    // sets `consumed`; a decoder fault sets `result`. kFileFormatError when the stream turns
    // out to have a format the chain cannot serve, kMemoryError, else S_OK.
    HRESULT ConvertSlice(BYTE* input, ULONG count, ULONG rest, ULONG& consumed, HRESULT& result);
    bool EncodePcm(BYTE* pcm, ULONG pcmBytes);
    bool GrowOutput(ULONG pcmBytes);
    void CountInput(ULONG consumed);
    void CountOutput(ULONG encoded, ULONG outBytes);
    HRESULT DeliverOutput(SAFEARRAY** ArrayOut, const BYTE* tail, ULONG tailBytes);
    // Shows the output description in FormatString; E_OUTOFMEMORY when it cannot be copied.
    HRESULT CopyFormatString();
    HRESULT ApplyMp3Object(IAudioFormatMP3* format);
    HRESULT ApplyWaveFormatObject(IAudioFormat* format);
    // One option key with its value (true when the name is that key).
    HRESULT ApplyEncoderKey(const char16_t* key, const VARIANT& value);
    void ApplyChainKey(const char16_t* key, const VARIANT& value);

    CHeapBuffer m_output;        // the encoder's area for one slice
    OutputArray m_out;           // the call's output array
    ULONG m_lastOutputBytes = 0; // the payload of the last output array
    AudioInfoBlock m_outputInfo;
    AudioInfoBlock m_inputInfo;
    CAudioInfo* m_outputView = nullptr;
    CAudioInfo* m_inputView = nullptr;
    LONG m_outputType = CodecType::None;
    LONG m_decoderType = CodecType::Pcm;
    LONG m_status = 0;
    bool m_encoderReady = false;
    bool m_decoderReady = false;
    bool m_inputDescribed = false;  // the input view describes the current stream's header
    bool m_streamEnded = false;     // the end of the stream was handed out, encoder tail and all
    ULONG m_inputFormatChanges = 0; // the decoder's format count the view shows
    CCompress m_compress;
    CDecompress m_decompress;
    EncoderPcm m_encoderPcm;
    CHeapBuffer m_pcmCarry{1024};
    CHeapBuffer m_inputCarry;
    VARIANT_BOOL m_qtFormatEnabled = 0;
    LONG m_variantTypeRangeMode = 2;
    ChainOptions m_options;
};
