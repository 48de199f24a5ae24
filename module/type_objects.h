// ITypeLib and ITypeInfo over the module's own interface description (module/type_info.h):
// what a type browser or a late-binding host reads of the type library (its attributes,
// every type's attributes, the functions with their parameter names, types and defaults,
// names, help strings) and the dispatch calls GetIDsOfNames and Invoke through a type's
// description.
#pragma once

#include <ole2.h>

#include "module/type_info.h"

namespace qvcom {

// A new library object over `desc`, with one reference.
HRESULT CreateTypeLib(const TypeLibDesc& desc, ITypeLib** lib);
// The type information of interface `iid`, in a new library object over `desc`.
HRESULT CreateTypeInfo(const TypeLibDesc& desc, REFIID iid, ITypeInfo** info);

} // namespace qvcom
