// The registry stand-in's file store. The file is text: a signature line, then one line per
// key ("K\tpath"), per default value ("D\tvalue") and per named value ("V\tname\tvalue"),
// each value belonging to the key line above it, and a closing "END" line so that a
// truncated file is recognised. Tabs, line breaks and backslashes inside texts are escaped.
#include <qvguard.h>
#include <qvtext.h>
#include <registry.h>

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace qvreg {

namespace {

constexpr char kSignature[] = "QVREG 1";
constexpr char kEnd[] = "END";

std::string Escape(std::u16string_view text) {
    std::string out;
    for (char c : qvtext::ToUtf8(text)) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool Unescape(std::string_view text, std::u16string& out) {
    std::string raw;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            raw += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
        case '\\':
            raw += '\\';
            break;
        case 't':
            raw += '\t';
            break;
        case 'n':
            raw += '\n';
            break;
        case 'r':
            raw += '\r';
            break;
        default:
            return false;
        }
    }
    return qvtext::DecodeUtf8(raw, out);
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// The user's home from the password database, for a process started without HOME.
std::string PasswordHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

// Empty when no home is known: the registry is never put in a folder others share.
std::string ConfigHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config";
    std::string home = PasswordHome();
    return home.empty() ? home : home + "/.config";
}

void MakeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700); // existing folders are fine
}

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The registry names the libraries a host loads, so its folder must be one that nobody but
// this user can change: owned by the user and not writable by group or others.
bool IsPrivateFolder(const std::string& folder) {
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The file the registry path stands for: the path itself, or the target of a link there
// (written through, so that the keys behind the link are kept). Empty when the link leads
// nowhere.
std::string StoreFile(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char target[PATH_MAX];
    return realpath(path.c_str(), target) ? target : std::string();
}

// An existing store (or lock file) must be a regular file of the user's that nobody else can
// write. Asked of the open descriptor, so that what is read is what was checked.
bool IsPrivateFile(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Closes its descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Opens a file of the store's folder without waiting on it (a FIFO or device planted there
// would block an ordinary open forever) and without following a link swapped in after the
// path was resolved; the descriptor is then checked itself.
int OpenPrivate(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    if (fd < 0 || IsPrivateFile(fd)) return fd;
    close(fd);
    errno = EPERM;
    return -1;
}

// A clean key path within the bounds of depth, part length and whole length.
bool KeyFits(std::u16string_view clean) {
    if (clean.empty() || clean.size() > kMaxKeyPathLength) return false;
    std::size_t parts = 0;
    for (std::size_t start = 0, sep = 0; start <= clean.size(); start = sep + 1) {
        sep = std::min(clean.find(u'\\', start), clean.size());
        if (sep - start > kMaxKeyNameLength || ++parts > kMaxKeyDepth) return false;
    }
    return true;
}

} // namespace

std::string RegistryPath() {
    if (const char* path = std::getenv(kRegistryVariable); path && *path) return path;
    std::string config = ConfigHome();
    return config.empty() ? config : config + "/qvtavlek3/registry";
}

std::u16string CRegistry::Fold(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

// Drops empty path parts, so "A\\\B\" names the key "A\B".
std::u16string CRegistry::Clean(std::u16string_view path) {
    std::u16string out;
    for (size_t start = 0; start <= path.size();) {
        size_t sep = path.find(u'\\', start);
        if (sep == std::u16string_view::npos) sep = path.size();
        if (sep > start) {
            if (!out.empty()) out += u'\\';
            out += path.substr(start, sep - start);
        }
        start = sep + 1;
    }
    return out;
}

bool CRegistry::HasKey(std::u16string_view path) const {
    return m_keys.count(Fold(Clean(path))) != 0;
}

// Makes the key and its missing parents, each once: the walk up stops at the first key that
// exists, so a line of the store (whose parents come before it) costs one lookup.
CRegistry::Key* CRegistry::MakeKey(std::u16string_view path) {
    const std::u16string clean = Clean(path);
    if (!KeyFits(clean)) return nullptr;
    const std::u16string folded = Fold(clean);
    std::vector<std::size_t> missing; // lengths of the missing keys' paths, deepest first
    for (std::size_t end = folded.size(); end > 0;) {
        if (m_keys.find(std::u16string_view(folded).substr(0, end)) != m_keys.end()) break;
        missing.push_back(end);
        std::size_t sep = folded.rfind(u'\\', end - 1);
        end = sep == std::u16string::npos ? 0 : sep;
    }
    for (auto end = missing.rbegin(); end != missing.rend(); ++end)
        m_keys[folded.substr(0, *end)].path = clean.substr(0, *end);
    return &m_keys.find(folded)->second;
}

bool CRegistry::CreateKey(std::u16string_view path) {
    return MakeKey(path) != nullptr;
}

void CRegistry::DeleteTree(std::u16string_view path) {
    std::u16string folded = Fold(Clean(path));
    if (folded.empty()) return;
    std::u16string below = folded + u'\\';
    for (auto it = m_keys.lower_bound(folded); it != m_keys.end();) {
        if (it->first != folded && it->first.compare(0, below.size(), below) != 0) break;
        it = m_keys.erase(it);
    }
}

bool CRegistry::SetValue(std::u16string_view path, std::u16string_view name,
                         std::u16string_view value) {
    Key* key = name.size() <= kMaxValueNameLength ? MakeKey(path) : nullptr;
    if (!key) return false;
    if (name.empty()) {
        key->hasDefault = true;
        key->defaultValue = value;
    } else {
        key->values[Fold(name)] = Value{std::u16string(name), std::u16string(value)};
    }
    return true;
}

bool CRegistry::GetValue(std::u16string_view path, std::u16string_view name,
                         std::u16string& value) const {
    auto it = m_keys.find(Fold(Clean(path)));
    if (it == m_keys.end()) return false;
    const Key& key = it->second;
    if (name.empty()) {
        if (!key.hasDefault) return false;
        value = key.defaultValue;
        return true;
    }
    auto v = key.values.find(Fold(name));
    if (v == key.values.end()) return false;
    value = v->second.data;
    return true;
}

void CRegistry::DeleteValue(std::u16string_view path, std::u16string_view name) {
    auto it = m_keys.find(Fold(Clean(path)));
    if (it == m_keys.end()) return;
    if (name.empty()) {
        it->second.hasDefault = false;
        it->second.defaultValue.clear();
    } else {
        it->second.values.erase(Fold(name));
    }
}

std::vector<std::u16string> CRegistry::SubKeys(std::u16string_view path) const {
    std::u16string folded = Fold(Clean(path));
    std::u16string below = folded.empty() ? folded : folded + u'\\';
    std::vector<std::u16string> names;
    for (auto it = m_keys.lower_bound(below); it != m_keys.end(); ++it) {
        if (it->first.compare(0, below.size(), below) != 0) break;
        if (it->first.find(u'\\', below.size()) == std::u16string::npos)
            names.push_back(it->second.path.substr(below.size()));
    }
    return names;
}

bool CRegistry::IsEmpty(std::u16string_view path) const {
    auto it = m_keys.find(Fold(Clean(path)));
    if (it == m_keys.end()) return true;
    return !it->second.hasDefault && it->second.values.empty() && SubKeys(path).empty();
}

bool CRegistry::Parse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kSignature) return false;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (line == kEnd) return !std::getline(in, line); // nothing may follow the end mark
        std::vector<std::string_view> f = SplitTabs(line);
        std::u16string a, b;
        if (f[0] == "K" && f.size() == 2 && Unescape(f[1], a)) {
            current = MakeKey(a); // none for an empty path or one beyond the bounds
            if (!current) return false;
        } else if (f[0] == "D" && f.size() == 2 && current && Unescape(f[1], a)) {
            current->hasDefault = true;
            current->defaultValue = a;
        } else if (f[0] == "V" && f.size() == 3 && current && Unescape(f[1], a) && !a.empty() &&
                   a.size() <= kMaxValueNameLength && Unescape(f[2], b)) {
            current->values[Fold(a)] = Value{a, b};
        } else {
            return false;
        }
    }
    return false; // no end mark: the file was cut short
}

