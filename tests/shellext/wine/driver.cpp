// Exercises NuvrelExtension.dll the way the file manager does: through its exports, through COM
// with a data object holding a file-drop list, its menu, and its commands, which start a
// registered stand-in program that records its command line.
//
//   menudriver FOLDER   (FOLDER holds NuvrelExtension.dll, standin.exe and standin-machine.exe)
//
// Prints one line per failed check and exits with the number of failures.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "NuvrelExtension.h"

namespace {

// Count of failed checks so far, printed at the end and returned by wmain as the exit code.
int failures = 0;

// Reports a failed condition with the source position and text handed in by CHECK, and counts it;
// a passing check prints nothing.
void check(bool ok, int line, const char *what)
{
    if (!ok) {
        std::printf("FAIL line %d: %s\n", line, what);
        ++failures;
    }
}

// Compares two narrow strings and, on a mismatch, prints both in brackets so leading or trailing
// spaces in a command line stay visible.
void checkEqual(const std::string &actual, const std::string &expected, int line)
{
    if (actual != expected) {
        std::printf("FAIL line %d:\n  got      [%s]\n  expected [%s]\n", line, actual.c_str(),
                    expected.c_str());
        ++failures;
    }
}

// HRESULTs are printed as eight hex digits because the expected values, such as E_INVALIDARG or
// CLASS_E_NOAGGREGATION, are compared by exact value, not just by SUCCEEDED or FAILED.
void checkResult(HRESULT actual, HRESULT expected, int line)
{
    if (actual != expected) {
        std::printf("FAIL line %d: result 0x%08lx, expected 0x%08lx\n", line,
                    static_cast<unsigned long>(actual), static_cast<unsigned long>(expected));
        ++failures;
    }
}

// The stringized condition becomes the failure message, so a failure reads like the code that made
// it.
#define CHECK(cond) check((cond), __LINE__, #cond)
#define CHECK_EQ(actual, expected) checkEqual((actual), (expected), __LINE__)
#define CHECK_HR(actual, expected) checkResult((actual), (expected), __LINE__)

// Converts to UTF-8 so menu texts and paths can be compared with the narrow literals below. Four
// bytes per wide character plus one is enough room for any UTF-8 result, and the length passed
// back counts the terminator, so one is subtracted.
std::string narrow(const std::wstring &text)
{
    std::string out(text.size() * 4 + 1, '\0');
    out.resize(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(),
                                   static_cast<int>(out.size()), nullptr, nullptr) -
               1);
    return out;
}

// A data object that offers a file-drop list of wide paths, or nothing at all.
class DropData final : public IDataObject {
  public:
    // offersDrop false makes QueryGetData and GetData refuse every format, which lets a test hand
    // the handler a data object with no file-drop list at all.
    DropData(std::vector<std::wstring> paths, bool offersDrop)
        : paths_(std::move(paths)), offersDrop_(offersDrop)
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
            *object = static_cast<IDataObject *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override { return --references_; } // lives on the stack

    // Builds a CF_HDROP block: a DROPFILES header followed at offset pFiles by the paths, each
    // ended by a null, plus one final null. For {"a", "b"} the list is a\0b\0\0, five wide
    // characters after the header.
    STDMETHODIMP GetData(FORMATETC *format, STGMEDIUM *medium) override
    {
        if (QueryGetData(format) != S_OK)
            return DV_E_FORMATETC;
        std::wstring list;
        for (const auto &path : paths_)
            list += path + L'\0';
        // The extra null ends the list; with no paths the list is that single null, an empty drop.
        list += L'\0';
        const SIZE_T bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
        // GHND gives movable, zeroed memory, so the header's point and fNC fields stay zero
        // without being set.
        HGLOBAL memory = GlobalAlloc(GHND, bytes);
        auto *drop = static_cast<DROPFILES *>(GlobalLock(memory));
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = TRUE;
        memcpy(drop + 1, list.data(), list.size() * sizeof(wchar_t));
        GlobalUnlock(memory);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = memory;
        // With no release object, the receiver owns the HGLOBAL and frees it through
        // ReleaseStgMedium.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetDataHere(FORMATETC *, STGMEDIUM *) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC *format) override
    {
        // Only CF_HDROP in an HGLOBAL is offered; a request that also allows other media still
        // matches because tymed is tested as a bit mask.
        return offersDrop_ && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL)
                   ? S_OK
                   : DV_E_FORMATETC;
    }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC *, FORMATETC *) override { return E_NOTIMPL; }
    STDMETHODIMP SetData(FORMATETC *, STGMEDIUM *, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC **) override { return E_NOTIMPL; }
    STDMETHODIMP DAdvise(FORMATETC *, DWORD, IAdviseSink *, DWORD *) override
    {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA **) override { return OLE_E_ADVISENOTSUPPORTED; }

  private:
    std::vector<std::wstring> paths_;
    bool offersDrop_;
    ULONG references_ = 1;
};

