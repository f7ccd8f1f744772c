// The handler the file manager creates for each right-click menu.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <string>
#include <vector>

#include "NuvrelExtension.h"

class CNuvrelContextMenu final : public INuvrelContextMenu,
                                 public IShellExtInit,
                                 public IContextMenu {
  public:
    // The class factory's creator: plain when outer is null, aggregated otherwise (then only
    // IUnknown may be asked for).
    static HRESULT create(IUnknown *outer, REFIID riid, void **object);

    // IUnknown, delegating to the outer object when aggregated.
    STDMETHODIMP QueryInterface(REFIID riid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IShellExtInit
    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject *data, HKEY progIdKey) override;

    // IContextMenu
    STDMETHODIMP QueryContextMenu(HMENU menu, UINT position, UINT firstId, UINT lastId,
                                  UINT flags) override;
    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO *info) override;
    STDMETHODIMP GetCommandString(UINT_PTR command, UINT type, UINT *reserved, CHAR *name,
                                  UINT size) override;

  private:
    // The object's own IUnknown, which the outer object holds when aggregating.
    struct Inner final : IUnknown {
        CNuvrelContextMenu *self;
        STDMETHODIMP QueryInterface(REFIID riid, void **object) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
    };

    explicit CNuvrelContextMenu(IUnknown *outer);
    ~CNuvrelContextMenu();

    void launchProgram(const std::string &arguments, const std::string &folderOverride,
                       const char *workingDirectory) const;

    Inner inner_;
    IUnknown *outer_; // the controlling unknown: the outer object, or inner_ itself
    std::atomic<ULONG> references_{1};
    std::vector<std::string> selection_; // narrow paths, in the data object's order
};
