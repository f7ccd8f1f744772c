/*
 * Implements the Explorer context-menu handler as an aggregatable COM object. The shell calls
 * Initialize, which stores the selection as ANSI paths in selection_. QueryContextMenu then adds
 * the items the shared decisions allow. InvokeCommand maps the chosen offset back to a command and
 * may ask for a folder, and launchProgram starts the recorded program. An inner IUnknown owns the
 * reference count, and the public IUnknown methods forward to outer_, which is the aggregating
 * object or that inner one.
 */
#include "contextmenu.h"

#include <new>

#include <shellapi.h>

#include "menudecisions.h"
#include "module.h"

namespace {

std::wstring wide(std::u16string_view text)
{
    // wchar_t is UTF-16 on Windows.
    return std::wstring(reinterpret_cast<const wchar_t *>(text.data()), text.size());
}

bool insertItem(HMENU menu, UINT position, std::u16string_view text, UINT id, HMENU submenu,
                HBITMAP bitmap)
{
    std::wstring label = wide(text);
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STRING;
    item.dwTypeData = label.data();
    // A submenu item carries no command identifier, so the "Pack as" entry uses no offset of its
    // own.
    if (submenu) {
        item.fMask |= MIIM_SUBMENU;
        item.hSubMenu = submenu;
    } else {
        item.fMask |= MIIM_ID;
        item.wID = id;
    }
    if (bitmap) {
        item.fMask |= MIIM_BITMAP;
        item.hbmpItem = bitmap;
    }
    return InsertMenuItemW(menu, position, TRUE, &item);
}

// A key of the program's path: whether it opens, and its default value if that is a string
// that fits the 260-byte buffer.
shellmenu::StoredPath readProgramKey(HKEY root)
{
    shellmenu::StoredPath stored;
    HKEY key = nullptr;
    // A key that does not open leaves exists false, which lets launchProgram go on to read the
    // user key.
    if (RegOpenKeyExA(root, "Software\\Nuvrel", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return stored;
    stored.exists = true;
    char buffer[shellmenu::maxStoredPathBytes + 1];
    DWORD size = sizeof buffer;
    // A string that does not fit leaves value empty while exists is true, so programToRun stops
    // the launch instead of trying the user key.
    if (RegGetValueA(key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) == ERROR_SUCCESS)
        stored.value = std::string(buffer);
    RegCloseKey(key);
    return stored;
}

std::string chooseExtractFolder()
{
    const std::wstring title = wide(shellmenu::chooseFolderTitle);
    BROWSEINFOW browse{};
    browse.lpszTitle = title.c_str();
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
    // A cancelled dialog returns null and yields an empty folder, which InvokeCommand treats as
    // doing nothing.
    if (!chosen)
        return {};
    std::string folder;
    wchar_t path[MAX_PATH];
    if (SHGetPathFromIDListW(chosen, path)) {
        char narrow[780];
        const int bytes =
            WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr);
        if (bytes > 0)
            folder.assign(narrow);
    }
    CoTaskMemFree(chosen);
    return folder;
}

} // namespace

HRESULT CNuvrelContextMenu::create(IUnknown *outer, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // COM lets an aggregating outer object ask only for IUnknown, because it must hold the inner,
    // non-delegating one.
    if (outer && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    auto *menu = new (std::nothrow) CNuvrelContextMenu(outer);
    if (!menu)
        return E_OUTOFMEMORY;
    const HRESULT result = menu->inner_.QueryInterface(riid, object);
    menu->inner_.Release();
    return result;
}

CNuvrelContextMenu::CNuvrelContextMenu(IUnknown *outer)
    : outer_(outer ? outer : static_cast<IUnknown *>(&inner_))
{
    inner_.self = this;
    module::lock();
}

CNuvrelContextMenu::~CNuvrelContextMenu()
{
    module::unlock();
}

STDMETHODIMP CNuvrelContextMenu::Inner::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    // IUnknown yields the inner object itself. The other interfaces are the outer-delegating ones,
    // so an aggregate's callers keep the outer identity.
    if (IsEqualIID(riid, IID_IUnknown))
        *object = static_cast<IUnknown *>(this);
    else if (IsEqualIID(riid, IID_INuvrelContextMenu))
        *object = static_cast<INuvrelContextMenu *>(self);
    else if (IsEqualIID(riid, IID_IShellExtInit))
        *object = static_cast<IShellExtInit *>(self);
    else if (IsEqualIID(riid, IID_IContextMenu))
        *object = static_cast<IContextMenu *>(self);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    static_cast<IUnknown *>(*object)->AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CNuvrelContextMenu::Inner::AddRef()
{
    return ++self->references_;
}

STDMETHODIMP_(ULONG) CNuvrelContextMenu::Inner::Release()
{
    // The object deletes itself when the count reaches zero. left is read before the delete, so
    // nothing touches the freed object.
    const ULONG left = --self->references_;
    if (left == 0)
        delete self;
    return left;
}

STDMETHODIMP CNuvrelContextMenu::QueryInterface(REFIID riid, void **object)
{
    return outer_->QueryInterface(riid, object);
}

STDMETHODIMP_(ULONG) CNuvrelContextMenu::AddRef()
{
    return outer_->AddRef();
}

STDMETHODIMP_(ULONG) CNuvrelContextMenu::Release()
{
    return outer_->Release();
}

STDMETHODIMP CNuvrelContextMenu::Initialize(PCIDLIST_ABSOLUTE, IDataObject *data, HKEY)
{
    // Clearing first means a failed or repeated Initialize never keeps an earlier selection.
    selection_.clear();
    if (!data)
        return E_INVALIDARG;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    const HRESULT result = data->GetData(&format, &medium);
    if (FAILED(result))
        return E_INVALIDARG;
    auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
    if (!drop) {
        ReleaseStgMedium(&medium);
        return E_INVALIDARG;
    }
    // An index of 0xFFFFFFFF asks for the number of dropped files rather than for a name.
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // Each path is read whole: a path cut short could name another file.
        const UINT length = DragQueryFileA(drop, i, nullptr, 0);
        if (length == 0)
            continue;
        // The length excludes the terminator, so the buffer gets one more byte and is then cut to
        // the characters actually copied.
        std::string path(length + 1, '\0');
        path.resize(DragQueryFileA(drop, i, path.data(), length + 1));
        if (!path.empty())
            selection_.push_back(std::move(path));
    }
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return result;
}

STDMETHODIMP CNuvrelContextMenu::QueryContextMenu(HMENU menu, UINT position, UINT firstId, UINT,
                                                  UINT flags)
{
    const unsigned items = shellmenu::itemCount(selection_, (flags & CMF_DEFAULTONLY) != 0);
    if (items == 0)
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);

