// The 7-Zip library's published COM-style interfaces, declared with the binary
// layout the library speaks: IUnknown without a virtual destructor (the
// layout of the library since version 23 on every platform, and of every
// Windows build), so IUnknown takes slots 0 to 2 and each interface's own
// operations follow in declaration order.
#pragma once

#include <cstdint>
#include <cstring>

#ifdef _WIN32
// windows.h first: the other two take its types as given.
#include <windows.h>

#include <oleauto.h>
#include <propidl.h>
#define P7_CALL __stdcall
#else
#define P7_CALL
#endif

// Marks functions that call the library's objects: their dynamic types are
// the library's own classes, which the sanitizer's vptr check cannot know.
#if defined(__GNUC__) || defined(__clang__)
#define P7_CALLS_LIBRARY __attribute__((no_sanitize("vptr")))
#else
#define P7_CALLS_LIBRARY
#endif

namespace p7 {

#ifdef _WIN32
using ::BSTR;
using ::FILETIME;
using ::GUID;
using ::HRESULT;
using ::PROPID;
using ::PROPVARIANT;
using ::ULONG;
using ::VARIANT_BOOL;
using ::VARTYPE;
#else
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
// Each wchar_t holds one UTF-16 code unit, also where wchar_t is 32 bits wide.
using BSTR = wchar_t *;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

struct FILETIME {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

struct PROPVARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int8_t cVal;
        std::uint8_t bVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        std::int32_t lVal;
        std::uint32_t ulVal;
        std::int32_t intVal;
        std::uint32_t uintVal;
        std::int64_t hVal;
        std::uint64_t uhVal;
        VARIANT_BOOL boolVal;
        std::int32_t scode;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16, "the library's PROPVARIANT is 16 bytes");

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI4 = 19,
    VT_UI8 = 21,
    VT_FILETIME = 64,
};

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
#endif

static_assert(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4 && sizeof(FILETIME) == 8);

inline bool sameId(const GUID &a, const GUID &b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Identifiers the program uses. Archive handlers are {23170F69-40C1-278A-1000-0001100xx0000},
// interfaces {23170F69-40C1-278A-0000-00gg00nn0000} with group gg and number nn.
constexpr GUID makeInterfaceId(std::uint8_t group, std::uint8_t number)
{
    return {0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, number, 0x00, 0x00}};
}
constexpr GUID CLSID_Format7z{
    0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};
constexpr GUID CLSID_FormatZip{
    0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x01, 0x00, 0x00}};
constexpr GUID CLSID_FormatRar5{
    0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0xCC, 0x00, 0x00}};
constexpr GUID IID_IUnknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_ISequentialInStream = makeInterfaceId(0x03, 0x01);
constexpr GUID IID_ISequentialOutStream = makeInterfaceId(0x03, 0x02);
constexpr GUID IID_IInStream = makeInterfaceId(0x03, 0x03);
constexpr GUID IID_IOutStream = makeInterfaceId(0x03, 0x04);
constexpr GUID IID_IProgress = makeInterfaceId(0x00, 0x05);
constexpr GUID IID_ICryptoGetTextPassword = makeInterfaceId(0x05, 0x10);
constexpr GUID IID_ICryptoGetTextPassword2 = makeInterfaceId(0x05, 0x11);
constexpr GUID IID_ISetProperties = makeInterfaceId(0x06, 0x03);
constexpr GUID IID_IArchiveOpenCallback = makeInterfaceId(0x06, 0x10);
constexpr GUID IID_IArchiveExtractCallback = makeInterfaceId(0x06, 0x20);
constexpr GUID IID_IInArchive = makeInterfaceId(0x06, 0x60);
constexpr GUID IID_IArchiveUpdateCallback = makeInterfaceId(0x06, 0x80);
constexpr GUID IID_IOutArchive = makeInterfaceId(0x06, 0xA0);

// Item property ids (the library's published numbers).
enum : PROPID {
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidPackSize = 8,
    kpidAttrib = 9,
    kpidMTime = 12,
    kpidEncrypted = 15,
    kpidIsAnti = 21,
};

// Per-item results of extraction; 0 is success.
enum : std::int32_t {
    kOperationOk = 0,
    kOperationUnsupportedMethod = 1,
    kAskModeExtract = 0,
};

// The interfaces never delete through a base pointer: objects end through
// Release, so the destructors are protected and non-virtual, keeping the
// library's slot layout.
struct IUnknown {
    virtual HRESULT P7_CALL QueryInterface(const GUID *iid, void **object) = 0;
    virtual ULONG P7_CALL AddRef() = 0;
    virtual ULONG P7_CALL Release() = 0;

  protected:
    ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown {
    virtual HRESULT P7_CALL Read(void *data, std::uint32_t size, std::uint32_t *processed) = 0;

  protected:
    ~ISequentialInStream() = default;
};

struct IInStream : ISequentialInStream {
    virtual HRESULT P7_CALL Seek(std::int64_t offset, std::uint32_t origin,
                                 std::uint64_t *newPosition) = 0;