namespace {

// The store's bytes. Its folder, and the folder of the file a link there leads to, are checked
// before anything is opened, so a file planted where the checks refuse is never touched.
// `exists` is false for a store not made yet (an empty registry).
HRESULT ReadStoreText(const std::string& path, std::string& text, bool& exists) {
    exists = false;
    if (path.empty()) return REGDB_E_READREGDB;
    struct stat info {};
    if (stat(Folder(path).c_str(), &info) != 0)
        return errno == ENOENT ? S_OK : REGDB_E_READREGDB; // no folder, so no store yet
    if (!IsPrivateFolder(Folder(path))) return REGDB_E_READREGDB;
    const std::string store = StoreFile(path);
    if (store.empty()) return errno == ENOENT ? S_OK : REGDB_E_READREGDB; // a link to nothing
    if (!IsPrivateFolder(Folder(store))) return REGDB_E_READREGDB;
    Descriptor fd(OpenPrivate(store, O_RDONLY));
    if (fd.Get() < 0) return errno == ENOENT ? S_OK : REGDB_E_READREGDB;
    exists = true;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return REGDB_E_READREGDB;
        if (n == 0) return S_OK;
        text.append(chunk, static_cast<size_t>(n));
    }
}

// Writes a new file beside the store (in the folder of the file a link there leads to) and
// renames it into place, so that a reader sees the old store or the new one, never a part.
HRESULT WriteStoreText(const std::string& path, const std::string& text) {
    if (path.empty()) return REGDB_E_WRITEREGDB;
    MakeParents(path);
    const std::string store = StoreFile(path);
    if (store.empty() || !IsPrivateFolder(Folder(path)) || !IsPrivateFolder(Folder(store)))
        return REGDB_E_WRITEREGDB;
    // A new file of our own (never an existing one or a link) beside the store.
    std::string name = store + ".new.XXXXXX";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return REGDB_E_WRITEREGDB;
    const std::string fresh(pattern.data());
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(fresh.c_str(), store.c_str()) != 0) {
        unlink(fresh.c_str());
        return REGDB_E_WRITEREGDB;
    }
    return S_OK;
}

} // namespace