    const HBITMAP bitmap = module::menuBitmap();
    const auto &commands = shellmenu::commands;
    // Each identifier is firstId plus the command's offset, so InvokeCommand gets the offset back
    // as the verb's low word.
    insertItem(menu, position, commands[0].text, firstId, nullptr, bitmap);

    HMENU packAs = CreatePopupMenu();
    UINT submenuPosition = 0;
    for (const auto &command : commands)
        if (command.inPackSubmenu)
            insertItem(packAs, submenuPosition++, command.text, firstId + command.offset, nullptr,
                       nullptr);
    insertItem(menu, position + 1, shellmenu::packAsText, 0, packAs, bitmap);

    // Extract items follow the two pack entries: offset 8 goes at position + 2 and offset 10 at
    // position + 4.
    if (items == shellmenu::commandCount)
        for (unsigned offset = shellmenu::firstExtractOffset; offset < shellmenu::commandCount;
             ++offset)
            insertItem(menu, position + 2 + offset - shellmenu::firstExtractOffset,
                       commands[offset].text, firstId + offset, nullptr, bitmap);
    // The code carries the number of identifiers used, 8 or 11, which is the highest offset plus
    // one.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, items);
}

STDMETHODIMP CNuvrelContextMenu::InvokeCommand(CMINVOKECOMMANDINFO *info)
{
    if (!info)
        return E_INVALIDARG;
    const auto verb = reinterpret_cast<ULONG_PTR>(info->lpVerb);
    // A verb whose high word is non-zero is a string pointer rather than an offset, and is
    // refused.
    const auto invocation = shellmenu::decideInvocation(verb >> 16 != 0, verb & 0xFFFF, selection_);
    if (invocation.kind == shellmenu::Invocation::Refuse)
        return E_INVALIDARG;

    std::string folder;
    if (invocation.kind == shellmenu::Invocation::ChooseFolderThenLaunch) {
        folder = chooseExtractFolder();
        // Cancelling the folder chooser ends the command successfully without starting anything.
        if (folder.empty())
            return S_OK;
    }
    launchProgram(shellmenu::commandArguments(*invocation.command), folder, info->lpDirectory);
    return S_OK;
}

STDMETHODIMP CNuvrelContextMenu::GetCommandString(UINT_PTR, UINT, UINT *, CHAR *, UINT)
{
    // No help text or verb string is given for any item.
    return E_INVALIDARG;
}

void CNuvrelContextMenu::launchProgram(const std::string &arguments,
                                       const std::string &folderOverride,
                                       const char *workingDirectory) const
{
    // The user key is read only when the machine key is absent. A missing program path ends the
    // launch without any message.
    const shellmenu::StoredPath machine = readProgramKey(HKEY_LOCAL_MACHINE);
    const shellmenu::StoredPath user =
        machine.exists ? shellmenu::StoredPath{} : readProgramKey(HKEY_CURRENT_USER);
    const auto program = shellmenu::programToRun(machine, user);
    if (!program)
        return;

    const std::string_view working = workingDirectory ? workingDirectory : "";
    std::optional<std::string> documents;
    // Documents is looked up only when there is neither a chosen folder nor a working directory.
    if (folderOverride.empty() && working.empty()) {
        char path[MAX_PATH];
        if (SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK)
            documents = path;
    }
    const std::string folder = shellmenu::targetFolder(folderOverride, working, documents);
    // The program path is quoted so that a path with spaces reaches ShellExecuteA as one file
    // name.
    const std::string file = '"' + *program + '"';
    const std::string parameters = shellmenu::composeParameters(arguments, folder, selection_);
    ShellExecuteA(nullptr, "open", file.c_str(), parameters.c_str(), nullptr, SW_SHOW);
}
