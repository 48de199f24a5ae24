// What the example host needs of COM: loading the converter without registration, the
// converter's error texts, option values, format objects, and registering the modules.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "QvTavlek3.h"

#include <string>

std::string Narrow(BSTR text);
BSTR Widen(const std::string& text);

// An AudioInfo counter, VT_I8 or VT_I4.
long long Counter(const VARIANT& v);

// The converter's message for a failed call, or the code when it set none.
std::string ErrorText(HRESULT hr);
// Prints "tavlek3: WHAT: TEXT" and returns the exit status 1.
int Fail(const std::string& what, HRESULT hr);
int Complain(const std::string& message); // prints "tavlek3: MESSAGE", returns 1
int Misuse(const std::string& message);   // prints "tavlek3: MESSAGE", returns 2 (usage)

// libQvTavlek3.so beside the executable, or the one --module names.
std::string ConverterModulePath(const std::string& modulePath);
// libQvTavlek3Formats.so beside the converter module.
std::string FormatsModulePath(const std::string& modulePath);
ITavlek3* CreateConverter(const std::string& modulePath);

// Calls the module's DllRegisterServer or DllUnregisterServer; false with a message.
bool RegisterModule(const std::string& path, bool registering, std::string& error);
// Makes sure the format component's classes can be created: on a machine where it is not
// registered yet, it registers it for this user. False with a message saying what to do.
bool EnsureFormatComponent(const std::string& modulePath);

// "true"/"false" as VT_BOOL, whole numbers as VT_I4, HIGH:LOW as VT_I8, other text as VT_BSTR.
VARIANT OptionValue(const std::string& text);
HRESULT SetOption(ITavlek3* converter, const std::string& name, const std::string& value);
// A format object of the format component filled from "PROP=VALUE,PROP=VALUE"; null after
// printing why not.
IDispatch* MakeFormatObject(REFCLSID clsid, const std::string& spec, const std::string& module);
