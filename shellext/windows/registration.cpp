/*
 * Writes and removes the extension's registry keys and its type library, either under
 * HKEY_CLASSES_ROOT or, once setPerUser has been called, under the current user's
 * Software\Classes. The key list comes from shellmenu::classKeys, built from the class and library
 * GUID strings and this DLL's path. Registering first deletes every Replace-kind tree, then
 * creates each key and sets its values; unregistering deletes those trees in reverse order. The
 * type library is loaded from the module file and registered or unregistered through the
 * machine-wide or per-user oleaut32 functions. Both public entry points switch the thread to the
 * system locale for their duration.
 */
#include "registration.h"

#include <oleauto.h>

#include <atomic>
#include <string>

#include "NuvrelExtension.h"
#include "menudecisions.h"
#include "module.h"

namespace {

// Read afresh by every ClassesRoot and every type-library call, so setPerUser must come before
// registering or unregistering.
std::atomic<bool> perUser{false};

std::wstring guidText(REFGUID guid)
{
    wchar_t text[40];
    // A braced GUID string takes 38 characters plus the terminator, so 40 is enough. On failure an
    // empty string is returned.
    return StringFromGUID2(guid, text, 40) ? std::wstring(text) : std::wstring();
}

// If GetModuleFileNameW fills the whole buffer, the path may be cut off, so the buffer is doubled
// (260, then 520, and so on) and the call repeated. A zero length yields an empty path.
std::wstring modulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module::instance(), path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The classes root the keys go below: HKEY_CLASSES_ROOT, or its per-user part.
class ClassesRoot {
  public:
    // The predefined root is used as it is and never closed. The per-user key is created or
    // opened, and closed on destruction only when that succeeded. Callers check error() before
    // using key().
    ClassesRoot()
    {
        if (!perUser) {
            key_ = HKEY_CLASSES_ROOT;
            return;
        }
        error_ = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        owned_ = error_ == ERROR_SUCCESS;
    }
    ~ClassesRoot()
    {
        if (owned_)
            RegCloseKey(key_);
    }
    ClassesRoot(const ClassesRoot &) = delete;
    ClassesRoot &operator=(const ClassesRoot &) = delete;

    HKEY key() const { return key_; }
    LSTATUS error() const { return error_; }

  private:
    HKEY key_ = nullptr;
    LSTATUS error_ = ERROR_SUCCESS;
    bool owned_ = false;
};

// Registry scripts are read independently of the user's locale.
class SystemLocale {
  public:
    SystemLocale() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocale() { SetThreadLocale(saved_); }

