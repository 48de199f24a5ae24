/*
 * Builds the key trees for the application entry and for one class, in memory only; RunScript
 * later walks them to write or remove keys. The %APPID% and %MODULE% marks stay in the text until
 * then, so the caller's replacements must define them. The same tree serves both directions, so a
 * name changed here also changes what removal looks for.
 */
#include "module/registration.h"

namespace qvcom {

namespace {

ScriptKey KeyWithDefault(const std::u16string& name, const std::u16string& value,
                         KeyRemoval removal = KeyRemoval::Normal) {
    ScriptKey key;
    key.name = name;
    key.removal = removal;
    key.hasDefault = true;
    key.defaultValue = value;
    return key;
}

} // namespace

std::vector<ScriptKey> AppIdScript() {
    ScriptKey app = KeyWithDefault(u"%APPID%", u"QvTavlek3");
    // Maps the module's file name to the application identifier, beside the key named by the
    // identifier itself.
    ScriptKey dll;
    dll.name = u"QvTavlek3.DLL";
    dll.values = {{u"AppID", u"%APPID%"}};
    ScriptKey root;
    root.name = u"AppID";
    root.removal = KeyRemoval::NoRemove;
    root.children = {app, dll};
    return {root};
}

std::vector<ScriptKey> ClassScript(REFCLSID clsid, const std::u16string& versionedProgId,
                                   const std::u16string& progId, const std::u16string& className,
                                   REFGUID libid, bool withAppId) {
    std::u16string id = GuidText(clsid);

    ScriptKey versioned = KeyWithDefault(versionedProgId, className);
    versioned.children = {KeyWithDefault(u"CLSID", id)};
    ScriptKey independent = KeyWithDefault(progId, className);
    independent.children = {KeyWithDefault(u"CLSID", id),
                            KeyWithDefault(u"CurVer", versionedProgId)};

    ScriptKey server = KeyWithDefault(u"InprocServer32", u"%MODULE%");
    server.values = {{u"ThreadingModel", u"Apartment"}};
    ScriptKey programmable;
    programmable.name = u"Programmable";
    programmable.removal = KeyRemoval::ForceRemove;
    // The whole subtree goes on removal, so the children's own removal kinds are not consulted
    // then.
    ScriptKey cls = KeyWithDefault(id, className, KeyRemoval::ForceRemove);
    cls.children = {KeyWithDefault(u"ProgID", versionedProgId),
                    KeyWithDefault(u"VersionIndependentProgID", progId), programmable, server,
                    KeyWithDefault(u"TypeLib", GuidText(libid))};
    if (withAppId) cls.values = {{u"AppID", u"%APPID%"}};
    ScriptKey classes;
    classes.name = u"CLSID";
    // Other classes on the machine share this key, so it must outlive removal.
    classes.removal = KeyRemoval::NoRemove;
    classes.children = {cls};
    return {versioned, independent, classes};
}

} // namespace qvcom
