// Finding and loading the 7-Zip library, once per process.
#include "sevenzip/p7_interfaces.h"
#include "sevenzip/sevenzip.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <filesystem>
#endif

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace nvx {

using namespace p7;

namespace {

void *openLibrary(const std::string &name)
{
#ifdef _WIN32
    // Never a bare name: the search would include the working folder, where
    // anyone who can leave a file next to an archive could plant a library.
    if (!isFullWindowsPath(name))
        return nullptr;
    wchar_t buffer[1024];
    const int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, buffer, 1024);
    if (n == 0)
        return nullptr; // does not convert or does not fit
    // The library's own dependencies are looked for in its folder first.
    return LoadLibraryExW(buffer, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#else
    // RTLD_LOCAL: the library exports its internal symbols, which must not
    // resolve anything outside it.
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void *findSymbol(void *handle, const char *name)
{
#ifdef _WIN32
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

std::mutex candidatesMutex;
std::optional<std::vector<std::string>> overriddenCandidates;
bool loadStarted = false;

SevenZipLibrary loadOnce()
{
    try {
        std::vector<std::string> candidates;
        {
            const std::lock_guard<std::mutex> lock(candidatesMutex);
            loadStarted = true;
            candidates = overriddenCandidates ? *overriddenCandidates : sevenZipCandidates();
        }
        return loadSevenZipFrom(candidates);
    } catch (const std::exception &) {
        return {};
    }
}

#ifdef _WIN32
std::string utf8OfWide(const std::wstring &wide)
{
    const std::u8string text = std::filesystem::path(wide).u8string();
    return std::string(text.begin(), text.end());
}

// The folder of the running program, with a trailing separator; empty when unknown.
std::wstring programFolder()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size())
        return {};
    std::wstring path(buffer.data(), n);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}
#endif

} // namespace

bool isFullWindowsPath(std::string_view path)
{
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && separator(path[2]);
    const bool network =
        path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
    return drive || network;
}

std::vector<std::string> sevenZipCandidates()
{
    std::vector<std::string> candidates;
#ifdef _WIN32
    // Only the copy shipped beside the program, by its full path: a library found anywhere else
    // (the system folder, another installation, a folder named in the environment) is not ours
    // to load.
    if (const std::wstring folder = programFolder(); !folder.empty())
        candidates.push_back(utf8OfWide(folder + L"7z.dll"));
#else
    if (const char *named = std::getenv("NVX_P7ZIP_LIB"); named && *named)
        candidates.emplace_back(named);
    candidates.emplace_back("7z.so");
    candidates.emplace_back("/usr/lib/p7zip/7z.so");
#endif
    return candidates;
}

bool speaksSevenZipLayout(void *getModuleProp)
{
    if (!getModuleProp) {
#ifdef _WIN32
        return true; // Windows builds never put a destructor into IUnknown
#else
        return false; // builds before the export had a virtual destructor there
#endif
    }
    PROPVARIANT value{};
    value.vt = VT_EMPTY;
    const HRESULT hr =
        reinterpret_cast<GetModulePropFn>(getModuleProp)(kModuleInterfaceType, &value);
    return hr == S_OK && value.vt == VT_UI4 && value.ulVal == 0;
}

SevenZipLibrary loadSevenZipFrom(const std::vector<std::string> &candidates)
{
    for (const std::string &name : candidates) {
        if (name.empty())
            continue;
        void *handle = openLibrary(name);
        if (!handle)
            continue;
        // A library passed over stays loaded: it may have started threads.
        void *createObject = findSymbol(handle, "CreateObject");
        if (!createObject || !speaksSevenZipLayout(findSymbol(handle, "GetModuleProp")))
            continue;
        SevenZipLibrary library;
#ifdef _WIN32
        library.sysAllocString = reinterpret_cast<void *>(&::SysAllocString);
        library.sysFreeString = reinterpret_cast<void *>(&::SysFreeString);
        library.variantClear = reinterpret_cast<void *>(&::PropVariantClear);
#else
        library.sysAllocString = findSymbol(handle, "SysAllocString");
        library.sysFreeString = findSymbol(handle, "SysFreeString");
        library.variantClear = findSymbol(handle, "VariantClear");
        if (!library.sysAllocString || !library.sysFreeString || !library.variantClear)
            continue;
#endif
        library.handle = handle;
        library.createObject = createObject;
        return library;
    }
    return {};
}

bool overrideSevenZipCandidates(std::vector<std::string> candidates)
{
    const std::lock_guard<std::mutex> lock(candidatesMutex);
    if (loadStarted)
        return false;
    overriddenCandidates = std::move(candidates);
    return true;
}

const SevenZipLibrary &sevenZipLibrary()
{
    static const SevenZipLibrary library = loadOnce();
    return library;
}

} // namespace nvx
