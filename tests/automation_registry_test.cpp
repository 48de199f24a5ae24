// Registration of the built module into a registry file of the test's own, activation
// through that registry, the damaged-file rule and the module's lock count.
#include <gtest/gtest.h>
#include <qvtext.h>

#include <registry.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>

#include "QvTavlek3.h"
#include "module/registrar.h"
#include "support/registry_sandbox.h"

namespace {

using qvtest::RegistrySandbox;

// Key paths below are built from the GUID constants through this, so a changed GUID changes the
// expected keys along with it.
std::u16string Guid(REFGUID g) {
    return qvcom::GuidText(g);
}

// An absent value comes back as the text "<missing>", so it can be told apart from a value that is
// present but empty. Asking for a key that merely exists is left to HasKey, since a key without a
// value also gives "<missing>".
std::u16string Value(const qvreg::CRegistry& r, const std::u16string& key,
                     const std::u16string& name = u"") {
    std::u16string v;
    return r.GetValue(key, name, v) ? v : u"<missing>";
}

// Each call reads the store anew, so the result is a snapshot that later changes do not touch.
// EXPECT is used because ASSERT cannot stand in a function that returns a value; a failed read is
// recorded and the caller carries on with what r holds.
qvreg::CRegistry ReadBack() {
    qvreg::CRegistry r;
    EXPECT_EQ(qvreg::Read(r), S_OK);
    return r;
}

class RegistrationTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration and destroyed in reverse, so the sandbox
    // is in place before LoadModule runs and outlasts the module member.
    RegistrySandbox sandbox;
    qvtest::ModuleEntries module = qvtest::LoadModule(qvtest::kConverterModule);
    // A fatal failure in SetUp keeps the test body from running, which is why the bodies call the
    // module's entries without testing them for null.
    void SetUp() override { ASSERT_NE(module.registerServer, nullptr) << "module not built"; }
};