// An outer object for the aggregation check: counts its references.
class Outer final : public IUnknown {
  public:
    // Only IUnknown is answered by the outer object itself; every other interface is forwarded to
    // the aggregated object's own unknown, as an outer object of an aggregate must.
    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, object) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    // The inner object's non-delegating IUnknown, filled in by CreateInstance during the
    // aggregation check.
    IUnknown *inner = nullptr;
    ULONG references = 1;
};

// Set once from the command line in wmain before any check runs.
std::wstring folder; // where the DLL and the stand-ins are

std::wstring dllPath()
{
    return folder + L"\\NuvrelExtension.dll";
}

// Checks the DLL's resources and version block without registering it.
void checkResources()
{
    // Mapped as a data file so resources can be read without running the DLL's code.
    HMODULE data = LoadLibraryExW(dllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    CHECK(data != nullptr);
    if (!data)
        return;
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    const WORD chinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
    CHECK(FindResourceExW(data, L"TYPELIB", MAKEINTRESOURCEW(1), english));
    // String resources are stored in blocks of sixteen, with block number id / 16 + 1; string 100
    // lives in block 7.
    CHECK(FindResourceExW(data, RT_STRING, MAKEINTRESOURCEW(100 / 16 + 1), english));
    CHECK(FindResourceExW(data, RT_VERSION, MAKEINTRESOURCEW(1), english));
    CHECK(FindResourceExW(data, RT_BITMAP, MAKEINTRESOURCEW(211), chinese));
    // Resource id 2 is the manifest a DLL uses for its own isolation context; its execution level
    // must be asInvoker without UI access.
    if (HRSRC manifest = FindResourceExW(data, RT_MANIFEST, MAKEINTRESOURCEW(2), english)) {
        const std::string text(
            static_cast<const char *>(LockResource(LoadResource(data, manifest))),
            SizeofResource(data, manifest));
        CHECK(text.find("level=\"asInvoker\"") != std::string::npos);
        CHECK(text.find("uiAccess=\"false\"") != std::string::npos);
    } else {
        CHECK(!"manifest 2");
    }
    wchar_t name[64] = {};
    LoadStringW(data, 100, name, 64);
    CHECK_EQ(narrow(name), "NuvrelExtension");
    FreeLibrary(data);

    // Loaded normally this time, because LoadImageW is asked to scale bitmap 211 to 16 by 16 and
    // the result is checked for that size.
    HMODULE dll = LoadLibraryW(dllPath().c_str());
    auto bitmap = static_cast<HBITMAP>(
        LoadImageW(dll, MAKEINTRESOURCEW(211), IMAGE_BITMAP, 16, 16, LR_LOADTRANSPARENT));
    BITMAP info{};
    CHECK(bitmap && GetObjectW(bitmap, sizeof info, &info) == sizeof info);
    CHECK(info.bmWidth == 16 && info.bmHeight == 16);
    DeleteObject(bitmap);
    FreeLibrary(dll);

    // VerQueryValueW with the root path "\\" yields the fixed file info. MAKELONG takes the low
    // word first, so MAKELONG(1, 1) is 1.1 in the major and minor fields and MAKELONG(0, 8) puts 8
    // in the high word of the least significant half.
    DWORD ignored = 0;
    std::vector<char> version(GetFileVersionInfoSizeW(dllPath().c_str(), &ignored));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT size = 0;
    CHECK(!version.empty() &&
          GetFileVersionInfoW(dllPath().c_str(), 0, static_cast<DWORD>(version.size()),
                              version.data()) &&
          VerQueryValueW(version.data(), L"\\", reinterpret_cast<void **>(&fixed), &size));
    if (fixed) {
        CHECK(fixed->dwFileVersionMS == MAKELONG(1, 1) && fixed->dwFileVersionLS == 0);
        CHECK(fixed->dwProductVersionMS == MAKELONG(1, 1) &&
              fixed->dwProductVersionLS == MAKELONG(0, 8));
    }
}

// Drives the DLL through its exports and class factory directly, without CoCreateInstance, so the
// server's object and lock counting can be watched through DllCanUnloadNow.
void checkExports()
{
    HMODULE dll = LoadLibraryW(dllPath().c_str());
    CHECK(dll != nullptr);
    if (!dll)
        return;
    using GetClassObject = HRESULT(WINAPI *)(REFCLSID, REFIID, void **);
    using CanUnloadNow = HRESULT(WINAPI *)();
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void *>(GetProcAddress(dll, "DllGetClassObject")));
    const auto canUnloadNow = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void *>(GetProcAddress(dll, "DllCanUnloadNow")));
    for (const char *name : {"DllInstall", "DllRegisterServer", "DllUnregisterServer"})
        check(GetProcAddress(dll, name) != nullptr, __LINE__, name);
    CHECK(getClassObject && canUnloadNow);
    if (!getClassObject || !canUnloadNow)
        return;

    // An interface id passed as a class id must be refused, and the refusal must leave nothing
    // alive, so unloading is still allowed right after.
    IClassFactory *factory = nullptr;
    CHECK_HR(
        getClassObject(IID_IContextMenu, IID_IClassFactory, reinterpret_cast<void **>(&factory)),
        CLASS_E_CLASSNOTAVAILABLE);
    CHECK_HR(canUnloadNow(), S_OK);
    CHECK_HR(getClassObject(CLSID_NuvrelContextMenu, IID_IClassFactory,
                            reinterpret_cast<void **>(&factory)),
             S_OK);
    if (!factory)
        return;
    // A live class factory alone must keep the DLL loaded.
    CHECK_HR(canUnloadNow(), S_FALSE);

    Outer outer;
    IUnknown *object = nullptr;
    // With an outer object only IUnknown may be requested, so asking for IContextMenu must fail
    // with CLASS_E_NOAGGREGATION.
    CHECK_HR(factory->CreateInstance(&outer, IID_IContextMenu, reinterpret_cast<void **>(&object)),
             CLASS_E_NOAGGREGATION);
    CHECK_HR(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&outer.inner)),
             S_OK);
    if (outer.inner) {
        IContextMenu *menu = nullptr;
        CHECK_HR(outer.inner->QueryInterface(IID_IContextMenu, reinterpret_cast<void **>(&menu)),
                 S_OK);
        if (menu) {
            IUnknown *controlling = nullptr;
            menu->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&controlling));
            CHECK(controlling == &outer); // an aggregated object answers for its outer object
            // The IUnknown request through the menu went to the outer object and added a reference
            // there, which shows the delegation really happened.
            CHECK(outer.references > 1);
            menu->Release();
            if (controlling)
                controlling->Release();
        }
        outer.inner->Release();
        outer.inner = nullptr;
    }

    // A second, non-aggregated object; its IShellExtInit must also answer for the DLL's own
    // interface.
    IShellExtInit *init = nullptr;
    CHECK_HR(factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void **>(&init)),
             S_OK);
    INuvrelContextMenu *own = nullptr;
    CHECK_HR(init->QueryInterface(IID_INuvrelContextMenu, reinterpret_cast<void **>(&own)), S_OK);
    if (own)
        own->Release();
    // The lock is taken before the factory is released so that, in the counts that follow, first
    // an object and a lock, then only the lock, keep the DLL from unloading.
    CHECK_HR(factory->LockServer(TRUE), S_OK);
    factory->Release();
    CHECK_HR(canUnloadNow(), S_FALSE); // an object and a lock are alive
    init->Release();
    CHECK_HR(canUnloadNow(), S_FALSE); // the lock
    factory->LockServer(FALSE);
    CHECK_HR(canUnloadNow(), S_OK);
    FreeLibrary(dll);
}

