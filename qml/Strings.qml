import QtQuick
import Nuvrel 1.0

// The touch layout's texts in English and Chinese (exposed as the context property "Str").
// Every text is a binding on `zh`, so a language change shows everywhere at once.
QtObject {
    id: root

    // Empty follows the system; "zh" or "en" is the user's choice, kept in the settings store.
    property string langPref: ""
    // Overridable for tests; the program sets Chinese as its default locale, so this is read once.
    property string systemLocaleName: Qt.locale().name
    readonly property string sysLang: systemLocaleName.toLowerCase().startsWith("zh") ? "zh" : "en"
    readonly property string lang: langPref !== "" ? langPref : sysLang
    readonly property bool zh: lang === "zh"

    property bool _loaded: false

    function setLanguage(code) {
        langPref = code
    }

    onLangPrefChanged: {
        if (_loaded)
            AppBackend.setSetting("i18n/langPref", langPref)
    }

    Component.onCompleted: {
        langPref = AppBackend.getSetting("i18n/langPref", "")
        _loaded = true
    }

    readonly property string appName: "Nuvrel"
    readonly property string vault: zh ? "我的文件包" : "My Packages"
    readonly property string unsupported: zh ? "不支持的格式（RAR 需要额外支持）" : "Unsupported format (RAR needs extra support)"
    readonly property string search: zh ? "搜索" : "Search"
    readonly property string emptyTitle: zh ? "文件库还是空的" : "Your library is empty"
    readonly property string emptyBody: zh ? "轻点下方按钮，安全地打包你的文件。" : "Tap the button below to securely pack your files."
    readonly property string newPackage: zh ? "新建加密包" : "New Encrypted Package"
    readonly property string decrypted: zh ? "已解密" : "Decrypted"
    readonly property string share: zh ? "分享" : "Share"
    readonly property string exportItem: zh ? "导出…" : "Export…"
    readonly property string del: zh ? "删除" : "Delete"
    readonly property string working: zh ? "正在处理…" : "Working…"
    readonly property string packageCreated: zh ? "文件包已创建" : "Package created"
    readonly property string imported: zh ? "已导入" : "Imported"
    readonly property string tagImported: zh ? "导入" : "Imported"
    readonly property string tagLocal: zh ? "本地" : "Local"
    readonly property string passwordCopied: zh ? "密码已复制" : "Password copied"
    readonly property string noPasswordSaved: zh ? "没有保存密码" : "No saved password"
    readonly property string randomCopied: zh ? "随机密码已复制" : "Random password copied"
    readonly property string extracted: zh ? "已解压" : "Extracted"
    readonly property string wrongPassword: zh ? "密码错误或文件损坏" : "Wrong password or corrupt file"
    readonly property string openIn: zh ? "用其他应用打开…" : "Open in…"
    readonly property string newPackageTitle: zh ? "新建加密包" : "New encrypted package"
    readonly property string itemsSelected: zh ? "已选择 %1 项" : "%1 item(s) selected"
    readonly property string password: zh ? "密码" : "Password"
    readonly property string randomPassword: zh ? "随机密码" : "Random password"
    readonly property string encrypt: zh ? "加密" : "Encrypt"
    readonly property string unlockExtract: zh ? "解锁并解压" : "Unlock & Extract"
    readonly property string notProtected: zh ? "已解密 — 不再受保护" : "Decrypted — not protected"
    readonly property string exportTitle: zh ? "导出" : "Export"
    readonly property string encNvx: zh ? "加密的 .nvx" : "Encrypted .nvx"
    readonly property string safeCloud: zh ? "可放心存到云端" : "Safe for cloud"
    readonly property string decFolder: zh ? "已解密的文件夹" : "Decrypted folder"
    readonly property string plaintextCloud: zh ? "⚠ 云端为明文" : "⚠ plaintext in cloud"
    readonly property string passwords: zh ? "密码管理" : "Passwords"
    readonly property string addPassword: zh ? "添加密码" : "Add password"
    readonly property string pwdName: zh ? "名称" : "Name"
    readonly property string confirmPwd: zh ? "确认密码" : "Confirm password"
    readonly property string noPasswords: zh ? "没有保存的密码" : "No saved passwords"
    readonly property string useSaved: zh ? "选择已保存的密码" : "Choose saved password"
    readonly property string save: zh ? "保存" : "Save"
    readonly property string cancel: zh ? "取消" : "Cancel"
    readonly property string nameRequired: zh ? "请输入名称" : "Enter a name"
    readonly property string pwdRequired: zh ? "请输入密码" : "Enter a password"
    readonly property string pwdMismatch: zh ? "两次输入的密码不一致" : "Passwords don't match"
    readonly property string deleteQ: zh ? "删除" : "Delete"
    readonly property string confirmDelete: zh ? "删除“%1”？此操作无法撤销。" : "Delete \"%1\"? This cannot be undone."
    readonly property string settings: zh ? "设置" : "Settings"
    readonly property string clearExtracted: zh ? "清除已解压的文件" : "Clear extracted files"
    readonly property string foldersCount: zh ? "%1 个文件夹" : "%1 folder(s)"
    readonly property string about: zh ? "关于 Nuvrel" : "About Nuvrel"
    readonly property string version: zh ? "版本" : "Version"
    readonly property string language: zh ? "语言" : "Language"
    readonly property string langAuto: zh ? "跟随系统" : "Automatic"
    readonly property string langZh: "中文"
    readonly property string langEn: "English"
    readonly property string rarCredit: zh ? "RAR 文件由 libarchive 读取，仅用于解压。" : "RAR archives are read with libarchive, for extraction only."
}