TEST_F(RegistrationTest, RegisterWritesTheClassAndProgIdKeys) {
    ASSERT_EQ(module.registerServer(), S_OK);
    qvreg::CRegistry r = ReadBack();
    std::u16string cls = u"CLSID\\" + Guid(CLSID_Tavlek3);
    // The full path of the module's file is expected twice below: as the server to load and as the
    // place of the type library.
    std::u16string path = qvtext::ToUtf16(qvtest::ModuleFile(qvtest::kConverterModule));
    struct Expect {
        std::u16string key, name, value;
    } expected[] = {
        {u"QvTavlek3.Tavlek3", u"", u"Tavlek3 Class"},
        {u"QvTavlek3.Tavlek3\\CurVer", u"", u"QvTavlek3.Tavlek3.1"},
        {u"QvTavlek3.Tavlek3\\CLSID", u"", Guid(CLSID_Tavlek3)},
        {u"QvTavlek3.Tavlek3.1\\CLSID", u"", Guid(CLSID_Tavlek3)},
        {cls, u"", u"Tavlek3 Class"},
        {cls, u"AppID", Guid(APPID_QvTavlek3)},
        {cls + u"\\ProgID", u"", u"QvTavlek3.Tavlek3.1"},
        {cls + u"\\VersionIndependentProgID", u"", u"QvTavlek3.Tavlek3"},
        {cls + u"\\InprocServer32", u"", path},
        {cls + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
        {cls + u"\\TypeLib", u"", Guid(LIBID_QvTavlek3Lib)},
        {u"QvTavlek3.AudioInfo\\CurVer", u"", u"QvTavlek3.AudioInfo.1"},
        {u"CLSID\\" + Guid(CLSID_AudioInfo) + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
        {u"AppID\\" + Guid(APPID_QvTavlek3), u"", u"QvTavlek3"},
        {u"AppID\\QvTavlek3.DLL", u"AppID", Guid(APPID_QvTavlek3)},
        {u"TypeLib\\" + Guid(LIBID_QvTavlek3Lib) + u"\\1.0", u"", u"QvTavlek 3.0 Type Library"},
        {u"TypeLib\\" + Guid(LIBID_QvTavlek3Lib) + u"\\1.0\\409\\linux64", u"", path},
        {u"Interface\\" + Guid(IID_IAudioFormatMP3) + u"\\TypeLib", u"", Guid(LIBID_QvTavlek3Lib)},
    };
    // EXPECT goes on after a mismatch, so one run lists every wrong row, each with its key and
    // value name.
    for (const Expect& e : expected)
        EXPECT_EQ(Value(r, e.key, e.name), e.value)
            << qvtext::ToUtf8(e.key) << " " << qvtext::ToUtf8(e.name);
    // Only the presence of this key matters, so it is asked for by itself and not through a row
    // that would need a value.
    EXPECT_TRUE(r.HasKey(cls + u"\\Programmable"));
    // Names compare without regard to case, as ProgIDs and GUID texts do.
    EXPECT_EQ(Value(r, u"qvtavlek3.tavlek3\\curver"), u"QvTavlek3.Tavlek3.1");
}

TEST_F(RegistrationTest, UnregisterKeepsTheParentsAndForeignKeys) {
    // A class of someone else under CLSID and AppID must survive.
    ASSERT_EQ(qvreg::Update([](qvreg::CRegistry& r) {
                  // These entries go in before the module registers, so both registering and
                  // unregistering get the chance to damage them.
                  r.SetValue(u"CLSID\\{00000000-1111-2222-3333-444444444444}", u"", u"Other");
                  r.SetValue(u"AppID\\Other.DLL", u"AppID", u"x");
                  return S_OK;
              }),
              S_OK);
    ASSERT_EQ(module.registerServer(), S_OK);
    ASSERT_EQ(module.unregisterServer(), S_OK);
    qvreg::CRegistry r = ReadBack();
    // The vector is a temporary, but a range-for binds it to a reference and so keeps it alive for
    // the whole loop.
    for (const std::u16string& gone : std::vector<std::u16string>{
             u"QvTavlek3.Tavlek3", u"QvTavlek3.Tavlek3.1", u"QvTavlek3.AudioInfo",
             u"QvTavlek3.AudioInfo.1", u"CLSID\\" + Guid(CLSID_Tavlek3),
             u"CLSID\\" + Guid(CLSID_AudioInfo), u"AppID\\" + Guid(APPID_QvTavlek3),
             u"AppID\\QvTavlek3.DLL", u"TypeLib\\" + Guid(LIBID_QvTavlek3Lib),
             u"Interface\\" + Guid(IID_ITavlek3)})
        EXPECT_FALSE(r.HasKey(gone)) << qvtext::ToUtf8(gone);
    EXPECT_TRUE(r.HasKey(u"AppID"));
    EXPECT_TRUE(r.HasKey(u"CLSID"));
    EXPECT_EQ(Value(r, u"CLSID\\{00000000-1111-2222-3333-444444444444}"), u"Other");
    EXPECT_TRUE(r.HasKey(u"AppID\\Other.DLL"));
}

TEST_F(RegistrationTest, RegisterReplacesAStaleClassKey) {
    std::u16string cls = u"CLSID\\" + Guid(CLSID_Tavlek3);
    ASSERT_EQ(qvreg::Update([&](qvreg::CRegistry& r) {
                  // Three kinds of leftover: a value that registration writes again, a subkey
                  // below a key it writes again, and a key it does not write. Plain overwriting
                  // would deal with the first only; the other two vanish only if the old class
                  // tree is removed before the new one is written.
                  r.SetValue(cls + u"\\InprocServer32", u"", u"/gone/libOld.so");
                  r.SetValue(cls + u"\\Programmable\\Junk", u"", u"stale");
                  r.SetValue(cls + u"\\LocalServer32", u"", u"stale");
                  return S_OK;
              }),
              S_OK);
    ASSERT_EQ(module.registerServer(), S_OK);
    qvreg::CRegistry r = ReadBack();
    EXPECT_FALSE(r.HasKey(cls + u"\\Programmable\\Junk"));
    EXPECT_FALSE(r.HasKey(cls + u"\\LocalServer32"));
    EXPECT_EQ(Value(r, cls + u"\\InprocServer32"),
              qvtext::ToUtf16(qvtest::ModuleFile(qvtest::kConverterModule)));
}

TEST_F(RegistrationTest, ActivationByProgIdAfterRegistration) {
    CLSID clsid{};
    // Nothing is registered yet, and the two ways in fail with different codes: an unknown ProgID
    // is a bad class string, an unknown CLSID is an unregistered class.
    EXPECT_EQ(CLSIDFromProgID(u"QvTavlek3.Tavlek3", &clsid), CO_E_CLASSSTRING);
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Tavlek3, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(module.registerServer(), S_OK);
    ASSERT_EQ(CLSIDFromProgID(u"QvTavlek3.Tavlek3", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Tavlek3));
    LPOLESTR progId = nullptr;
    // The lookup by CLSID gives the versioned name, ending in ".1", while the lookup above started
    // from the version-independent one. The string belongs to the caller, who frees it with
    // CoTaskMemFree once it has been compared.
    ASSERT_EQ(ProgIDFromCLSID(CLSID_AudioInfo, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"QvTavlek3.AudioInfo.1");
    CoTaskMemFree(progId);
    ITavlek3* converter = nullptr;
    // The CLSID comes from the ProgID lookup and not from the constant, so the whole way from a
    // name to a live object is followed.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ITavlek3,
                               reinterpret_cast<void**>(&converter)),
              S_OK);
    // The object lives in the loaded module, whose lock count it holds.
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    // This is the only reference, so releasing it destroys the object and the module may be
    // unloaded again.
    converter->Release();
    EXPECT_EQ(module.canUnloadNow(), S_OK);
    // Activation sees every change of the store, back and forth.
    ASSERT_EQ(module.unregisterServer(), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"QvTavlek3.Tavlek3", &clsid), CO_E_CLASSSTRING);
    ASSERT_EQ(module.registerServer(), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"QvTavlek3.Tavlek3", &clsid), S_OK);
}

