// Registry scripts: trees of keys with default and named values that a module writes when it
// registers and takes away when it unregisters. Texts may name replacements such as
// %MODULE% (the module's path) and %APPID%.
//
// On registration a ForceRemove key is deleted with its subtree before it is written again.
// On removal a NoRemove key stays (its children and the values the script gives it are
// removed), a ForceRemove key goes with its subtree, and any other key goes once its own
// values and children are gone and nothing else is left in it.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <registry.h>

#include <string>
#include <utility>
#include <vector>

#include "module/type_info.h"

namespace qvcom {

enum class KeyRemoval { Normal, NoRemove, ForceRemove };

struct ScriptValue {
    std::u16string name;
    std::u16string data;
};

struct ScriptKey {
    std::u16string name;
    KeyRemoval removal = KeyRemoval::Normal;
    bool hasDefault = false;
    std::u16string defaultValue;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> children;
};

using Replacements = std::vector<std::pair<std::u16string, std::u16string>>;

std::u16string Replace(const std::u16string& text, const Replacements& replacements);
void RunScript(qvreg::CRegistry& registry, const std::vector<ScriptKey>& roots,
               const Replacements& replacements, bool registering);

// Writes or removes the keys that describe a type library: TypeLib\{libid}\major.minor with
// its locale entry naming the module, FLAGS and HELPDIR, and Interface\{iid} for each of
// its interfaces.
void RegisterTypeLib(qvreg::CRegistry& registry, const TypeLibDesc& library,
                     const std::u16string& modulePath);
void UnregisterTypeLib(qvreg::CRegistry& registry, const TypeLibDesc& library);

// "{XXXXXXXX-...}"
std::u16string GuidText(REFGUID guid);
// The full path of the loaded module holding `address`; empty when it cannot be found.
std::u16string ModulePath(const void* address);

} // namespace qvcom
