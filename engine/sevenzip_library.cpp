// Finding and loading the 7-Zip library, once per process.
#include "p7_interfaces.h"
#include "sevenzip.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace nvx {

using namespace p7;

namespace {

void *openLibrary(const std::string &name)
{
#ifdef _WIN32
    wchar_t buffer[1024];
    // The length -1 converts through the terminator, so a name of 1024 or more UTF-16 units does
    // not fit and yields 0.
    const int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, buffer, 1024);
    if (n == 0)
        return nullptr; // does not convert or does not fit
    return LoadLibraryW(buffer);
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

// Guarded by the mutex: once the load has started the candidate list is fixed.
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
            // The list is copied under the lock and the slow loading runs outside it.
            candidates = overriddenCandidates ? *overriddenCandidates : sevenZipCandidates();
        }
        return loadSevenZipFrom(candidates);
    } catch (const std::exception &) {
        // Any exception leaves the library absent rather than escaping the one-time
        // initialisation.
        return {};
    }
}

} // namespace

std::vector<std::string> sevenZipCandidates()
{
    std::vector<std::string> candidates;
    // A non-empty NVX_P7ZIP_LIB is tried before the usual names.
    if (const char *named = std::getenv("NVX_P7ZIP_LIB"); named && *named)
        candidates.emplace_back(named);
#ifdef _WIN32
    candidates.emplace_back("7z.dll");
    candidates.emplace_back("7-zip.dll");
#else
    candidates.emplace_back("7z.so");
    candidates.emplace_back("/usr/lib/p7zip/7z.so");
#endif
    return candidates;
}

bool speaksSevenZipLayout(void *getModuleProp)
{
    // Without the export the layout cannot be asked, so the platform decides.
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
    // Only an interface type of exactly 0 in a VT_UI4 is accepted; anything else passes the
    // library over.
    return hr == S_OK && value.vt == VT_UI4 && value.ulVal == 0;
}

SevenZipLibrary loadSevenZipFrom(const std::vector<std::string> &candidates)
{
    for (const std::string &name : candidates) {
        // Empty names, such as an override holding "", are skipped.
        if (name.empty())
            continue;
        void *handle = openLibrary(name);
        if (!handle)
            continue;
        // A library passed over stays loaded: it may have started threads.
        void *createObject = findSymbol(handle, "CreateObject");
        // A library lacking CreateObject or speaking another layout is passed over and the next
        // candidate is tried.
        if (!createObject || !speaksSevenZipLayout(findSymbol(handle, "GetModuleProp")))
            continue;
        SevenZipLibrary library;
#ifdef _WIN32
        // On Windows the system's string and variant functions are used; elsewhere the library
        // must export all three or it is passed over.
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
    // An override after the first load has started is refused, since the loaded result can no
    // longer change.
    if (loadStarted)
        return false;
    overriddenCandidates = std::move(candidates);
    return true;
}

const SevenZipLibrary &sevenZipLibrary()
{
    // Loaded on the first call only; every later call returns the same result, an absent library
    // included.
    static const SevenZipLibrary library = loadOnce();
    return library;
}

} // namespace nvx