TEST_F(RegistrationTest, ServerThatCannotBeLoadedIsReported) {
    ASSERT_EQ(qvreg::Update([](qvreg::CRegistry& r) {
                  // A server path alone is enough for activation to get as far as loading. The
                  // class therefore counts as registered, and the error is about the missing
                  // library and not REGDB_E_CLASSNOTREG.
                  r.SetValue(u"CLSID\\" + Guid(CLSID_Tavlek3) + u"\\InprocServer32", u"",
                             u"/nonexistent/libNothing.so");
                  return S_OK;
              }),
              S_OK);
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Tavlek3, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(object, nullptr);
}

// A key path of `parts` names of `length` letters each, '\\' between them.
std::u16string KeyPath(size_t parts, size_t length) {
    // KeyPath(3, 2) gives aa\bb\cc. The letter moves on with each part and starts again at 'a'
    // after 26. The length is parts * length + parts - 1, so 9 names of 250 letters make 2,258
    // characters.
    std::u16string path;
    for (size_t i = 0; i < parts; ++i)
        path += (i ? u"\\" : u"") + std::u16string(length, static_cast<char16_t>(u'a' + i % 26));
    return path;
}

// The same as a key line of the store, whose backslashes are escaped.
std::string KeyLine(size_t parts, size_t length) {
    // KeyLine(2, 1) is the letter K, a tab, a, two backslashes, b and a newline. Narrowing each
    // character to char loses nothing, as KeyPath yields only ASCII letters and backslashes.
    std::string line = "K\t";
    for (char16_t c : KeyPath(parts, length))
        line += c == u'\\' ? std::string("\\\\") : std::string(1, static_cast<char>(c));
    return line + "\n";
}

