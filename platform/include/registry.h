// The registry stand-in: a file of keys under HKEY_CLASSES_ROOT, each with a default and
// named string values. Activation reads it; modules write their classes into it when they
// register. The file lives at $QVTAVLEK3_REGISTRY, else at
// $XDG_CONFIG_HOME/qvtavlek3/registry (or ~/.config/qvtavlek3/registry, the home taken from
// the password database when HOME is not set; with no home at all the registry is refused).
//
// The registry decides which libraries a host loads, so its folder must be the user's own and
// writable by nobody else (it is made with mode 0700), and so must the file, a regular file;
// anything else (a FIFO or device planted there included) is refused with REGDB_E_READREGDB
// or REGDB_E_WRITEREGDB, without waiting on it. A link at the registry path is written
// through: its target is replaced, the link stays, and writers through different links to
// one store wait for one another.
//
// Key paths are separated by '\'; key and value names compare without regard to ASCII case,
// as the Windows registry does. A key is at most kMaxKeyDepth levels deep, each name at most
// kMaxKeyNameLength characters and the whole path at most kMaxKeyPathLength; a value name is
// at most kMaxValueNameLength. A file that cannot be read back, or that holds a key or value
// beyond these bounds, is reported as damaged (REGDB_E_READREGDB) and is never replaced by an
// empty one.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvreg {

constexpr char kRegistryVariable[] = "QVTAVLEK3_REGISTRY";

// Every key is stored with its whole path, parents included, so a deep key costs the square of
// its depth: these bounds keep one line of the store from growing into megabytes.
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxKeyNameLength = 255;  // UTF-16 units of one path part
constexpr std::size_t kMaxKeyPathLength = 2048; // of the whole path, separators included
constexpr std::size_t kMaxValueNameLength = 16383;

// The registry file's path as the environment gives it; empty when no home is known.
std::string RegistryPath();

class CRegistry {
public:
    // Reads the file; a missing file is an empty registry. REGDB_E_READREGDB when the file
    // exists but cannot be read or is damaged.
    HRESULT Load(const std::string& path);
    // Reads the keys from the store's bytes; REGDB_E_READREGDB when they are damaged.
    HRESULT LoadText(const std::string& text);
    // Writes a new file beside the old one and renames it into place.
    HRESULT Save(const std::string& path) const;

    bool HasKey(std::u16string_view path) const;
    // With every missing parent; false (and nothing made) for a path beyond the bounds.
    bool CreateKey(std::u16string_view path);
    void DeleteTree(std::u16string_view path); // the key and all below it
    // An empty name sets the default value; false for a key or name beyond the bounds.
    bool SetValue(std::u16string_view path, std::u16string_view name, std::u16string_view value);
    bool GetValue(std::u16string_view path, std::u16string_view name, std::u16string& value) const;
    void DeleteValue(std::u16string_view path, std::u16string_view name);
    // Names of the keys directly below `path`.
    std::vector<std::u16string> SubKeys(std::u16string_view path) const;
    // True when `path` has no values and no subkeys (a missing key counts as empty).
    bool IsEmpty(std::u16string_view path) const;

private:
    struct Value {
        std::u16string name;
        std::u16string data;
    };
    struct Key {
        std::u16string path; // as first written
        bool hasDefault = false;
        std::u16string defaultValue;
        std::map<std::u16string, Value> values; // by folded name
    };
    static std::u16string Fold(std::u16string_view text);
    static std::u16string Clean(std::u16string_view path);
    Key* MakeKey(std::u16string_view path);
    bool Parse(const std::string& text);

    std::map<std::u16string, Key, std::less<>> m_keys; // by folded path
};

// Reads the registry at RegistryPath() once.
HRESULT Read(CRegistry& registry);
// The registry at RegistryPath() as it reads now, shared read-only: it is parsed again only
// when the store's bytes have changed since the last call.
HRESULT ReadShared(std::shared_ptr<const CRegistry>& registry);
// Changes the registry under an exclusive lock: loads it, applies `change`, and saves it
// when the change succeeded. A damaged file is left as it is.
HRESULT Update(const std::function<HRESULT(CRegistry&)>& change);

} // namespace qvreg
