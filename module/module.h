// The module object: the lock count shared by every object of the module, and the table
// of classes the module hands out.
#pragma once

#include "module/com_base.h"

class CQvTavlek3Module : public qvcom::CComModuleBase {};