// One menu entry as itemsOf read it; id is zero for an entry that opens a submenu.
struct MenuItem {
    std::string text;
    UINT id;
    bool submenu, bitmap;
};

// Reads each item by position, so the order matches what the user sees; an item without a string
// yields an empty text because the buffer starts zeroed.
std::vector<MenuItem> itemsOf(HMENU menu)
{
    std::vector<MenuItem> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_ID | MIIM_SUBMENU | MIIM_BITMAP;
        info.dwTypeData = text;
        info.cch = 128;
        GetMenuItemInfoW(menu, i, TRUE, &info);
        items.push_back({narrow(text), info.hSubMenu ? 0 : info.wID, info.hSubMenu != nullptr,
                         info.hbmpItem != nullptr});
    }
    return items;
}

// Flattens items to "text#id+sub+bmp|" so the whole menu shape is compared as one string.
std::string describe(const std::vector<MenuItem> &items)
{
    std::string out;
    for (const auto &item : items)
        out += item.text + "#" + std::to_string(item.id) + (item.submenu ? "+sub" : "") +
               (item.bitmap ? "+bmp" : "") + "|";
    return out;
}

// Creates the handler through COM, so the class must be registered, and initializes it with a
// file-drop list of the given paths. The data object is destroyed when this returns, so the
// handler must take what it needs during Initialize.
IContextMenu *createHandler(const std::vector<std::wstring> &paths)
{
    IShellExtInit *init = nullptr;
    HRESULT result = CoCreateInstance(CLSID_NuvrelContextMenu, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellExtInit, reinterpret_cast<void **>(&init));
    CHECK_HR(result, S_OK);
    if (!init)
        return nullptr;
    DropData data(paths, true);
    CHECK_HR(init->Initialize(nullptr, &data, nullptr), S_OK);
    IContextMenu *menu = nullptr;
    init->QueryInterface(IID_IContextMenu, reinterpret_cast<void **>(&menu));
    init->Release();
    return menu;
}

