// The DLL's entry routine, its class factory and its exports.
#include <windows.h>

#include <atomic>

#include "contextmenu.h"
#include "menudecisions.h"
#include "module.h"
#include "registration.h"

namespace {

// Set once at process attach; module::instance hands it out to load the menu bitmap resource and
// to find this DLL's file path.
HINSTANCE moduleInstance = nullptr;
std::atomic<long> moduleCount{0}; // live objects, outstanding factory references and locks
// Null until the first menuBitmap call; shared by all threads and freed once, at process detach.
std::atomic<HBITMAP> bitmap{nullptr};

constexpr int menuBitmapId = 211;

// One class factory for the life of the DLL. Handing it out counts as a use of the module, so
// that the DLL stays loaded while someone holds it.
class ClassFactory final : public IClassFactory {
  public:
    // Hands out the single static factory for IUnknown or IClassFactory, and each successful
    // hand-out counts as one module use through AddRef.
    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override
    {
        // References map onto the module count, so DllCanUnloadNow reports the DLL in use while
        // any are held. The object is static and never freed, so the returned counts are fixed
        // values.
        module::lock();
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        module::unlock();
        return 1;
    }
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **object) override
    {
        return CNuvrelContextMenu::create(outer, riid, object);
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            module::lock();
        else
            module::unlock();
        return S_OK;
    }
};

ClassFactory classFactory;

} // namespace

namespace module {

HINSTANCE instance()
{
    return moduleInstance;
}

void lock()
{
    ++moduleCount;
}

void unlock()
{
    --moduleCount;
}

bool inUse()
{
    return moduleCount.load() != 0;
}

// Loads lazily. When two threads race, compare_exchange keeps the first stored handle, and the
// loser deletes its own copy and returns the winner's. If LoadImageW fails, null is returned and
// the slot stays empty, so a later call tries again.
HBITMAP menuBitmap()
{
    if (HBITMAP loaded = bitmap.load())
        return loaded;
    auto fresh = static_cast<HBITMAP>(LoadImageW(moduleInstance, MAKEINTRESOURCEW(menuBitmapId),
                                                 IMAGE_BITMAP, 16, 16, LR_LOADTRANSPARENT));
    HBITMAP expected = nullptr;
    if (fresh && !bitmap.compare_exchange_strong(expected, fresh)) {
        DeleteObject(fresh); // another thread was first
        return expected;
    }
    return fresh;
}

} // namespace module

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        moduleInstance = instance;
        // Only attach and detach matter here, so per-thread notifications are switched off.
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // Swapping in null makes sure the handle is deleted at most once.
        if (HBITMAP loaded = bitmap.exchange(nullptr))
            DeleteObject(loaded);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return module::inUse() ? S_FALSE : S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_NuvrelContextMenu))
        return CLASS_E_CLASSNOTAVAILABLE;
    return classFactory.QueryInterface(riid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return registration::registerServer();
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    return registration::unregisterServer();
}

extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR text)
{
    // The per-user flag is set before either branch, so registering and unregistering both use the
    // current user's classes root.
    if (shellmenu::isPerUserInstallText(text))
        registration::setPerUser();
    if (!install)
        return DllUnregisterServer();
    const HRESULT result = DllRegisterServer();
    // A failed registration is undone by unregistering. The rollback's own result is ignored, and
    // the original failure is returned.
    if (FAILED(result))
        DllUnregisterServer();
    return result;
}
