// CAudioInfo: a read-only view of one direction of a converter's stream (kind 1 output,
// kind 2 input). It holds a plain pointer back to its converter, which detaches the view
// before it goes away; a view without a converter reports empty values.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "QvTavlek3.h"
#include "module/com_base.h"
#include "module/dispatch.h"

struct AudioInfoBlock;

// What a view reads from the converter that owns it.
class AudioInfoOwner {
public:
    virtual const AudioInfoBlock& OutputBlock() const = 0;
    virtual const AudioInfoBlock& InputBlock() const = 0;
    virtual LONG VariantTypeRangeMode() const = 0; // 2: 64-bit counters, 1: 32-bit

protected:
    ~AudioInfoOwner() = default;
};

class CAudioInfo : public qvcom::CComObjectRoot,
                   public qvcom::IDispatchImpl<IAudioInfo>,
                   public qvcom::IObjectWithSiteImpl {
public:
    QV_BEGIN_COM_MAP(CAudioInfo)
    QV_COM_INTERFACE_ENTRY(IAudioInfo)
    QV_COM_INTERFACE_ENTRY(IDispatch)
    QV_COM_INTERFACE_ENTRY(IObjectWithSite)
    QV_END_COM_MAP()

    static constexpr LONG kOutput = 1;
    static constexpr LONG kInput = 2;

    void Attach(const AudioInfoOwner* owner, LONG kind) {
        m_owner = owner;
        m_kind = kind;
    }
    void Detach() { m_owner = nullptr; }

    STDMETHODIMP get_ChannelsMask(LONG* pVal) override;
    STDMETHODIMP get_SampleRate(LONG* pVal) override;
    STDMETHODIMP get_Bitrate(LONG* pVal) override;
    STDMETHODIMP get_Duration(VARIANT* pVal) override;
    STDMETHODIMP get_Samples(VARIANT* pVal) override;
    STDMETHODIMP get_Channels(LONG* pVal) override;
    STDMETHODIMP get_SampleSize(LONG* pVal) override;
    STDMETHODIMP get_FormatTag(LONG* pVal) override;
    STDMETHODIMP get_FormatString(BSTR* pVal) override;
    STDMETHODIMP get_BlockAlign(LONG* pVal) override;
    STDMETHODIMP get_CompressRate(DOUBLE* pVal) override;
    STDMETHODIMP get_Size(VARIANT* pVal) override;
    STDMETHODIMP get_Position(VARIANT* pVal) override;

private:
    const AudioInfoBlock* Block() const;
    HRESULT Integer(LONG* out, LONG value) const;
    HRESULT Counter(VARIANT* out, LONGLONG value) const;

    const AudioInfoOwner* m_owner = nullptr;
    LONG m_kind = kOutput;
};

// Creates a view for the class factory (no owner) or for a converter.
HRESULT CreateAudioInfo(IUnknown* outer, REFIID iid, void** object);