// A registry file that cannot be read back is an error everywhere and is never overwritten.
// Every key is kept with its whole path and parents, so a deep or long key line is damage too:
// read as a key, 3,000 parts would be rewritten as megabytes and 30,000 would exhaust memory.
TEST_F(RegistrationTest, DamagedRegistryFileIsReportedAndKept) {
    // A real registration supplies an intact file, from which several of the damaged ones are made
    // by a single alteration.
    ASSERT_EQ(module.registerServer(), S_OK);
    std::string good = qvtest::ReadFile(sandbox.File());
    // The mark is cut off and put back behind an added line. Without it the file would be refused
    // as cut short, and the row would say nothing about the bounds.
    const std::string end = "END\n";
    // The rows with a bound plus one are the counterpart of the store test below that keeps names
    // of exactly the bound. The 8 in the unknown-line row is the length of the header "QVREG 1\n",
    // so the junk lands right after it.
    const std::string damaged[] = {
        good.substr(0, good.size() - end.size()) + KeyLine(3000, 2) + end, // 9 KB, 3,000 deep
        good.substr(0, good.size() - end.size()) + KeyLine(30000, 2) + end,
        "QVREG 1\n" + KeyLine(qvreg::kMaxKeyDepth + 1, 1) + end,
        "QVREG 1\n" + KeyLine(1, qvreg::kMaxKeyNameLength + 1) + end, // one long name
        "QVREG 1\n" + KeyLine(1, 1 << 20) + end,                      // a line of a megabyte
        "QVREG 1\n" + KeyLine(9, 250) + end, // names within bounds, the path beyond
        "QVREG 1\nK\tA\nV\t" + std::string(qvreg::kMaxValueNameLength + 1, 'v') + "\tx\n" + end,
        "not a registry at all\n",
        good.substr(0, good.size() - 4),                  // cut short: no end mark
        good.substr(0, 8) + "X\tjunk\n" + good.substr(8), // unknown line kind
        std::string("QVREG 1\nK\tA\nD\t\\q\nEND\n"),      // bad escape
        std::string("QVREG 1\nV\tname\tvalue\nEND\n"),    // a value before any key
        std::string("QVREG 1\nK\t\xff\xfe\nEND\n"),       // not UTF-8
    };
    for (const std::string& bytes : damaged) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the next call reads it. Binary mode keeps them exact for the comparison at
        // the end of the loop.
        std::ofstream(sandbox.File(), std::ios::binary | std::ios::trunc) << bytes;
        // Registering must not start over from an empty store when the old one is unreadable, as
        // that would drop the entries of every other class.
        EXPECT_EQ(module.registerServer(), REGDB_E_READREGDB);
        EXPECT_EQ(module.unregisterServer(), REGDB_E_READREGDB);
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"QvTavlek3.Tavlek3", &clsid), REGDB_E_READREGDB);
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Tavlek3, nullptr, CLSCTX_ALL, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  REGDB_E_READREGDB);
        // Compared after all four calls, so a write by any of them would show.
        EXPECT_EQ(qvtest::ReadFile(sandbox.File()), bytes);
    }
}

TEST(RegistryStore, TextsRoundTripAndWritesLeaveNoTemporaryFile) {
    RegistrySandbox sandbox;
    // Tab, newline and backslash are what the file format itself uses to separate and escape, so
    // they must be escaped on writing. The last three characters take two, three and four bytes in
    // UTF-8, and the final one is a surrogate pair in UTF-16.
    const std::u16string odd = u"tab\there\nnew line \\ back \u00e9\u4e2d \U0001F600";
    ASSERT_EQ(qvreg::Update([&](qvreg::CRegistry& r) {
                  r.SetValue(u"Key\\" + odd, u"Name", odd);
                  r.SetValue(u"Key\\Empty", u"", u"");
                  r.CreateKey(u"Key\\NoValue");
                  return S_OK;
              }),
              S_OK);
    qvreg::CRegistry r = ReadBack();
    // The key is looked up in lower case and the name in upper case, while the value must come
    // back exactly as it was set.
    EXPECT_EQ(Value(r, u"key\\" + odd, u"NAME"), odd);
    EXPECT_EQ(Value(r, u"Key\\Empty"), u"");
    EXPECT_EQ(Value(r, u"Key\\NoValue"), u"<missing>");
    EXPECT_TRUE(r.HasKey(u"Key\\NoValue"));
    // The text in `odd` contains a backslash, so as a path it makes two nested keys. Key itself
    // has three children: the first half of `odd`, Empty and NoValue; the second half lies one
    // level deeper.
    EXPECT_EQ(r.SubKeys(u"Key").size(), 3u);
    // A failed change writes nothing.
    EXPECT_EQ(qvreg::Update([](qvreg::CRegistry& reg) {
                  // The deletion acts on the registry object handed to the callback. The failure
                  // code stops that object from being written and is passed on to the caller.
                  reg.DeleteTree(u"Key");
                  return E_FAIL;
              }),
              E_FAIL);
    EXPECT_TRUE(ReadBack().HasKey(u"Key"));
    // Only the store and its lock file are left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Dir().Path("")))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"registry", "registry.lock"}));
}

