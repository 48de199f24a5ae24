// The module object: the lock count shared by every object of the module, and the
// replacements every registry script of the module is run with.
#pragma once

#include "module/com_base.h"
#include "module/registrar.h"

class CQvTavlek3Module : public qvcom::CComModuleBase {
public:
    // "APPID" (the application identifier in braces) and "MODULE" (the module's path).
    virtual qvcom::Replacements AddCommonRGSReplacements() const;

    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;
};