HRESULT CRegistry::Load(const std::string& path) {
    m_keys.clear();
    HRESULT hr = qvguard::Guarded([&] {
        std::string text;
        bool exists = false;
        HRESULT read = ReadStoreText(path, text, exists);
        if (read != S_OK || !exists) return read;
        return Parse(text) ? S_OK : REGDB_E_READREGDB;
    });
    if (FAILED(hr)) m_keys.clear();
    return hr;
}

HRESULT CRegistry::LoadText(const std::string& text) {
    m_keys.clear();
    HRESULT hr = qvguard::Guarded([&] { return Parse(text) ? S_OK : REGDB_E_READREGDB; });
    if (FAILED(hr)) m_keys.clear();
    return hr;
}

HRESULT CRegistry::Save(const std::string& path) const {
    return qvguard::Guarded([&] {
        std::string text = std::string(kSignature) + "\n";
        for (const auto& [folded, key] : m_keys) {
            text += "K\t" + Escape(key.path) + "\n";
            if (key.hasDefault) text += "D\t" + Escape(key.defaultValue) + "\n";
            for (const auto& [n, v] : key.values)
                text += "V\t" + Escape(v.name) + "\t" + Escape(v.data) + "\n";
        }
        text += std::string(kEnd) + "\n";
        return WriteStoreText(path, text);
    });
}

HRESULT Read(CRegistry& registry) {
    return registry.Load(RegistryPath());
}

HRESULT ReadShared(std::shared_ptr<const CRegistry>& registry) {
    registry.reset();
    return qvguard::Guarded([&] {
        const std::string path = RegistryPath();
        std::string text;
        bool exists = false;
        HRESULT hr = ReadStoreText(path, text, exists);
        if (FAILED(hr)) return hr;
        // The last store read, parsed: activation reads the registry at every object it makes,
        // and parsing the same bytes again would cost more than reading them.
        static std::mutex lock;
        static std::string lastPath, lastText;
        static bool lastExists = false;
        static std::shared_ptr<const CRegistry> last;
        std::lock_guard<std::mutex> hold(lock);
        if (last && lastExists == exists && lastPath == path && lastText == text) {
            registry = last;
            return S_OK;
        }
        auto fresh = std::make_shared<CRegistry>();
        if (exists && FAILED(hr = fresh->LoadText(text))) return hr;
        last = fresh;
        lastPath = path;
        lastText = std::move(text);
        lastExists = exists;
        registry = std::move(fresh);
        return S_OK;
    });
}

HRESULT Update(const std::function<HRESULT(CRegistry&)>& change) {
    return qvguard::Guarded([&] {
        std::string path = RegistryPath();
        if (path.empty()) return REGDB_E_WRITEREGDB;
        MakeParents(path);
        if (!IsPrivateFolder(Folder(path))) return REGDB_E_WRITEREGDB;
        // Writers in other processes wait for one another on a lock file beside the store
        // itself: writers through different links to one store must take the same lock. The
        // store is resolved once, so that the file locked is the file read and replaced.
        const std::string store = StoreFile(path);
        if (store.empty() || !IsPrivateFolder(Folder(store))) return REGDB_E_WRITEREGDB;
        Descriptor lock(OpenPrivate(store + ".lock", O_RDWR | O_CREAT));
        if (lock.Get() < 0) return REGDB_E_WRITEREGDB;
        while (flock(lock.Get(), LOCK_EX) != 0)
            if (errno != EINTR) return REGDB_E_WRITEREGDB;
        CRegistry registry;
        HRESULT hr = registry.Load(store);
        if (SUCCEEDED(hr)) hr = change(registry);
        if (SUCCEEDED(hr)) hr = registry.Save(store);
        return hr; // closing the lock file releases the lock
    });
}
} // namespace qvreg