  protected:
    ~IInStream() = default;
};

struct ISequentialOutStream : IUnknown {
    virtual HRESULT P7_CALL Write(const void *data, std::uint32_t size,
                                  std::uint32_t *processed) = 0;

  protected:
    ~ISequentialOutStream() = default;
};

struct IOutStream : ISequentialOutStream {
    virtual HRESULT P7_CALL Seek(std::int64_t offset, std::uint32_t origin,
                                 std::uint64_t *newPosition) = 0;
    virtual HRESULT P7_CALL SetSize(std::uint64_t newSize) = 0;

  protected:
    ~IOutStream() = default;
};

struct IProgress : IUnknown {
    virtual HRESULT P7_CALL SetTotal(std::uint64_t total) = 0;
    virtual HRESULT P7_CALL SetCompleted(const std::uint64_t *completed) = 0;

  protected:
    ~IProgress() = default;
};

struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT P7_CALL SetTotal(const std::uint64_t *files, const std::uint64_t *bytes) = 0;
    virtual HRESULT P7_CALL SetCompleted(const std::uint64_t *files,
                                         const std::uint64_t *bytes) = 0;

  protected:
    ~IArchiveOpenCallback() = default;
};

struct IArchiveExtractCallback : IProgress {
    virtual HRESULT P7_CALL GetStream(std::uint32_t index, ISequentialOutStream **stream,
                                      std::int32_t askExtractMode) = 0;
    virtual HRESULT P7_CALL PrepareOperation(std::int32_t askExtractMode) = 0;
    virtual HRESULT P7_CALL SetOperationResult(std::int32_t result) = 0;

  protected:
    ~IArchiveExtractCallback() = default;
};

struct IArchiveUpdateCallback : IProgress {
    virtual HRESULT P7_CALL GetUpdateItemInfo(std::uint32_t index, std::int32_t *newData,
                                              std::int32_t *newProperties,
                                              std::uint32_t *indexInArchive) = 0;
    virtual HRESULT P7_CALL GetProperty(std::uint32_t index, PROPID id, PROPVARIANT *value) = 0;
    virtual HRESULT P7_CALL GetStream(std::uint32_t index, ISequentialInStream **stream) = 0;
    virtual HRESULT P7_CALL SetOperationResult(std::int32_t result) = 0;

  protected:
    ~IArchiveUpdateCallback() = default;
};

struct ICryptoGetTextPassword : IUnknown {
    virtual HRESULT P7_CALL CryptoGetTextPassword(BSTR *password) = 0;

  protected:
    ~ICryptoGetTextPassword() = default;
};

struct ICryptoGetTextPassword2 : IUnknown {
    virtual HRESULT P7_CALL CryptoGetTextPassword2(std::int32_t *defined, BSTR *password) = 0;

  protected:
    ~ICryptoGetTextPassword2() = default;
};

// The library's own objects; only the operations the program calls are used.
struct IInArchive : IUnknown {
    virtual HRESULT P7_CALL Open(IInStream *stream, const std::uint64_t *maxCheckStartPosition,
                                 IArchiveOpenCallback *callback) = 0;
    virtual HRESULT P7_CALL Close() = 0;
    virtual HRESULT P7_CALL GetNumberOfItems(std::uint32_t *count) = 0;
    virtual HRESULT P7_CALL GetProperty(std::uint32_t index, PROPID id, PROPVARIANT *value) = 0;
    virtual HRESULT P7_CALL Extract(const std::uint32_t *indices, std::uint32_t count,
                                    std::int32_t testMode, IArchiveExtractCallback *callback) = 0;

  protected:
    ~IInArchive() = default;
};

struct IOutArchive : IUnknown {
    virtual HRESULT P7_CALL UpdateItems(ISequentialOutStream *stream, std::uint32_t count,
                                        IArchiveUpdateCallback *callback) = 0;

  protected:
    ~IOutArchive() = default;
};

struct ISetProperties : IUnknown {
    virtual HRESULT P7_CALL SetProperties(const wchar_t *const *names, const PROPVARIANT *values,
                                          std::uint32_t count) = 0;

  protected:
    ~ISetProperties() = default;
};

// The library's exports.
using CreateObjectFn = HRESULT(P7_CALL *)(const GUID *classId, const GUID *iid, void **object);
using GetModulePropFn = HRESULT(P7_CALL *)(PROPID id, PROPVARIANT *value);
using SysAllocStringFn = BSTR(P7_CALL *)(const wchar_t *text);
using SysFreeStringFn = void(P7_CALL *)(BSTR text);
using VariantClearFn = HRESULT(P7_CALL *)(PROPVARIANT *value);

// GetModuleProp ids: 0 answers the interface layout (0: IUnknown without a
// virtual destructor), 1 the library's version.
enum : PROPID {
    kModuleInterfaceType = 0,
    kModuleVersion = 1,
};

} // namespace p7
