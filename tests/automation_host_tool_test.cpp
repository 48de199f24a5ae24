// The example host's register and unregister commands and its format-object options.
#include <gtest/gtest.h>
#include <qvtext.h>

#include <registry.h>

#include "support/registry_sandbox.h"

namespace {

TEST(HostTool, RegistersBothModulesAndFillsFormatObjectsByName) {
    qvtest::RegistrySandbox sandbox;
    const std::string tool = std::string(QV_BIN_DIR) + "/tavlek3";
    ASSERT_EQ(qvtest::Shell(tool + " register"), 0);
    qvreg::CRegistry r;
    ASSERT_EQ(qvreg::Read(r), S_OK);
    for (const char16_t* progId :
         {u"QvTavlek3.Tavlek3\\CLSID", u"QvTavlek3.AudioInfo\\CLSID",
          u"QvTavlek3.AudioFormatMP3\\CLSID", u"QvTavlek3.AudioFormatAAC\\CLSID",
          u"QvTavlek3.AudioFormat\\CLSID"})
        EXPECT_TRUE(r.HasKey(progId)) << qvtext::ToUtf8(progId);

    qvtest::TempDir dir;
    std::string wav = dir.Path("in.wav");
    ASSERT_EQ(qvtest::Shell("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 0.1 sine 440"), 0);
    std::string err = dir.Path("err.txt");
    // A property the MP3 object does not have is named in the message.
    EXPECT_NE(qvtest::Shell(tool + " convert " + wav + " " + dir.Path("o.mp3") +
                            " --mp3 Bitrate=64,Loudness=11 2>" + err),
              0);
    EXPECT_NE(qvtest::ReadFile(err).find("Loudness=11"), std::string::npos);
    // Typed option values and a PCM output alongside.
    EXPECT_EQ(qvtest::Shell(tool + " convert " + wav + " " + dir.Path("o.wav") +
                            " --to PCM,8000,1,16 --set DitheringEnabled=true"
                            " --set ChannelsConfigDbGain=3:86 --set WriteMpeg3VbrHeader=none.mp3"),
              0);

    ASSERT_EQ(qvtest::Shell(tool + " unregister"), 0);
    ASSERT_EQ(qvreg::Read(r), S_OK);
    EXPECT_FALSE(r.HasKey(u"QvTavlek3.Tavlek3"));
    EXPECT_FALSE(r.HasKey(u"QvTavlek3.AudioFormatMP3"));
    EXPECT_TRUE(r.HasKey(u"CLSID"));
    // Without registration the host registers the format component when MP3 needs it.
    EXPECT_EQ(qvtest::Shell(tool + " convert " + wav + " " + dir.Path("o.mp3") +
                            " --mp3 Bitrate=64 2>" + err),
              0)
        << qvtest::ReadFile(err);
    ASSERT_EQ(qvreg::Read(r), S_OK);
    EXPECT_TRUE(r.HasKey(u"QvTavlek3.AudioFormatMP3"));
    EXPECT_GT(qvtest::ReadFile(dir.Path("o.mp3")).size(), 100u);
}

// A registry the host cannot write: the error says what to do.
TEST(HostTool, SaysWhatToDoWhenItCannotRegisterTheFormatComponent) {
    qvtest::RegistrySandbox sandbox;
    const std::string tool = std::string(QV_BIN_DIR) + "/tavlek3";
    qvtest::TempDir dir;
    std::string wav = dir.Path("in.wav"), err = dir.Path("err.txt");
    ASSERT_EQ(qvtest::Shell("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 0.1 sine 440"), 0);
    EXPECT_NE(qvtest::Shell("QVTAVLEK3_REGISTRY=/dev/null/registry " + tool + " convert " + wav +
                            " " + dir.Path("o.mp3") + " --to mp3 2>" + err),
              0);
    const std::string text = qvtest::ReadFile(err);
    EXPECT_NE(text.find("tavlek3 register"), std::string::npos) << text;
    EXPECT_NE(text.find("QVTAVLEK3_REGISTRY"), std::string::npos) << text;
}

} // namespace
