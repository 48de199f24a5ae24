// The module's registry scripts: the application entry under AppID, and one script per
// creatable class with its ProgIDs and its CLSID key.
#pragma once

#include "module/registrar.h"

namespace qvcom {

std::vector<ScriptKey> AppIdScript();
// The script of one class: versioned and version-independent ProgIDs and the CLSID key with
// InprocServer32 = %MODULE% (apartment threading), the TypeLib and, when `withAppId`, the
// AppID value.
std::vector<ScriptKey> ClassScript(REFCLSID clsid, const std::u16string& versionedProgId,
                                   const std::u16string& progId, const std::u16string& className,
                                   REFGUID libid, bool withAppId);

} // namespace qvcom