// Keys and value names up to the bounds are kept and read back; one step beyond, nothing is
// made, so that a store the registry wrote can always be read again.
TEST(RegistryStore, KeysUpToTheBoundsAreKeptAndBeyondThemRefused) {
    RegistrySandbox sandbox;
    const std::u16string deepest = KeyPath(qvreg::kMaxKeyDepth, 1);
    // With N for the name bound, the seven names and their separators take 7N + 6, the next
    // separator 1, the name of y's N - 1, and "\z" 2, which makes 8N + 8. The check below ties
    // this sum to the path bound, so changing one bound alone fails there.
    const std::u16string longest = KeyPath(7, qvreg::kMaxKeyNameLength) + u"\\" +
                                   std::u16string(qvreg::kMaxKeyNameLength - 1, u'y') + u"\\z";
    const std::u16string valueName(qvreg::kMaxValueNameLength, u'v');
    ASSERT_EQ(longest.size(), qvreg::kMaxKeyPathLength);
    ASSERT_EQ(qvreg::Update([&](qvreg::CRegistry& r) {
                  EXPECT_TRUE(r.SetValue(deepest, u"", u"deep"));
                  EXPECT_TRUE(r.SetValue(longest, valueName, u"long"));
                  // A refusal is only a false result and does not fail the change, so the two keys
                  // accepted above are still written.
                  EXPECT_FALSE(r.CreateKey(deepest + u"\\x"));
                  EXPECT_FALSE(r.CreateKey(KeyPath(1, qvreg::kMaxKeyNameLength + 1)));
                  // The last name grows from "z" to "zz", well within the name bound, so only the
                  // length of the whole path can be the reason for the refusal.
                  EXPECT_FALSE(r.SetValue(longest + u"z", u"", u"x"));
                  EXPECT_FALSE(r.SetValue(u"Key", valueName + u"v", u"x"));
                  return S_OK;
              }),
              S_OK);
    qvreg::CRegistry r = ReadBack();
    EXPECT_EQ(Value(r, deepest), u"deep");
    EXPECT_EQ(Value(r, longest, valueName), u"long");
    // Only the deepest key was set; its parent must exist as well.
    EXPECT_TRUE(r.HasKey(KeyPath(qvreg::kMaxKeyDepth - 1, 1)));
    EXPECT_FALSE(r.HasKey(u"Key")); // a refused value makes no key either
    EXPECT_FALSE(r.HasKey(KeyPath(1, qvreg::kMaxKeyNameLength + 1)));
}

// A change that runs out of memory is reported as such instead of ending the process, and
// leaves the store and its lock as they were.
TEST(RegistryStore, ChangeThatRunsOutOfMemoryIsReportedAndWritesNothing) {
    RegistrySandbox sandbox;
    ASSERT_EQ(qvreg::Update([](qvreg::CRegistry& r) {
                  r.SetValue(u"Kept", u"", u"yes");
                  return S_OK;
              }),
              S_OK);
    const std::string before = qvtest::ReadFile(sandbox.File());
    // The return type is spelled out because the body only throws; without a return statement it
    // would be deduced as void. The deletion comes first, so the registry in memory already
    // differs from the file when the exception arrives.
    EXPECT_EQ(qvreg::Update([](qvreg::CRegistry& r) -> HRESULT {
                  r.DeleteTree(u"Kept");
                  throw std::bad_alloc();
              }),
              E_OUTOFMEMORY);
    EXPECT_EQ(qvtest::ReadFile(sandbox.File()), before);
    // A second change goes through only if the exception let go of the lock.
    EXPECT_EQ(qvreg::Update([](qvreg::CRegistry& r) {
                  r.SetValue(u"After", u"", u"yes");
                  return S_OK;
              }),
              S_OK);
    EXPECT_TRUE(ReadBack().HasKey(u"Kept"));
    EXPECT_TRUE(ReadBack().HasKey(u"After"));
}