// Builds the menu at position 0 with ids 100 to 200 and returns HRESULT_CODE of the result, the
// count of ids used. ~0u on a failed creation never equals an expected count.
unsigned itemsFor(const std::vector<std::wstring> &paths, UINT flags, std::string *shape = nullptr)
{
    IContextMenu *handler = createHandler(paths);
    if (!handler)
        return ~0u;
    HMENU menu = CreatePopupMenu();
    const HRESULT result = handler->QueryContextMenu(menu, 0, 100, 200, flags);
    CHECK(SUCCEEDED(result));
    if (shape) {
        *shape = describe(itemsOf(menu));
        // The second item is the pack submenu; its items are appended in brackets to the shape.
        if (HMENU packAs = GetSubMenu(menu, 1))
            shape->append("[").append(describe(itemsOf(packAs))).append("]");
    }
    DestroyMenu(menu);
    handler->Release();
    return HRESULT_CODE(result);
}

void checkMenus()
{
    const std::wstring zip = L"C:\\Data\\a.zip", sevenZip = L"C:\\Data\\b.7z";
    // With a non-archive among the files only the first eight ids, 100 to 107, are used; with all
    // archives, eleven, 100 to 110.
    CHECK(itemsFor({zip, L"C:\\Data\\notes.txt"}, CMF_NORMAL) == 8);
    CHECK(itemsFor({zip, sevenZip}, CMF_DEFAULTONLY) == 0);
    CHECK(itemsFor({L"C:\\Data\\backup.zip", L"C:\\Data\\DATA.RAR"}, CMF_NORMAL) == 11);
    std::string shape;
    CHECK(itemsFor({zip, sevenZip}, CMF_NORMAL, &shape) == 11);
    CHECK_EQ(shape, "Nuvrel(*.nvx)(&P)#100+bmp|打包为#0+sub+bmp|解压到此处#108+bmp|"
                    "解压到独立文件夹#109+bmp|解压到...#110+bmp|"
                    "[zip#101|zip（加密）#102|7z#103|tar#104|tar.gz#105|tar.bz2#106|tar.xz#107|]");
    CHECK(itemsFor({zip, L"C:\\Data\\notes.txt"}, CMF_NORMAL, &shape) == 8);
    CHECK_EQ(shape, "Nuvrel(*.nvx)(&P)#100+bmp|打包为#0+sub+bmp|"
                    "[zip#101|zip（加密）#102|7z#103|tar#104|tar.gz#105|tar.bz2#106|tar.xz#107|]");

    // No file-drop list: refused; nothing selected: no items.
    IShellExtInit *init = nullptr;
    CoCreateInstance(CLSID_NuvrelContextMenu, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                     reinterpret_cast<void **>(&init));
    if (init) {
        DropData nothing({}, false);
        CHECK_HR(init->Initialize(nullptr, &nothing, nullptr), E_INVALIDARG);
        IContextMenu *menu = nullptr;
        init->QueryInterface(IID_IContextMenu, reinterpret_cast<void **>(&menu));
        HMENU popup = CreatePopupMenu();
        // A handler whose Initialize failed still answers QueryContextMenu, with success and an
        // empty menu.
        CHECK_HR(menu->QueryContextMenu(popup, 0, 1, 20, CMF_NORMAL), S_OK);
        CHECK(GetMenuItemCount(popup) == 0);
        DestroyMenu(popup);
        menu->Release();
        init->Release();
    }
}

