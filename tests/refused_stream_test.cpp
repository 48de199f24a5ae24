// A stream the converter refuses array after array: every call reports its error with the
// class's registered ProgID as the source, and that source follows the registry when the
// registry changes between calls.
#include <gtest/gtest.h>

#include <registry.h>

#include "QvTavlek3.h"
#include "module/registrar.h"
#include "module/registration_names.h"
#include "support/registry_sandbox.h"

namespace {

using qvtest::Bytes;
using qvtest::Converter;

void RegisterProgId(const std::u16string& progId) {
    ASSERT_EQ(qvreg::Update([&](qvreg::CRegistry& r) {
                  r.SetValue(u"CLSID\\" + qvcom::GuidText(CLSID_Tavlek3) + u"\\ProgID", u"",
                             progId);
                  return S_OK;
              }),
              S_OK);
}

// One array of a refused stream and the error it leaves.
qvtest::ErrorInfo ConvertRefused(Converter& conv, const Bytes& array) {
    Bytes out{1};
    EXPECT_EQ(conv.Convert(array, out), TAVLEK3_E_FILEFORMAT);
    EXPECT_TRUE(out.empty());
    return qvtest::TakeError();
}

} // namespace

// A 126-channel PCM header into PCM output: each of many small arrays is refused with "File
// format error." (a stream that has not started needs its header in every array; the error's source
// used to be looked up in the whole registry on every call, which made such a stream take seconds
// in a sanitizer build).
TEST(RefusedStream, EveryArrayIsRefusedWithTheRegisteredSource) {
    qvtest::RegistrySandbox sandbox;
    Converter conv;
    ASSERT_EQ(conv->SetFormatPCM(44100, 2, 16, 0), S_OK);
    ASSERT_EQ(conv->InitConverter(TAVLEK3_PCM), S_OK);
    const Bytes header = qvtest::PcmHeader(44100, 126, 16);
    const Bytes array = qvtest::Join(header, Bytes(126 * 2, 0x11));

    // Not registered: the ProgID the registration would write.
    for (int i = 0; i < 200; ++i) {
        qvtest::ErrorInfo e = ConvertRefused(conv, array);
        ASSERT_TRUE(e.present) << i;
        ASSERT_EQ(e.description, u"File format error.") << i;
        ASSERT_EQ(e.source, kTavlek3VersionedProgId) << i;
    }
    // The registry names another ProgID, then yet another: the next refusal names each.
    for (const std::u16string progId : {u"Other.Converter.7", u"Third.Converter.2"}) {
        RegisterProgId(progId);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ConvertRefused(conv, array).source, progId) << i;
    }
}