  private:
    LCID saved_;
};

LSTATUS setString(HKEY key, const wchar_t *name, const std::wstring &value)
{
    // The byte count includes the terminating null: "abc" gives (3 + 1) × 2 = 8 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LSTATUS deleteTree(HKEY root, const std::wstring &path)
{
    const LSTATUS status = RegDeleteTreeW(root, path.c_str());
    // A tree that does not exist counts as deleted, so a first registration or a repeated
    // unregistration still succeeds.
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

std::vector<shellmenu::RegistryKey> keysOfClass()
{
    return shellmenu::classKeys(guidText(CLSID_NuvrelContextMenu),
                                guidText(LIBID_NuvrelExtensionLib), modulePath());
}

HRESULT registerClass()
{
    const ClassesRoot root;
    if (root.error() != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(root.error());
    const auto keys = keysOfClass();
    // All Replace trees are cleared before any key is written, so values left from an earlier
    // registration do not survive. The first failed deletion aborts with its error.
    for (const auto &key : keys)
        if (key.kind == shellmenu::KeyKind::Replace)
            if (const LSTATUS status = deleteTree(root.key(), key.path); status != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(status);
    for (const auto &key : keys) {
        HKEY handle = nullptr;
        // Each key gets its default value first, then its named value. The handle is closed before
        // any error return, and the first failure stops the loop, leaving the keys already written
        // in place.
        LSTATUS status = RegCreateKeyExW(root.key(), key.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                         nullptr, &handle, nullptr);
        if (status == ERROR_SUCCESS && key.defaultValue)
            status = setString(handle, nullptr, *key.defaultValue);
        if (status == ERROR_SUCCESS && !key.valueName.empty())
            status = setString(handle, key.valueName.c_str(), key.value);
        if (handle)
            RegCloseKey(handle);
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(status);
    }
    return S_OK;
}

HRESULT unregisterClass()
{
    const ClassesRoot root;
    if (root.error() != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(root.error());
    const auto keys = keysOfClass();
    HRESULT result = S_OK;
    // Deletes in reverse list order and carries on past failures, keeping only the first error.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        if (key->kind == shellmenu::KeyKind::Replace)
            if (const LSTATUS status = deleteTree(root.key(), key->path);
                status != ERROR_SUCCESS && SUCCEEDED(result))
                result = HRESULT_FROM_WIN32(status);
    return result;
}

// The per-user type-library functions exist from Windows Vista on; they are looked up at run
// time so that the DLL loads on any system.
template <typename Function> Function oleautFunction(const char *name)
{
    HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
    if (!oleaut)
        oleaut = LoadLibraryW(L"oleaut32.dll");
    // Null when either the DLL or the function is missing; callers turn a null function into
    // E_NOTIMPL.
    return oleaut
               ? reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(oleaut, name)))
               : nullptr;
}

HRESULT registerTypeLibrary()
{
    const std::wstring path = modulePath();
    ITypeLib *library = nullptr;
    // REGKIND_NONE loads the library without registering it, so the branch below can choose
    // machine-wide or per-user scope.
    HRESULT result = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(result))
        return result;
    if (perUser) {
        using Register = HRESULT(WINAPI *)(ITypeLib *, OLECHAR *, OLECHAR *);
        const auto registerForUser = oleautFunction<Register>("RegisterTypeLibForUser");
        result = registerForUser
                     ? registerForUser(library, const_cast<OLECHAR *>(path.c_str()), nullptr)
                     : E_NOTIMPL;
    } else {
        result = RegisterTypeLib(library, const_cast<OLECHAR *>(path.c_str()), nullptr);
    }
    library->Release();
    return result;
}

bool typeLibraryRegistered()
{
    const ClassesRoot root;
    // Looks for TypeLib\{library GUID} under the same root that the current mode writes to.
    const std::wstring path = L"TypeLib\\" + guidText(LIBID_NuvrelExtensionLib);
    HKEY key = nullptr;
    if (root.error() != ERROR_SUCCESS ||
        RegOpenKeyExW(root.key(), path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

HRESULT unregisterTypeLibrary()
{
    // Like the class keys, a type library that is not registered is already unregistered.
    if (!typeLibraryRegistered())
        return S_OK;
    ITypeLib *library = nullptr;
    HRESULT result = LoadTypeLibEx(modulePath().c_str(), REGKIND_NONE, &library);
    if (FAILED(result))
        return result;
    TLIBATTR *attributes = nullptr;
    // The attributes identify the registration to remove: GUID, major and minor version, locale
    // and platform. They are released before the library.
    result = library->GetLibAttr(&attributes);
    if (SUCCEEDED(result)) {
        if (perUser) {
            using Unregister = HRESULT(WINAPI *)(REFGUID, WORD, WORD, LCID, SYSKIND);
            const auto unregisterForUser = oleautFunction<Unregister>("UnRegisterTypeLibForUser");
            result = unregisterForUser
                         ? unregisterForUser(attributes->guid, attributes->wMajorVerNum,
                                             attributes->wMinorVerNum, attributes->lcid,
                                             attributes->syskind)
                         : E_NOTIMPL;
        } else {
            result =
                UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum,
                                  attributes->wMinorVerNum, attributes->lcid, attributes->syskind);
        }
        library->ReleaseTLibAttr(attributes);
    }
    library->Release();
    return result;
}

} // namespace

namespace registration {

void setPerUser()
{
    perUser = true;
}

HRESULT registerServer()
{
    // Restores the caller's thread locale when registerServer returns.
    const SystemLocale locale;
    // The module itself registers nothing of its own; the class and its type library follow.
    HRESULT result = registerClass();
    if (SUCCEEDED(result))
        result = registerTypeLibrary();
    return result;
}

HRESULT unregisterServer()
{
    const SystemLocale locale;
    HRESULT result = unregisterClass();
    const HRESULT typeLibrary = unregisterTypeLibrary();
    // Both steps always run. A failure from the class keys takes precedence over the type-library
    // result.
    return FAILED(result) ? result : typeLibrary;
}

} // namespace registration