std::wstring recordPath()
{
    return folder + L"\\record.txt";
}

// The command line the stand-in recorded, or empty when none arrived in time.
std::string waitForRecord(DWORD milliseconds)
{
    // Polls every 50 milliseconds, 21 tries for 1000. A quiet wait of 1000 proves nothing started;
    // 10000 gives a launch time to finish.
    for (DWORD waited = 0; waited <= milliseconds; waited += 50) {
        HANDLE file = CreateFileW(recordPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char buffer[4096];
            DWORD read = 0;
            ReadFile(file, buffer, sizeof buffer, &read, nullptr);
            CloseHandle(file);
            // Removed after reading so the next wait cannot see this launch's record.
            DeleteFileW(recordPath().c_str());
            return std::string(buffer, read);
        }
        Sleep(50);
    }
    return {};
}

// The parameters of a recorded command line: what follows the program's own name.
std::string parametersOf(const std::string &line, std::string *program = nullptr)
{
    // A quoted program name ends after its closing quote, an unquoted one at the first space. For
    // "\"C:\\x\\standin.exe\" -p ..." the program is the quoted part and the result begins at -p;
    // an empty line, or a name with nothing after it, gives an empty string.
    std::size_t end = line[0] == '"' ? line.find('"', 1) + 1 : line.find(' ');
    if (program)
        *program = line.substr(0, end);
    while (end < line.size() && line[end] == ' ')
        ++end;
    return end < line.size() ? line.substr(end) : std::string();
}

// lpVerb carries a command offset in place of a pointer, which InvokeCommand tells apart from a
// verb string by its zero high word.
HRESULT invoke(IContextMenu *menu, ULONG_PTR verb, const char *directory)
{
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = reinterpret_cast<LPCSTR>(verb);
    info.lpDirectory = directory;
    info.nShow = SW_SHOWNORMAL;
    return menu->InvokeCommand(&info);
}

