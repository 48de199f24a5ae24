// The registry names the libraries a host loads, so nobody but the user may steer it: no
// shared fallback folder, no folder or file that someone else owns or can write, no planted
// link that makes a save overwrite another file, and a link at the registry path itself is
// written through to its target.
#include <gtest/gtest.h>

#include <registry.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "QvTavlek3.h"
#include "module/registrar.h"
#include "support/registry_sandbox.h"

namespace {

using qvtest::RegistrySandbox;

HRESULT WriteKey(const std::u16string& key) {
    return qvreg::Update([&](qvreg::CRegistry& r) {
        r.SetValue(key, u"", u"value");
        return S_OK;
    });
}

bool HasKey(const std::u16string& key) {
    qvreg::CRegistry r;
    return qvreg::Read(r) == S_OK && r.HasKey(key);
}

// Saves and restores one environment variable around a test.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : m_name(name) {
        if (const char* value = std::getenv(name)) m_value = value;
    }
    ~SavedVariable() {
        if (m_value)
            setenv(m_name, m_value->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

mode_t Mode(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

TEST(RegistrySafety, WithoutHomeTheUsersHomeComesFromThePasswordDatabase) {
    SavedVariable variable(qvreg::kRegistryVariable), home("HOME"), xdg("XDG_CONFIG_HOME");
    unsetenv(qvreg::kRegistryVariable);
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(qvreg::RegistryPath(), std::string(user->pw_dir) + "/.config/qvtavlek3/registry");
    EXPECT_EQ(qvreg::RegistryPath().rfind("/tmp", 0), std::string::npos);
}

// A folder the registry has to make is made private, from the registry's folder upward.
TEST(RegistrySafety, MadeFoldersArePrivate) {
    qvtest::TempDir dir;
    SavedVariable variable(qvreg::kRegistryVariable);
    setenv(qvreg::kRegistryVariable, dir.Path("a/b/registry").c_str(), 1);
    ASSERT_EQ(WriteKey(u"Made"), S_OK);
    EXPECT_EQ(Mode(dir.Path("a/b")) & 07777, 0700u);
    EXPECT_EQ(Mode(dir.Path("a")) & 07777, 0700u);
    EXPECT_EQ(Mode(dir.Path("a/b/registry")) & 077, 0u);
    EXPECT_TRUE(HasKey(u"Made"));
}

// A registry in a folder or file that others can change is refused for reading (so no
// library it names is loaded) and for writing, and is left as it is.
TEST(RegistrySafety, FolderOrFileOthersCanChangeIsRefused) {
    struct Case {
        const char* what;
        mode_t folderMode;
        mode_t fileMode;
        bool foreignOwner;
        HRESULT writeError; // a change reads the store first
    };
    const Case cases[] = {
        {"folder writable by others", 0777, 0600, false, REGDB_E_WRITEREGDB},
        {"sticky shared folder", 01777, 0600, false, REGDB_E_WRITEREGDB},
        {"folder writable by the group", 0770, 0600, false, REGDB_E_WRITEREGDB},
        {"file writable by others", 0700, 0666, false, REGDB_E_READREGDB},
        {"folder of another user", 0700, 0600, true, REGDB_E_WRITEREGDB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox sandbox;
        qvtest::ModuleEntries module = qvtest::LoadModule(qvtest::kConverterModule);
        ASSERT_NE(module.registerServer, nullptr);
        ASSERT_EQ(module.registerServer(), S_OK);
        const std::string folder = sandbox.Dir().Path("");
        const std::string before = qvtest::ReadFile(sandbox.File());
        if (c.foreignOwner) {
            if (geteuid() != 0) continue; // only root can give a folder away
            ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(sandbox.File().c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);

        qvreg::CRegistry r;
        EXPECT_EQ(qvreg::Read(r), REGDB_E_READREGDB);
        EXPECT_EQ(WriteKey(u"Planted"), c.writeError);
        EXPECT_EQ(module.registerServer(), c.writeError);
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Tavlek3, nullptr, CLSCTX_ALL, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  REGDB_E_READREGDB);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(qvtest::ReadFile(sandbox.File()), before);
        if (c.foreignOwner) {
            ASSERT_EQ(chown(folder.c_str(), geteuid(), getegid()), 0);
        }
        chmod(folder.c_str(), 0700);
    }
}

// A link planted where the store's temporary file used to be named is never followed.
TEST(RegistrySafety, SaveNeverWritesThroughAPlantedTemporaryName) {
    RegistrySandbox sandbox;
    const std::string victim = sandbox.Dir().Path("victim");
    std::ofstream(victim) << "precious\n";
    const std::string planted = sandbox.File() + ".new." + std::to_string(getpid());
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_EQ(WriteKey(u"Saved"), S_OK);
    EXPECT_EQ(qvtest::ReadFile(victim), "precious\n");
    EXPECT_TRUE(S_ISLNK(Mode(planted)));
    EXPECT_TRUE(S_ISREG(Mode(sandbox.File())));
    EXPECT_TRUE(HasKey(u"Saved"));
}

// A link at the registry path is written through: the keys behind it are kept, the link
// stays a link; a link that leads nowhere is refused.
TEST(RegistrySafety, LinkAtTheRegistryPathIsWrittenThrough) {
    RegistrySandbox sandbox;
    const std::string target = sandbox.Dir().Path("real-registry");
    {
        SavedVariable variable(qvreg::kRegistryVariable);
        setenv(qvreg::kRegistryVariable, target.c_str(), 1);
        ASSERT_EQ(WriteKey(u"Behind"), S_OK);
    }
    ASSERT_EQ(symlink(target.c_str(), sandbox.File().c_str()), 0);
    EXPECT_TRUE(HasKey(u"Behind"));
    ASSERT_EQ(WriteKey(u"Added"), S_OK);
    EXPECT_TRUE(S_ISLNK(Mode(sandbox.File())));
    EXPECT_TRUE(HasKey(u"Behind"));
    EXPECT_TRUE(HasKey(u"Added"));

    ASSERT_EQ(unlink(target.c_str()), 0);
    EXPECT_EQ(WriteKey(u"Nowhere"), REGDB_E_WRITEREGDB);
    EXPECT_TRUE(S_ISLNK(Mode(sandbox.File())));
    EXPECT_EQ(Mode(target), 0u) << "a dangling link's target must not be created";
}

} // namespace
