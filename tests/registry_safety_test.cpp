// The registry names the libraries a host loads, so nobody but the user may steer it: no
// shared fallback folder, no folder or file that someone else owns or can write, no planted
// link that makes a save overwrite another file, no planted FIFO that stalls every caller, and
// a link at the registry path itself is written through to its target.
#include <gtest/gtest.h>

#include <registry.h>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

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

// Runs `calls` in a child process and hands back the results it reports; none when the child
// has not finished within `seconds` (it is killed then), so that a call that blocks fails the
// test instead of hanging it.
std::optional<std::vector<HRESULT>>
WithinSeconds(int seconds, const std::function<std::vector<HRESULT>()>& calls) {
    int ends[2];
    if (pipe(ends) != 0) return std::nullopt;
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        std::vector<HRESULT> results = calls();
        const size_t bytes = results.size() * sizeof(HRESULT);
        _exit(write(ends[1], results.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 1);
    }
    close(ends[1]);
    std::vector<char> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool finished = false;
    while (!finished && child > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{ends[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[256];
        ssize_t n = read(ends[0], chunk, sizeof chunk);
        if (n > 0) got.insert(got.end(), chunk, chunk + n);
        finished = n == 0;
    }
    close(ends[0]);
    if (child > 0 && !finished) kill(child, SIGKILL);
    int status = 0;
    if (child <= 0 || waitpid(child, &status, 0) != child || !finished || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    std::vector<HRESULT> results(got.size() / sizeof(HRESULT));
    std::memcpy(results.data(), got.data(), results.size() * sizeof(HRESULT));
    return results;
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

// A FIFO (or a link to one) where the store or its lock file belongs, or in a folder the checks
// refuse, is refused at once, without waiting for a writer that never comes: every object
// creation used to block on it for ever. It is left as it is.
TEST(RegistrySafety, PlantedFifoIsRefusedWithoutWaiting) {
    struct Case {
        const char* what;
        const char* fifo; // made in the registry's folder
        bool linkToFifo;  // the registry path is a link to the FIFO
        mode_t folderMode;
        HRESULT readError, writeError, createError;
    };
    const Case cases[] = {
        {"FIFO at the registry path", "registry", false, 0700, REGDB_E_READREGDB, REGDB_E_READREGDB,
         REGDB_E_READREGDB},
        {"link to a FIFO", "fifo", true, 0700, REGDB_E_READREGDB, REGDB_E_READREGDB,
         REGDB_E_READREGDB},
        {"FIFO at the lock file", "registry.lock", false, 0700, S_OK, REGDB_E_WRITEREGDB, S_OK},
        {"FIFO in a folder others can write", "registry", false, 0777, REGDB_E_READREGDB,
         REGDB_E_WRITEREGDB, REGDB_E_READREGDB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox sandbox;
        qvtest::ModuleEntries module = qvtest::LoadModule(qvtest::kConverterModule);
        ASSERT_NE(module.registerServer, nullptr);
        if (c.readError == S_OK) {
            ASSERT_EQ(module.registerServer(), S_OK);
        }
        const std::string fifo = sandbox.Dir().Path(c.fifo);
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (c.linkToFifo) {
            ASSERT_EQ(symlink(fifo.c_str(), sandbox.File().c_str()), 0);
        }
        const std::string folder = sandbox.Dir().Path("");
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);

        std::optional<std::vector<HRESULT>> results = WithinSeconds(20, [&] {
            qvreg::CRegistry r;
            IUnknown* object = nullptr;
            std::vector<HRESULT> hr = {
                qvreg::Read(r), WriteKey(u"Planted"), module.registerServer(),
                CoCreateInstance(CLSID_Tavlek3, nullptr, CLSCTX_ALL, IID_IUnknown,
                                 reinterpret_cast<void**>(&object))};
            if (object) object->Release();
            return hr;
        });
        chmod(folder.c_str(), 0700);
        ASSERT_TRUE(results.has_value()) << "a registry call blocked on the FIFO";
        EXPECT_EQ(*results,
                  (std::vector<HRESULT>{c.readError, c.writeError, c.writeError, c.createError}));
        EXPECT_TRUE(S_ISFIFO(Mode(fifo)));
    }
}

// The example host, asked for a format that needs the registry, fails at once with a FIFO
// there instead of hanging; `timeout` stops a host that blocks.
TEST(RegistrySafety, HostFailsPromptlyWithAFifoAtTheRegistryPath) {
    RegistrySandbox sandbox;
    const std::string in = sandbox.Dir().Path("in.wav");
    ASSERT_EQ(qvtest::Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 0.1 sine 440"), 0);
    ASSERT_EQ(mkfifo(sandbox.File().c_str(), 0600), 0);
    const int status =
        qvtest::Shell("timeout 20 '" + std::string(QV_BIN_DIR) + "/tavlek3' convert '" + in +
                      "' '" + sandbox.Dir().Path("out.aac") + "' --to aac --quiet 2>/dev/null");
    EXPECT_NE(status, 124) << "the host blocked on the FIFO";
    EXPECT_NE(status, 0);
}

// Two processes register different modules at the same moment, each through its own link to
// one store: each must find the other's keys when it replaces the store, so both writers take
// the lock beside the store itself. Every round starts from an empty store.
TEST(RegistrySafety, WritersThroughTwoLinksToOneStoreKeepEachOthersKeys) {
    RegistrySandbox sandbox;
    const std::string store = sandbox.Dir().Path("store");
    const std::string linkA = sandbox.Dir().Path("a"), linkB = sandbox.Dir().Path("b");
    const std::string empty = "QVREG 1\nEND\n";
    { std::ofstream(store) << empty; }
    ASSERT_EQ(chmod(store.c_str(), 0600), 0);
    ASSERT_EQ(symlink(store.c_str(), linkA.c_str()), 0);
    ASSERT_EQ(symlink(store.c_str(), linkB.c_str()), 0);
    qvtest::ModuleEntries converter = qvtest::LoadModule(qvtest::kConverterModule);
    qvtest::ModuleEntries formats = qvtest::LoadModule(qvtest::kFormatsModule);
    ASSERT_NE(converter.registerServer, nullptr);
    ASSERT_NE(formats.registerServer, nullptr);
    const std::u16string converterKey = u"CLSID\\" + qvcom::GuidText(CLSID_Tavlek3);
    const std::u16string formatsKey = u"CLSID\\" + qvcom::GuidText(CLSID_AudioFormatAAC);

    // The second writer: registers the format component through link b at each byte it gets.
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        close(done[0]);
        setenv(qvreg::kRegistryVariable, linkB.c_str(), 1);
        for (char byte; read(go[0], &byte, 1) == 1;) {
            HRESULT hr = formats.registerServer();
            if (write(done[1], &hr, sizeof hr) != sizeof hr) break;
        }
        _exit(0);
    }
    close(go[0]);
    close(done[1]);
    setenv(qvreg::kRegistryVariable, linkA.c_str(), 1);
    constexpr int kRounds = 60;
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::ofstream(store, std::ios::trunc) << empty;
        HRESULT other = E_FAIL;
        ASSERT_EQ(write(go[1], "r", 1), 1);
        EXPECT_EQ(converter.registerServer(), S_OK);
        ASSERT_EQ(read(done[0], &other, sizeof other), static_cast<ssize_t>(sizeof other));
        EXPECT_EQ(other, S_OK);
        qvreg::CRegistry r;
        ASSERT_EQ(qvreg::Read(r), S_OK);
        lost += !r.HasKey(converterKey) || !r.HasKey(formatsKey);
    }
    close(go[1]);
    close(done[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(lost, 0) << "rounds of " << kRounds << " in which one module's keys were lost";
    EXPECT_TRUE(S_ISLNK(Mode(linkA)));
    EXPECT_TRUE(S_ISLNK(Mode(linkB)));
}

} // namespace