TEST(RegistryStore, PathFollowsTheVariableWithAPerUserDefault) {
    RegistrySandbox sandbox;
    EXPECT_EQ(qvreg::RegistryPath(), sandbox.File());
    unsetenv(qvreg::kRegistryVariable);
    // The value is copied, as the pointer from getenv may no longer be valid after setenv.
    std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string savedXdg = xdg ? xdg : "";
    // This variable takes precedence over HOME, so it has to be absent for the HOME default to
    // show. Further down both are set and it wins.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(qvreg::RegistryPath(), "/home/someone/.config/qvtavlek3/registry");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(qvreg::RegistryPath(), "/cfg/qvtavlek3/registry");
    setenv("HOME", saved.c_str(), 1);
    // The old pointer serves only to tell whether the variable was set, so one that was absent is
    // removed again and not left empty.
    if (xdg)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// The module's lock count follows every live object, converters and views alike.
TEST_F(RegistrationTest, CanUnloadNowFollowsLiveObjects) {
    ASSERT_EQ(module.canUnloadNow(), S_OK);
    // The factory stays referenced to the end of the test, yet S_OK is expected in between:
    // holding a factory does not keep the module loaded, only objects and LockServer do.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        module.getClassObject(CLSID_Tavlek3, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    ITavlek3* converter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITavlek3, reinterpret_cast<void**>(&converter)),
              S_OK);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    IAudioInfo* view = nullptr;
    ASSERT_EQ(converter->get_AudioInfo(&view), S_OK);
    converter->Release();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE); // the view still lives
    // Starting from -1 proves that the 0 below was written by the call.
    LONG rate = -1;
    EXPECT_EQ(view->get_SampleRate(&rate), S_OK);
    EXPECT_EQ(rate, 0); // detached from its converter
    view->Release();
    EXPECT_EQ(module.canUnloadNow(), S_OK);

    // Locks are counted together with objects, so each TRUE needs its FALSE before the module
    // reports that it can go.
    factory->LockServer(TRUE);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(module.canUnloadNow(), S_OK);

    IClassFactory* none = nullptr;
    GUID unknown = {0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(module.getClassObject(unknown, IID_IClassFactory, reinterpret_cast<void**>(&none)),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(RegistrationTest, ErrorInfoSupportAndAggregation) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        module.getClassObject(CLSID_Tavlek3, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(
        factory->CreateInstance(nullptr, IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)),
        S_OK);
    // Error details are promised for the converter's own interface only; the view's interface gets
    // S_FALSE, which is an answer and not a failure.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITavlek3), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioInfo), S_FALSE);
    IObjectWithSite* site = nullptr;
    EXPECT_EQ(support->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&site)), S_OK);
    if (site) site->Release();
    support->Release();

    // An outer object gets the inner IUnknown only.
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory); // any live unknown serves
    IUnknown* inner = nullptr;
    // Under COM's aggregation rule a creation with an outer object must ask for IUnknown, since
    // that is the one interface whose references the inner object counts itself.
    EXPECT_EQ(factory->CreateInstance(outer, IID_ITavlek3, reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    ITavlek3* converter = nullptr;
    // The interface obtained here passes its reference counting to the outer object, so this
    // reference is held on the factory and not on the inner object.
    ASSERT_EQ(inner->QueryInterface(IID_ITavlek3, reinterpret_cast<void**>(&converter)), S_OK);
    BSTR text = nullptr;
    EXPECT_EQ(converter->get_FormatString(&text), S_OK);
    SysFreeString(text);
    converter->Release(); // goes to the outer object
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    // The inner IUnknown holds the object's own count. Releasing the converter left the object
    // alive, and this release is what ends it.
    inner->Release();
    EXPECT_EQ(module.canUnloadNow(), S_OK);
}

} // namespace