// With a null program the key is created without a default value, which is the case the
// machine-key check below needs.
void setProgramKey(HKEY root, const std::wstring *program)
{
    HKEY key = nullptr;
    RegCreateKeyExW(root, L"Software\\Nuvrel", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                    nullptr);
    // The byte count includes the terminating null, as REG_SZ data must.
    if (program)
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(program->c_str()),
                       static_cast<DWORD>((program->size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void checkCommands()
{
    const std::wstring standin = folder + L"\\standin.exe";
    const std::wstring machineStandin = folder + L"\\standin-machine.exe";
    // Both keys and any stale record are cleared first so the unregistered case really has no
    // program.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Nuvrel");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Nuvrel");
    DeleteFileW(recordPath().c_str());

    IContextMenu *archives = createHandler({L"C:\\Data\\a.zip", L"C:\\Data\\b.7z"});
    IContextMenu *mixed = createHandler({L"C:\\Data\\a.zip", L"C:\\Data\\notes.txt"});
    IContextMenu *spaced = createHandler({L"C:\\My Data\\x y.rar"});
    if (!archives || !mixed || !spaced)
        return;

    // Not registered: nothing starts, and that is not an error.
    CHECK_HR(invoke(archives, 1, "C:\\Data"), S_OK);
    CHECK_EQ(waitForRecord(1000), "");

    // Registered only after the handlers exist, so the program must be looked up when a command is
    // invoked, not when the handler is created.
    setProgramKey(HKEY_CURRENT_USER, &standin);
    const std::string files = R"("C:\Data\a.zip" "C:\Data\b.7z")";
    // Indexed by command offset: the expected first parameters for offsets 0 to 9 of the
    // all-archive handler.
    const char *expected[] = {
        "-p",         "-pk .zip 0",    "-pk .zip 1",     "-pk .7z 0",
        "-pk .tar 0", "-pk .tar.gz 0", "-pk .tar.bz2 0", "-pk .tar.xz 0",
        "-xc",        "-xs",
    };
    for (ULONG_PTR offset = 0; offset < 10; ++offset) {
        CHECK_HR(invoke(archives, offset, "C:\\Data"), S_OK);
        std::string program;
        CHECK_EQ(parametersOf(waitForRecord(10000), &program),
                 std::string(expected[offset]) + R"( "C:\Data" )" + files);
        CHECK_EQ(program, '"' + narrow(standin) + '"');
    }

    // A drive root as working directory: the backslash before the closing quote is doubled.
    CHECK_HR(invoke(archives, 9, "D:\\"), S_OK);
    // The raw literal holds two real backslashes after D:, which is what the handler must write
    // for the root D:\.
    CHECK_EQ(parametersOf(waitForRecord(10000)), R"(-xs "D:\\" )" + files);
    CHECK_HR(invoke(spaced, 8, "C:\\My Data"), S_OK);
    CHECK_EQ(parametersOf(waitForRecord(10000)), R"(-xc "C:\My Data" "C:\My Data\x y.rar")");

    // Without a working directory the target is the Documents folder.
    char documents[MAX_PATH] = {};
    // The Documents folder expected when no directory is given.
    SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents);
    CHECK(documents[0] != '\0');
    CHECK_HR(invoke(mixed, 0, nullptr), S_OK);
    CHECK_EQ(parametersOf(waitForRecord(10000)),
             "-p \"" + std::string(documents) + R"(" "C:\Data\a.zip" "C:\Data\notes.txt")");

    // Refusals.
    CHECK_HR(invoke(archives, reinterpret_cast<ULONG_PTR>("open"), "C:\\Data"), E_INVALIDARG);
    CHECK_HR(invoke(archives, 11, "C:\\Data"), E_INVALIDARG);
    // The mixed handler offers only eight commands, offsets 0 to 7.
    for (ULONG_PTR offset : {8, 9, 10})
        CHECK_HR(invoke(mixed, offset, "C:\\Data"), E_INVALIDARG);
    char name[64] = {};
    CHECK_HR(archives->GetCommandString(0, GCS_VERBA, nullptr, name, 64), E_INVALIDARG);
    CHECK_HR(archives->GetCommandString(0, GCS_HELPTEXTW, nullptr, name, 32), E_INVALIDARG);

    // The machine key is asked first; present without a value, it stops the launch.
    setProgramKey(HKEY_LOCAL_MACHINE, nullptr);
    // A machine key without a value must stop the launch even though the user key still names
    // standin.exe, and the invocation still reports success.
    CHECK_HR(invoke(archives, 3, "C:\\Data"), S_OK);
    CHECK_EQ(waitForRecord(1000), "");
    setProgramKey(HKEY_LOCAL_MACHINE, &machineStandin);
    std::string program;
    CHECK_HR(invoke(archives, 0, "C:\\Data"), S_OK);
    CHECK_EQ(parametersOf(waitForRecord(10000), &program), R"(-p "C:\Data" )" + files);
    CHECK_EQ(program, '"' + narrow(machineStandin) + '"');
    // Only the machine key is removed here; the user key is left in place.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Nuvrel");

    archives->Release();
    mixed->Release();
    spaced->Release();
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::printf("usage: menudriver FOLDER\n");
        // 100 marks a usage error.
        return 100;
    }
    folder = argv[1];
    // The shell handler is created on a single-threaded apartment, as the file manager would host
    // it, before any CoCreateInstance call.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    checkResources();
    checkExports();
    checkMenus();
    checkCommands();
    CoUninitialize();
    // The exit code is the failure count, so zero means every check passed.
    std::printf("%d failed checks\n", failures);
    return failures;
}
