<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Nuvrel</source>
        <translation>关于 Nuvrel</translation>
    </message>
    <message>
        <source>Nuvrel</source>
        <translation>Nuvrel</translation>
    </message>
    <message>
        <source>Press Return or Escape to close.</source>
        <translation>按回车键或 Esc 键关闭。</translation>
    </message>
    <message>
        <source>Nuvrel program icon</source>
        <translation>Nuvrel 程序图标</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>By %1</source>
        <translation>开发者：%1</translation>
    </message>
</context>
<context>
    <name>AddPasswordDialog</name>
    <message>
        <source>Add password</source>
        <translation>添加密码</translation>
    </message>
    <message>
        <source>Input password name please!</source>
        <translation>请输入密码名称！</translation>
    </message>
    <message>
        <source>Input password please!</source>
        <translation>请输入密码！</translation>
    </message>
    <message>
        <source>Password must be the same as confirm!</source>
        <translation>两次输入的密码必须一致！</translation>
    </message>
    <message>
        <source>Password Name</source>
        <translation>密码名称</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Confirm Password</source>
        <translation>确认密码</translation>
    </message>
    <message>
        <source>Give the password a name to find it by, then type it twice.</source>
        <translation>为密码起一个便于查找的名称，然后输入两次密码。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Adds the password to the saved passwords</source>
        <translation>将此密码添加到已保存的密码</translation>
    </message>
    <message>
        <source>A saved password and its name cannot hold line breaks or NUL characters.</source>
        <translation>保存的密码及其名称不能包含换行符或 NUL 字符。</translation>
    </message>
</context>
<context>
    <name>AppBackend</name>
    <message>
        <source>Select files to pack</source>
        <translation>选择要打包的文件</translation>
    </message>
    <message>
        <source>All files (*.*)</source>
        <translation>所有文件 (*.*)</translation>
    </message>
    <message>
        <source>Select directories to pack</source>
        <translation>选择要打包的文件夹</translation>
    </message>
    <message>
        <source>Save packed file</source>
        <translation>保存打包文件</translation>
    </message>
    <message>
        <source>nvx pack file (*.nvx);;zip file (*.zip)</source>
        <translation>nvx 加密包 (*.nvx);;zip 压缩文件 (*.zip)</translation>
    </message>
    <message>
        <source>Choose directory</source>
        <translation>选择文件夹</translation>
    </message>
</context>
<context>
    <name>ArchiveEntryList</name>
    <message>
        <source>Entries of the archive</source>
        <translation>压缩文件中的条目</translation>
    </message>
    <message>
        <source>Arrow keys move, Return opens, Space chooses, the Menu key shows actions.</source>
        <translation>方向键移动，回车键打开，空格键选择，菜单键显示操作。</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>展开文件夹</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Extract…</source>
        <translation>解压…</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Folder, open</source>
        <translation>文件夹，已展开</translation>
    </message>
    <message>
        <source>Folder, closed</source>
        <translation>文件夹，已折叠</translation>
    </message>
    <message>
        <source>Arrow keys move, Return opens, Space chooses, F2 renames, Delete deletes, the Menu key shows actions.</source>
        <translation>方向键移动，回车键打开，空格键选择，F2 键重命名，Delete 键删除，菜单键显示操作。</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>重命名</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>New name of “%1”</source>
        <translation>“%1”的新名称</translation>
    </message>
</context>
<context>
    <name>ArchiveOpener</name>
    <message>
        <source>Archives</source>
        <translation>压缩文件</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>所有文件</translation>
    </message>
    <message>
        <source>Open archive</source>
        <translation>打开压缩文件</translation>
    </message>
</context>
<context>
    <name>ArchiveProperties</name>
    <message>
        <source>Properties</source>
        <translation>属性</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Unpacked size</source>
        <translation>解压后大小</translation>
    </message>
    <message>
        <source>Ratio</source>
        <translation>压缩率</translation>
    </message>
    <message>
        <source>Entries</source>
        <translation>条目</translation>
    </message>
    <message>
        <source>Encrypted</source>
        <translation>加密</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>ArchiveWindow</name>
    <message>
        <source>Nuvrel</source>
        <translation>Nuvrel</translation>
    </message>
    <message>
        <source>The archive is not there any more.</source>
        <translation>压缩文件已不在原处。</translation>
    </message>
    <message>
        <source>Unsupported format</source>
        <translation>不支持的格式</translation>
    </message>
    <message>
        <source>%1 (the password was wrong, try again)</source>
        <translation>%1（密码错误，请重试）</translation>
    </message>
    <message>
        <source>Reading the archive…</source>
        <translation>正在读取压缩文件…</translation>
    </message>
    <message>
        <source>“%1” could not be opened.</source>
        <translation>无法打开“%1”。</translation>
    </message>
    <message>
        <source>“%1” is open as a decrypted temporary copy. Changes to it are not saved into the archive; the copy is removed when this window closes.</source>
        <translation>“%1”已作为解密的临时副本打开。对它的修改不会保存到压缩文件中；关闭此窗口时副本将被删除。</translation>
    </message>
    <message>
        <source>“%1” is open as a temporary copy. Changes to it are not saved into the archive; the copy is removed when this window closes.</source>
        <translation>“%1”已作为临时副本打开。对它的修改不会保存到压缩文件中；关闭此窗口时副本将被删除。</translation>
    </message>
    <message>
        <source>%1 B</source>
        <translation>%1 B</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>TB</source>
        <translation>TB</translation>
    </message>
    <message>
        <source>1 file</source>
        <translation>1 个文件</translation>
    </message>
    <message>
        <source>%1 files</source>
        <translation>%1 个文件</translation>
    </message>
    <message>
        <source>, </source>
        <translation>，</translation>
    </message>
    <message>
        <source>1 folder</source>
        <translation>1 个文件夹</translation>
    </message>
    <message>
        <source>%1 folders</source>
        <translation>%1 个文件夹</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>%1 file</source>
        <translation>%1 文件</translation>
    </message>
    <message>
        <source>Another operation is running. Wait for it to end or cancel it first.</source>
        <translation>另一项操作正在进行。请等待其完成或先取消它。</translation>
    </message>
    <message>
        <source>Extract all files to</source>
        <translation>将全部文件解压到</translation>
    </message>
    <message>
        <source>Extract the selected files to</source>
        <translation>将所选文件解压到</translation>
    </message>
    <message>
        <source>Extracting…</source>
        <translation>正在解压…</translation>
    </message>
    <message>
        <source>Testing…</source>
        <translation>正在测试…</translation>
    </message>
    <message>
        <source>The archive is empty.</source>
        <translation>压缩文件是空的。</translation>
    </message>
    <message>
        <source>Wrong password, or the archive is damaged.</source>
        <translation>密码错误，或压缩文件已损坏。</translation>
    </message>
    <message>
        <source>The archive could not be read.</source>
        <translation>无法读取压缩文件。</translation>
    </message>
    <message>
        <source>Test finished: no errors found.</source>
        <translation>测试完成：未发现错误。</translation>
    </message>
    <message>
        <source>Test cancelled.</source>
        <translation>测试已取消。</translation>
    </message>
    <message numerus="yes">
        <source>Test found %n damaged entries: %1</source>
        <translation>
            <numerusform>测试发现 %n 个损坏的条目：%1</numerusform>
        </translation>
    </message>
    <message>
        <source>Test failed: the archive could not be read.</source>
        <translation>测试失败：无法读取压缩文件。</translation>
    </message>
    <message>
        <source>Extracted to %1</source>
        <translation>已解压到 %1</translation>
    </message>
    <message>
        <source>The archive needs a password to be shown.</source>
        <translation>需要密码才能显示压缩文件的内容。</translation>
    </message>
    <message>
        <source>Sorted descending</source>
        <translation>降序排列</translation>
    </message>
    <message>
        <source>Sorted ascending</source>
        <translation>升序排列</translation>
    </message>
    <message>
        <source>Click to sort by this column</source>
        <translation>点击按此列排序</translation>
    </message>
    <message>
        <source>Filter by name</source>
        <translation>按名称筛选</translation>
    </message>
    <message>
        <source>Shows only the entries whose names contain this text</source>
        <translation>只显示名称包含此文字的条目</translation>
    </message>
    <message>
        <source>Extract selected…</source>
        <translation>解压所选项…</translation>
    </message>
    <message>
        <source>Extracts the chosen entries into a folder you pick</source>
        <translation>将所选条目解压到你选择的文件夹</translation>
    </message>
    <message>
        <source>Extract all…</source>
        <translation>全部解压…</translation>
    </message>
    <message>
        <source>Extracts every entry into a folder you pick</source>
        <translation>将全部条目解压到你选择的文件夹</translation>
    </message>
    <message>
        <source>Stop test</source>
        <translation>停止测试</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>测试</translation>
    </message>
    <message>
        <source>Reads every entry and checks it, writing nothing</source>
        <translation>读取并检查每个条目，不写入任何内容</translation>
    </message>
    <message>
        <source>Properties</source>
        <translation>属性</translation>
    </message>
    <message>
        <source>Kind, size, ratio, entries and encryption of the archive</source>
        <translation>压缩文件的类型、大小、压缩率、条目和加密情况</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Packed</source>
        <translation>压缩后</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>修改时间</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>%1 selected</source>
        <translation>已选择 %1 项</translation>
    </message>
    <message>
        <source>Add files to “%1”</source>
        <translation>向“%1”添加文件</translation>
    </message>
    <message>
        <source>Add folders to “%1”</source>
        <translation>向“%1”添加文件夹</translation>
    </message>
    <message>
        <source>Adding “%1”…</source>
        <translation>正在添加“%1”…</translation>
    </message>
    <message numerus="yes">
        <source>Adding %n items…</source>
        <translation>
            <numerusform>正在添加 %n 项…</numerusform>
        </translation>
    </message>
    <message>
        <source>Delete “%1” from the archive? It cannot be undone.</source>
        <translation>要从压缩文件中删除“%1”吗？此操作无法撤销。</translation>
    </message>
    <message numerus="yes">
        <source>Delete %n entries from the archive? It cannot be undone.</source>
        <translation>
            <numerusform>要从压缩文件中删除 %n 个条目吗？此操作无法撤销。</numerusform>
        </translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Deleting…</source>
        <translation>正在删除…</translation>
    </message>
    <message>
        <source>“%1” cannot be the name of an entry.</source>
        <translation>“%1”不能用作条目名称。</translation>
    </message>
    <message>
        <source>Renaming “%1”…</source>
        <translation>正在重命名“%1”…</translation>
    </message>
    <message>
        <source>New folder</source>
        <translation>新建文件夹</translation>
    </message>
    <message>
        <source>Making “%1”…</source>
        <translation>正在创建“%1”…</translation>
    </message>
    <message>
        <source>Changed file</source>
        <translation>文件已更改</translation>
    </message>
    <message>
        <source>“%1” was changed. Put the changed “%1” back into the archive?</source>
        <translation>“%1”已更改。要将更改后的“%1”放回压缩文件吗？</translation>
    </message>
    <message>
        <source>Putting “%1” back…</source>
        <translation>正在放回“%1”…</translation>
    </message>
    <message>
        <source>“%1” is open as a decrypted temporary copy. When you save it, you are asked whether it goes back into the archive; the copy is removed when this window closes.</source>
        <translation>“%1”已作为解密的临时副本打开。保存后会询问是否将其放回压缩文件；关闭此窗口时副本将被删除。</translation>
    </message>
    <message>
        <source>“%1” is open as a temporary copy. When you save it, you are asked whether it goes back into the archive; the copy is removed when this window closes.</source>
        <translation>“%1”已作为临时副本打开。保存后会询问是否将其放回压缩文件；关闭此窗口时副本将被删除。</translation>
    </message>
    <message>
        <source>The archive was changed.</source>
        <translation>压缩文件已更改。</translation>
    </message>
    <message>
        <source>Nothing was changed.</source>
        <translation>未做任何更改。</translation>
    </message>
    <message>
        <source>Wrong password: nothing was changed.</source>
        <translation>密码错误：未做任何更改。</translation>
    </message>
    <message>
        <source>Changing…</source>
        <translation>正在更改…</translation>
    </message>
    <message>
        <source>Add files…</source>
        <translation>添加文件…</translation>
    </message>
    <message>
        <source>Adds files into the folder of the current row, or the top</source>
        <translation>将文件添加到当前行所在的文件夹，或顶层</translation>
    </message>
    <message>
        <source>Add folder…</source>
        <translation>添加文件夹…</translation>
    </message>
    <message>
        <source>Adds folders into the folder of the current row, or the top</source>
        <translation>将文件夹添加到当前行所在的文件夹，或顶层</translation>
    </message>
    <message>
        <source>Makes an empty folder and lets you name it</source>
        <translation>新建一个空文件夹并为其命名</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>重命名</translation>
    </message>
    <message>
        <source>Renames the current row in place (F2)</source>
        <translation>就地重命名当前行（F2）</translation>
    </message>
    <message>
        <source>Deletes the chosen rows, or the current one, from the archive (Delete)</source>
        <translation>从压缩文件中删除所选的行或当前行（Delete）</translation>
    </message>
    <message>
        <source>Unavailable: archives of this kind are never changed</source>
        <translation>不可用：此类压缩文件从不更改</translation>
    </message>
</context>
<context>
    <name>ChangeMasterPasswordDialog</name>
    <message>
        <source>Change Master Password</source>
        <translation>更改主密码</translation>
    </message>
    <message>
        <source>Please enter a master password.</source>
        <translation>请输入主密码。</translation>
    </message>
    <message>
        <source>The two passwords do not match.</source>
        <translation>两次输入的密码不一致。</translation>
    </message>
    <message>
        <source>Incorrect master password.</source>
        <translation>主密码不正确。</translation>
    </message>
    <message>
        <source>Current master password</source>
        <translation>当前主密码</translation>
    </message>
    <message>
        <source>New master password</source>
        <translation>新主密码</translation>
    </message>
    <message>
        <source>Confirm new master password</source>
        <translation>确认新主密码</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>更改</translation>
    </message>
    <message>
        <source>Type the current master password, then the new one twice.</source>
        <translation>输入当前主密码，然后输入两次新主密码。</translation>
    </message>
    <message>
        <source>Changes the master password</source>
        <translation>更改主密码</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>ContentsDialog</name>
    <message>
        <source>Contents</source>
        <translation>内容</translation>
    </message>
    <message>
        <source>Contents of &quot;%1&quot;</source>
        <translation>“%1”的内容</translation>
    </message>
    <message>
        <source>Nuvrel</source>
        <translation>Nuvrel</translation>
    </message>
    <message>
        <source>The package is not there any more.</source>
        <translation>文件包已不在原处。</translation>
    </message>
    <message>
        <source>Reading the package…</source>
        <translation>正在读取文件包…</translation>
    </message>
    <message>
        <source>%1 B</source>
        <translation>%1 B</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>TB</source>
        <translation>TB</translation>
    </message>
    <message>
        <source>Another operation is running. Wait for it to end or cancel it first.</source>
        <translation>另一项操作正在进行。请等待其完成或先取消它。</translation>
    </message>
    <message>
        <source>Extract all files to</source>
        <translation>将全部文件解压到</translation>
    </message>
    <message>
        <source>Extract the selected files to</source>
        <translation>将所选文件解压到</translation>
    </message>
    <message>
        <source>Extracting…</source>
        <translation>正在解压…</translation>
    </message>
    <message>
        <source>The package is empty.</source>
        <translation>文件包是空的。</translation>
    </message>
    <message>
        <source>1 item</source>
        <translation>1 项</translation>
    </message>
    <message>
        <source>%1 items</source>
        <translation>%1 项</translation>
    </message>
    <message>
        <source>Wrong password, or the package is damaged.</source>
        <translation>密码错误，或文件包已损坏。</translation>
    </message>
    <message>
        <source>The package could not be read.</source>
        <translation>无法读取文件包。</translation>
    </message>
    <message>
        <source>Extracted to %1</source>
        <translation>已解压到 %1</translation>
    </message>
    <message>
        <source>The package needs a password to be listed.</source>
        <translation>需要密码才能列出文件包的内容。</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>修改时间</translation>
    </message>
    <message>
        <source>%1 selected</source>
        <translation>已选择 %1 项</translation>
    </message>
    <message>
        <source>Extract selected…</source>
        <translation>解压所选项…</translation>
    </message>
    <message>
        <source>Extract all…</source>
        <translation>全部解压…</translation>
    </message>
    <message>
        <source>Arrow keys move through the files, Space chooses one, Return opens or closes a folder.</source>
        <translation>方向键在文件间移动，空格键选择文件，回车键展开或折叠文件夹。</translation>
    </message>
    <message>
        <source>Files in the package</source>
        <translation>文件包中的文件</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>Extracts the chosen files into a folder you pick</source>
        <translation>将所选文件解压到你选择的文件夹</translation>
    </message>
    <message>
        <source>Extracts every file into a folder you pick</source>
        <translation>将全部文件解压到你选择的文件夹</translation>
    </message>
</context>
<context>
    <name>DesktopVaultPage</name>
    <message>
        <source>Vault is empty</source>
        <translation>保险库是空的</translation>
    </message>
    <message>
        <source>Imported</source>
        <translation>已导入</translation>
    </message>
    <message>
        <source>File missing</source>
        <translation>文件不存在</translation>
    </message>
    <message>
        <source>Local</source>
        <translation>本地</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Open extracted folder</source>
        <translation>打开解压文件夹</translation>
    </message>
    <message>
        <source>Copy password</source>
        <translation>复制密码</translation>
    </message>
    <message>
        <source>Password copied</source>
        <translation>密码已复制</translation>
    </message>
    <message>
        <source>Show package in folder</source>
        <translation>在文件夹中显示</translation>
    </message>
    <message>
        <source>Clear extracted files</source>
        <translation>清除解压文件</translation>
    </message>
    <message>
        <source>Delete the extracted files for &quot;%1&quot;? The package and its saved password are kept.</source>
        <translation>删除“%1”的解压文件吗？文件包及其保存的密码会保留。</translation>
    </message>
    <message>
        <source>Forget password</source>
        <translation>忘记密码</translation>
    </message>
    <message>
        <source>Delete from vault…</source>
        <translation>从保险库删除…</translation>
    </message>
    <message>
        <source>Delete from vault</source>
        <translation>从保险库删除</translation>
    </message>
    <message>
        <source>Import .nvx</source>
        <translation>导入 .nvx</translation>
    </message>
    <message>
        <source>Vault is locked</source>
        <translation>保险库已锁定</translation>
    </message>
    <message>
        <source>Enter your master password to open the vault.</source>
        <translation>输入主密码以打开保险库。</translation>
    </message>
    <message>
        <source>Set a master password to protect the vault.</source>
        <translation>设置主密码来保护保险库。</translation>
    </message>
    <message>
        <source>Unlock vault</source>
        <translation>解锁保险库</translation>
    </message>
    <message>
        <source>Set master password</source>
        <translation>设置主密码</translation>
    </message>
    <message>
        <source>Password cannot be read</source>
        <translation>密码无法读取</translation>
    </message>
    <message>
        <source>Contents…</source>
        <translation>查看内容…</translation>
    </message>
    <message>
        <source>Vault</source>
        <translation>保险库</translation>
    </message>
    <message>
        <source>Packages in the vault</source>
        <translation>保险库中的文件包</translation>
    </message>
    <message>
        <source>Unlocked, extracted files present</source>
        <translation>已解锁，解压文件存在</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>已锁定</translation>
    </message>
    <message>
        <source>Not encrypted, extracted files present</source>
        <translation>未加密，解压文件存在</translation>
    </message>
    <message>
        <source>Not encrypted</source>
        <translation>未加密</translation>
    </message>
    <message>
        <source>More actions for “%1”</source>
        <translation>“%1”的更多操作</translation>
    </message>
    <message>
        <source>Add an archive to the vault and open it</source>
        <translation>将压缩包添加到保险库并打开</translation>
    </message>
    <message>
        <source>Enter the master password</source>
        <translation>输入主密码</translation>
    </message>
    <message>
        <source>Remove &quot;%1&quot; from the vault? Its package file and extracted files stay on disk unless you choose “Delete files too”.</source>
        <translation>从保险库中移除“%1”？除非选择“同时删除文件”，它的文件包和解压出的文件都会保留在磁盘上。</translation>
    </message>
    <message>
        <source>Remove &quot;%1&quot; from the vault? Its package file stays on disk unless you choose “Delete files too”.</source>
        <translation>从保险库中移除“%1”？除非选择“同时删除文件”，它的文件包会保留在磁盘上。</translation>
    </message>
    <message>
        <source>Remove from vault</source>
        <translation>从保险库移除</translation>
    </message>
    <message>
        <source>Delete files too</source>
        <translation>同时删除文件</translation>
    </message>
    <message>
        <source>Drag a .nvx here to import &amp; unlock, or click Import. To make a new package, gather files on the Pack tab.</source>
        <translation>将 .nvx 拖到这里即可导入并解锁，或点击“导入”。要制作新的文件包，请在“打包”标签页中添加文件。</translation>
    </message>
    <message>
        <source>Use the copy in Documents</source>
        <translation>使用“文档”文件夹中的副本</translation>
    </message>
    <message>
        <source>The package is now the copy at %1</source>
        <translation>文件包现在使用位于 %1 的副本</translation>
    </message>
    <message>
        <source>That copy is not this package; nothing was changed</source>
        <translation>该副本不是这个文件包，未做任何更改</translation>
    </message>
</context>
<context>
    <name>FailureMessage</name>
    <message>
        <source>The file &quot;%1&quot; is not there any more.</source>
        <translation>文件“%1”已不在原处。</translation>
    </message>
    <message>
        <source>Cannot read &quot;%1&quot;: %2</source>
        <translation>无法读取“%1”：%2</translation>
    </message>
    <message>
        <source>The disk is full: cannot write &quot;%1&quot;.</source>
        <translation>磁盘已满：无法写入“%1”。</translation>
    </message>
    <message>
        <source>Cannot write &quot;%1&quot;: %2</source>
        <translation>无法写入“%1”：%2</translation>
    </message>
    <message>
        <source>Wrong password.</source>
        <translation>密码错误。</translation>
    </message>
    <message>
        <source>The archive is damaged: the entry &quot;%1&quot; failed its check.</source>
        <translation>压缩包已损坏：条目“%1”未通过校验。</translation>
    </message>
    <message>
        <source>The archive is damaged.</source>
        <translation>压缩包已损坏。</translation>
    </message>
    <message>
        <source>The file cannot be opened.</source>
        <translation>无法打开该文件。</translation>
    </message>
    <message>
        <source>This kind of file is not supported.</source>
        <translation>不支持这种文件。</translation>
    </message>
    <message>
        <source>This kind of file is not supported: %1</source>
        <translation>不支持这种文件：%1</translation>
    </message>
    <message>
        <source>The files could not be written.</source>
        <translation>无法写入文件。</translation>
    </message>
    <message>
        <source>Operation failed</source>
        <translation>操作失败</translation>
    </message>
    <message>
        <source>Could not pack &quot;%1&quot;.</source>
        <translation>无法打包“%1”。</translation>
    </message>
    <message>
        <source>Could not extract &quot;%1&quot;.</source>
        <translation>无法解压“%1”。</translation>
    </message>
    <message>
        <source>A %1 file holds exactly one regular file. Pack folders or several files as %2.</source>
        <translation>%1 文件只能容纳一个普通文件。请将文件夹或多个文件打包为 %2。</translation>
    </message>
    <message numerus="yes">
        <source>Skipped for safety (%n entries):</source>
        <translation>
            <numerusform>出于安全考虑已跳过（%n 个条目）：</numerusform>
        </translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be the name of an entry.</source>
        <translation>“%1”不能用作条目名称。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not in the archive.</source>
        <translation>压缩文件中没有“%1”。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is already in the archive.</source>
        <translation>压缩文件中已有“%1”。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot go into itself.</source>
        <translation>“%1”不能移入其自身。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a file in the archive, not a folder.</source>
        <translation>“%1”在压缩文件中是文件，而不是文件夹。</translation>
    </message>
    <message>
        <source>Changing a 7z archive needs the 7-Zip library.</source>
        <translation>更改 7z 压缩文件需要 7-Zip 库。</translation>
    </message>
    <message>
        <source>Adding to an encrypted archive needs its password.</source>
        <translation>向加密的压缩文件添加内容需要其密码。</translation>
    </message>
    <message>
        <source>Could not change &quot;%1&quot;.</source>
        <translation>无法更改“%1”。</translation>
    </message>
</context>
<context>
    <name>FileModel</name>
    <message>
        <source>%1 B</source>
        <translation>%1 B</translation>
    </message>
    <message>
        <source> KB</source>
        <translation> KB</translation>
    </message>
    <message>
        <source> MB</source>
        <translation> MB</translation>
    </message>
    <message>
        <source> GB</source>
        <translation> GB</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>文件夹</translation>
    </message>
</context>
<context>
    <name>FileOpener</name>
    <message>
        <source>Could not open %1</source>
        <translation>无法打开 %1</translation>
    </message>
</context>
<context>
    <name>FilePicker</name>
    <message>
        <source>All files (*.*)</source>
        <translation>所有文件 (*.*)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>所有文件 (*)</translation>
    </message>
    <message>
        <source>Select files</source>
        <translation>选择文件</translation>
    </message>
    <message>
        <source>Select archive</source>
        <translation>选择压缩包</translation>
    </message>
    <message>
        <source>Nuvrel / Zip (*.nvx *.zip)</source>
        <translation>Nuvrel / Zip 文件 (*.nvx *.zip)</translation>
    </message>
</context>
<context>
    <name>LibraryIndex</name>
    <message>
        <source>The vault&apos;s list was not saved: its lock file %1 cannot be taken. Your changes are kept until it can be.</source>
        <translation>保险库列表未保存：无法获取其锁文件 %1。您的更改会保留，直到可以保存为止。</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Nuvrel</source>
        <translation>Nuvrel</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Pack succeeded!
File saved: %1</source>
        <translation>打包成功！
文件已保存：%1</translation>
    </message>
    <message>
        <source>Extract succeeded!
Files extracted to: %1</source>
        <translation>解压成功！
文件已解压到：%1</translation>
    </message>
    <message>
        <source>Please enter a master password.</source>
        <translation>请输入主密码。</translation>
    </message>
    <message>
        <source>The two passwords do not match.</source>
        <translation>两次输入的密码不一致。</translation>
    </message>
    <message>
        <source>Incorrect master password.</source>
        <translation>主密码不正确。</translation>
    </message>
    <message>
        <source>Unsupported format</source>
        <translation>不支持的格式</translation>
    </message>
    <message>
        <source>Save packed file</source>
        <translation>保存打包文件</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is already in the vault (identical content), so it was not added again.</source>
        <translation>“%1”已在保险库中（内容相同），未重复添加。</translation>
    </message>
    <message>
        <source>You&apos;re up to date.</source>
        <translation>已是最新版本。</translation>
    </message>
    <message>
        <source>Could not check for updates. Please try again later.</source>
        <translation>无法检查更新，请稍后再试。</translation>
    </message>
    <message>
        <source>Download failed: %1</source>
        <translation>下载失败：%1</translation>
    </message>
    <message>
        <source>Vault</source>
        <translation>保险库</translation>
    </message>
    <message>
        <source>Pack</source>
        <translation>打包</translation>
    </message>
    <message>
        <source>Password Manager</source>
        <translation>密码管理</translation>
    </message>
    <message>
        <source>Lock vault</source>
        <translation>锁定保险库</translation>
    </message>
    <message>
        <source>Change Master Password</source>
        <translation>更改主密码</translation>
    </message>
    <message>
        <source>Check for Updates</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Drop files here</source>
        <translation>将文件拖放到这里</translation>
    </message>
    <message>
        <source>Set master password</source>
        <translation>设置主密码</translation>
    </message>
    <message>
        <source>Unlock vault</source>
        <translation>解锁保险库</translation>
    </message>
    <message>
        <source>This password protects your vault on this computer. Don&apos;t forget it — it cannot be recovered.</source>
        <translation>此密码在本机上保护你的保险库。请牢记，它无法找回。</translation>
    </message>
    <message>
        <source>Enter your master password to open the vault.</source>
        <translation>输入主密码以打开保险库。</translation>
    </message>
    <message>
        <source>Master password</source>
        <translation>主密码</translation>
    </message>
    <message>
        <source>Confirm master password</source>
        <translation>确认主密码</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation>解锁</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Another operation is running. Wait for it to end or cancel it first.</source>
        <translation>另一项操作正在进行。请等待其完成或先取消它。</translation>
    </message>
    <message>
        <source>The package &quot;%1&quot; is not there any more:
%2</source>
        <translation>文件包“%1”已不在原处：
%2</translation>
    </message>
    <message>
        <source>Replace file</source>
        <translation>替换文件</translation>
    </message>
    <message>
        <source>&quot;%1&quot; already exists. Replace it?</source>
        <translation>“%1”已存在。要替换它吗？</translation>
    </message>
    <message>
        <source>A %1 file holds exactly one regular file. Pack folders or several files as %2.</source>
        <translation>%1 文件只能容纳一个普通文件。请将文件夹或多个文件打包为 %2。</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>%1 is still running. Stop it and close Nuvrel?</source>
        <translation>%1 仍在进行。要停止它并关闭 Nuvrel 吗？</translation>
    </message>
    <message>
        <source>The password was copied to the clipboard and is kept in the vault.</source>
        <translation>密码已复制到剪贴板，并保存在保险库中。</translation>
    </message>
    <message>
        <source>The password is kept in the vault.</source>
        <translation>密码已保存在保险库中。</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>显示</translation>
    </message>
    <message>
        <source>The package could not be added to the vault: keep its password safe.</source>
        <translation>无法将文件包加入保险库：请妥善保存其密码。</translation>
    </message>
    <message>
        <source>Set a master password first: the vault keeps the password of the package. Then press Pack again.</source>
        <translation>请先设置主密码：保险库会保存文件包的密码。然后再次点击“打包”。</translation>
    </message>
    <message>
        <source>Nothing was packed. Set a master password in Nuvrel first: the vault keeps the passwords of the packages it makes.</source>
        <translation>未进行打包。请先在 Nuvrel 中设置主密码：保险库会保存它所创建文件包的密码。</translation>
    </message>
    <message>
        <source>Sets the master password</source>
        <translation>设置主密码</translation>
    </message>
    <message>
        <source>Unlocks the vault</source>
        <translation>解锁保险库</translation>
    </message>
    <message>
        <source>Already in the list</source>
        <translation>已在列表中</translation>
    </message>
    <message>
        <source>The packages kept in the vault</source>
        <translation>保险库中保存的文件包</translation>
    </message>
    <message>
        <source>Gather files and pack them</source>
        <translation>收集文件并打包</translation>
    </message>
    <message>
        <source>Work in progress</source>
        <translation>正在进行的操作</translation>
    </message>
    <message>
        <source>Show progress</source>
        <translation>显示进度</translation>
    </message>
    <message>
        <source>Menu</source>
        <translation>菜单</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>消息</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>打开文件夹</translation>
    </message>
    <message>
        <source>Shows the result in the file manager</source>
        <translation>在文件管理器中显示结果</translation>
    </message>
    <message>
        <source>Password manager, vault lock, language, updates and about</source>
        <translation>密码管理、锁定保险库、语言、更新和关于</translation>
    </message>
    <message>
        <source>The master password was changed.</source>
        <translation>主密码已更改。</translation>
    </message>
    <message>
        <source>Open archive…</source>
        <translation>打开压缩文件…</translation>
    </message>
    <message>
        <source>Recent archives</source>
        <translation>最近的压缩文件</translation>
    </message>
    <message>
        <source>Clear recent archives</source>
        <translation>清除最近的压缩文件</translation>
    </message>
    <message>
        <source>Nothing was packed: the vault&apos;s key file is damaged or was replaced, so the package&apos;s password could not be kept.</source>
        <translation>未打包任何内容：保险库的密钥文件已损坏或被替换，无法保管文件包的密码。</translation>
    </message>
    <message>
        <source>Unlock the vault first: its key must be ready to keep the password of the package. Then press Pack again.</source>
        <translation>请先解锁保险库：其密钥须准备就绪才能保管文件包的密码。然后再次点击“打包”。</translation>
    </message>
    <message>
        <source>Keep the package&apos;s password safe.</source>
        <translation>请妥善保管该文件包的密码。</translation>
    </message>
    <message>
        <source>Vault locked</source>
        <translation>保险库已锁定</translation>
    </message>
    <message>
        <source>Remove the files extracted from the vault&apos;s packages? They can be extracted again after unlocking.</source>
        <translation>要删除从保险库文件包解压出的文件吗？解锁后可以重新解压。</translation>
    </message>
    <message>
        <source>Remove extracted files</source>
        <translation>删除解压的文件</translation>
    </message>
    <message>
        <source>Keep them</source>
        <translation>保留</translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation>首选项…</translation>
    </message>
    <message>
        <source>Import into the vault: a copy is kept in Documents/Nuvrel</source>
        <translation>导入到保险库：副本保存在“文档/Nuvrel”中</translation>
    </message>
    <message>
        <source>Nothing was packed. Open Nuvrel and unlock the vault first: its key is not ready to keep the passwords of new packages.</source>
        <translation>未打包任何内容。请先打开 Nuvrel 并解锁保险库：其密钥尚未准备好保管新文件包的密码。</translation>
    </message>
</context>
<context>
    <name>NvxWorker</name>
    <message>
        <source>%1 of %2 archive(s) failed: %3</source>
        <translation>%2 个压缩包中有 %1 个失败：%3</translation>
    </message>
    <message>
        <source>Operation failed</source>
        <translation>操作失败</translation>
    </message>
    <message>
        <source>its name leads outside the destination</source>
        <translation>其名称指向目标文件夹之外</translation>
    </message>
    <message>
        <source>a symbolic link in the destination is in the way</source>
        <translation>目标文件夹中的符号链接挡住了它</translation>
    </message>
    <message>
        <source>a symbolic link that points outside the destination</source>
        <translation>指向目标文件夹之外的符号链接</translation>
    </message>
    <message>
        <source>a device, FIFO or socket</source>
        <translation>设备、FIFO 或套接字</translation>
    </message>
    <message>
        <source>a hard link to nothing extracted here</source>
        <translation>指向未解压内容的硬链接</translation>
    </message>
    <message numerus="yes">
        <source>Kept as they were (%n file(s) already there):</source>
        <translation>
            <numerusform>已保留原有文件（%n 个文件已存在）：</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The %n file(s) it had replaced are back as they were.</source>
        <translation>
            <numerusform>被替换的 %n 个文件已恢复原样。</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Stored as read (%n file(s) changed meanwhile):</source>
        <translation>
            <numerusform>已按读取时的内容保存（%n 个文件在此期间发生了变化）：</numerusform>
        </translation>
    </message>
    <message>
        <source>The archive is cut short: everything before the cut was extracted, whatever followed it is missing.</source>
        <translation>压缩包不完整：截断处之前的内容已解压，之后的内容缺失。</translation>
    </message>
</context>
<context>
    <name>OverwriteDialog</name>
    <message>
        <source>File already exists</source>
        <translation>文件已存在</translation>
    </message>
    <message>
        <source>Nuvrel</source>
        <translation>Nuvrel</translation>
    </message>
    <message>
        <source>“%1” is already there.</source>
        <translation>“%1”已存在。</translation>
    </message>
    <message>
        <source>In %1. Replacing it puts it back should the extraction fail.</source>
        <translation>位于 %1。替换后若解压失败，原文件会被放回。</translation>
    </message>
    <message>
        <source>Apply to all</source>
        <translation>对其余文件执行相同操作</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>替换</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>保留两者</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>跳过</translation>
    </message>
    <message>
        <source>The file from the archive takes its place</source>
        <translation>用压缩包中的文件取代它</translation>
    </message>
    <message>
        <source>The file from the archive gets a number in its name</source>
        <translation>压缩包中的文件以带编号的名称保存</translation>
    </message>
    <message>
        <source>The file that is there stays as it is</source>
        <translation>保留现有文件不变</translation>
    </message>
    <message>
        <source>At the top of %1.</source>
        <translation>位于 %1 的顶层。</translation>
    </message>
    <message>
        <source>In %1 of %2.</source>
        <translation>位于 %2 的 %1 中。</translation>
    </message>
    <message>
        <source>The added file takes the entry&apos;s place</source>
        <translation>添加的文件取代该条目</translation>
    </message>
    <message>
        <source>The added file gets a number in its name</source>
        <translation>添加的文件名称中加上编号</translation>
    </message>
    <message>
        <source>The entry in the archive stays as it is</source>
        <translation>压缩文件中的条目保持不变</translation>
    </message>
</context>
<context>
    <name>PackController</name>
    <message>
        <source>Packing...</source>
        <translation>正在打包...</translation>
    </message>
    <message>
        <source>Extracting...</source>
        <translation>正在解压...</translation>
    </message>
    <message>
        <source>Pack succeeded!</source>
        <translation>打包成功！</translation>
    </message>
    <message>
        <source>Extract succeeded!</source>
        <translation>解压成功！</translation>
    </message>
    <message>
        <source>Pack failed: %1</source>
        <translation>打包失败：%1</translation>
    </message>
    <message>
        <source>Extract failed: %1</source>
        <translation>解压失败：%1</translation>
    </message>
    <message>
        <source>Pack succeeded</source>
        <translation>打包成功</translation>
    </message>
    <message>
        <source>Pack failed</source>
        <translation>打包失败</translation>
    </message>
    <message>
        <source>Extraction succeeded</source>
        <translation>解压成功</translation>
    </message>
    <message>
        <source>Extraction failed</source>
        <translation>解压失败</translation>
    </message>
    <message>
        <source>Changing...</source>
        <translation>正在更改...</translation>
    </message>
</context>
<context>
    <name>PackPage</name>
    <message>
        <source>Pack</source>
        <translation>打包</translation>
    </message>
    <message>
        <source>Already in the list</source>
        <translation>已在列表中</translation>
    </message>
    <message>
        <source>Clear list</source>
        <translation>清空列表</translation>
    </message>
    <message>
        <source>Remove all %1 items from the list? The files themselves are not touched.</source>
        <translation>从列表中移除全部 %1 项吗？文件本身不会受影响。</translation>
    </message>
    <message>
        <source>File Name</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>路径</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>Files to pack</source>
        <translation>要打包的文件</translation>
    </message>
    <message>
        <source>%1 items, %2 selected</source>
        <translation>%1 项，已选 %2 项</translation>
    </message>
    <message>
        <source>No files added yet</source>
        <translation>尚未添加文件</translation>
    </message>
    <message>
        <source>Drag &amp; drop files here, or use the buttons below</source>
        <translation>将文件拖放到这里，或使用下方按钮</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Add files to the list</source>
        <translation>将文件添加到列表</translation>
    </message>
    <message>
        <source>Select files to pack</source>
        <translation>选择要打包的文件</translation>
    </message>
    <message>
        <source>Folders</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>Add folders to the list</source>
        <translation>将文件夹添加到列表</translation>
    </message>
    <message>
        <source>Select directories to pack</source>
        <translation>选择要打包的文件夹</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Remove the selected items from the list</source>
        <translation>从列表中移除所选项</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清空</translation>
    </message>
    <message>
        <source>Remove every item from the list</source>
        <translation>从列表中移除所有项</translation>
    </message>
    <message>
        <source>Compress format</source>
        <translation>压缩格式</translation>
    </message>
    <message>
        <source>Encrypt</source>
        <translation>加密</translation>
    </message>
    <message>
        <source>Protect the archive with a password</source>
        <translation>用密码保护压缩包</translation>
    </message>
    <message>
        <source>Choose where to save the archive and pack the list</source>
        <translation>选择压缩包的保存位置并打包列表</translation>
    </message>
</context>
<context>
    <name>PasswordDialog</name>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Random Password</source>
        <translation>随机密码</translation>
    </message>
    <message>
        <source>Input password please!</source>
        <translation>请输入密码！</translation>
    </message>
    <message>
        <source>Password must be the same as confirm!</source>
        <translation>两次输入的密码必须一致！</translation>
    </message>
    <message>
        <source>Choose saved password</source>
        <translation>选择已保存的密码</translation>
    </message>
    <message>
        <source>Password for &quot;%1&quot;</source>
        <translation>“%1”的密码</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Copy Password</source>
        <translation>复制密码</translation>
    </message>
    <message>
        <source>Password copied!</source>
        <translation>密码已复制！</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>隐藏</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>显示</translation>
    </message>
    <message>
        <source>Hide password</source>
        <translation>隐藏密码</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>显示密码</translation>
    </message>
    <message>
        <source>This generated password is copied to the clipboard when you press OK, and kept with the package in the vault.</source>
        <translation>按“确定”时，此生成的密码会复制到剪贴板，并随文件包保存在保险库中。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Choose or type the password for the new package.</source>
        <translation>选择或输入新文件包的密码。</translation>
    </message>
    <message>
        <source>Type or choose the password that opens the archive.</source>
        <translation>输入或选择能打开此压缩文件的密码。</translation>
    </message>
    <message>
        <source>Fills in a new random password</source>
        <translation>填入一个新的随机密码</translation>
    </message>
    <message>
        <source>Copies the generated password to the clipboard</source>
        <translation>将生成的密码复制到剪贴板</translation>
    </message>
    <message>
        <source>Wrong password. Type it again.</source>
        <translation>密码错误，请重新输入。</translation>
    </message>
    <message>
        <source>Password for the new package</source>
        <translation>新文件包的密码</translation>
    </message>
    <message>
        <source>Please enter a master password.</source>
        <translation>请输入主密码。</translation>
    </message>
    <message>
        <source>Your saved passwords are sealed. Enter the master password to try them on this archive, or skip to type the archive&apos;s password.</source>
        <translation>已保存的密码已加密封存。输入主密码即可用它们尝试打开此压缩包，也可以跳过，直接输入压缩包的密码。</translation>
    </message>
    <message>
        <source>Master password</source>
        <translation>主密码</translation>
    </message>
    <message>
        <source>Opens the sealed saved passwords</source>
        <translation>打开已封存的已保存密码</translation>
    </message>
    <message>
        <source>Incorrect master password.</source>
        <translation>主密码不正确。</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>跳过</translation>
    </message>
    <message>
        <source>Type the archive&apos;s password instead</source>
        <translation>改为输入压缩包的密码</translation>
    </message>
</context>
<context>
    <name>PasswordStrength</name>
    <message>
        <source>Too short: at least %1 characters</source>
        <translation>太短：至少 %1 个字符</translation>
    </message>
    <message>
        <source>Very weak</source>
        <translation>非常弱</translation>
    </message>
    <message>
        <source>Weak</source>
        <translation>弱</translation>
    </message>
    <message>
        <source>Fair</source>
        <translation>一般</translation>
    </message>
    <message>
        <source>Strong</source>
        <translation>强</translation>
    </message>
    <message>
        <source>Very strong</source>
        <translation>非常强</translation>
    </message>
    <message>
        <source>The master password needs at least %1 characters.</source>
        <translation>主密码至少需要 %1 个字符。</translation>
    </message>
    <message>
        <source>This password is easy to guess. Press “%1” again to use it anyway, or choose a stronger one.</source>
        <translation>这个密码很容易被猜到。再按一次“%1”仍使用它，或换一个更强的密码。</translation>
    </message>
    <message>
        <source>Password strength: %1</source>
        <translation>密码强度：%1</translation>
    </message>
    <message>
        <source>Strength: %1</source>
        <translation>强度：%1</translation>
    </message>
</context>
<context>
    <name>PreferenceDialog</name>
    <message>
        <source>Password Manager</source>
        <translation>密码管理</translation>
    </message>
    <message>
        <source>Password Name</source>
        <translation>密码名称</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>上移</translation>
    </message>
    <message>
        <source>Down</source>
        <translation>下移</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Delete password</source>
        <translation>删除密码</translation>
    </message>
    <message>
        <source>Delete the saved password &quot;%1&quot;? This cannot be undone.</source>
        <translation>删除已保存的密码“%1”？此操作无法撤销。</translation>
    </message>
    <message>
        <source>Saved passwords</source>
        <translation>已保存的密码</translation>
    </message>
    <message>
        <source>Use the arrow keys to choose a password, then the buttons below to move or delete it.</source>
        <translation>用方向键选择密码，再用下方的按钮移动或删除它。</translation>
    </message>
    <message>
        <source>No saved passwords yet. Add one to offer it whenever a password is asked for.</source>
        <translation>还没有已保存的密码。添加后，每次需要输入密码时都会提供它。</translation>
    </message>
    <message>
        <source>Moves the chosen password up</source>
        <translation>将所选密码上移</translation>
    </message>
    <message>
        <source>Moves the chosen password down</source>
        <translation>将所选密码下移</translation>
    </message>
    <message>
        <source>Deletes the chosen password, after asking</source>
        <translation>确认后删除所选密码</translation>
    </message>
    <message>
        <source>Adds a new saved password</source>
        <translation>添加一个新的已保存密码</translation>
    </message>
    <message>
        <source>Saved passwords are sealed once a master password is set.</source>
        <translation>设置主密码后，已保存的密码将被加密封存。</translation>
    </message>
</context>
<context>
    <name>ProgressDialog</name>
    <message>
        <source>Nuvrel</source>
        <translation>Nuvrel</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Packing “%1”</source>
        <translation>正在打包“%1”</translation>
    </message>
    <message>
        <source>Extracting “%1”</source>
        <translation>正在解压“%1”</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>已处理 %1，共 %2</translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/秒</translation>
    </message>
    <message>
        <source>A few seconds left</source>
        <translation>还剩几秒</translation>
    </message>
    <message>
        <source>About %1 seconds left</source>
        <translation>大约还剩 %1 秒</translation>
    </message>
    <message>
        <source>About a minute left</source>
        <translation>大约还剩 1 分钟</translation>
    </message>
    <message>
        <source>About %1 minutes left</source>
        <translation>大约还剩 %1 分钟</translation>
    </message>
    <message>
        <source>About an hour left</source>
        <translation>大约还剩 1 小时</translation>
    </message>
    <message>
        <source>About %1 hours left</source>
        <translation>大约还剩 %1 小时</translation>
    </message>
    <message>
        <source>Current item: %1</source>
        <translation>当前文件：%1</translation>
    </message>
    <message>
        <source>Stops the operation; nothing of it is kept.</source>
        <translation>停止操作，其内容不会保留。</translation>
    </message>
    <message>
        <source>Stop packing “%1”? Nothing of it is kept.</source>
        <translation>要停止打包“%1”吗？其内容不会保留。</translation>
    </message>
    <message>
        <source>Stop extracting “%1”? Nothing of it is kept.</source>
        <translation>要停止解压“%1”吗？其内容不会保留。</translation>
    </message>
    <message>
        <source>Encrypting</source>
        <translation>正在加密</translation>
    </message>
    <message>
        <source>Extracting</source>
        <translation>正在解压</translation>
    </message>
    <message>
        <source>Compressing</source>
        <translation>正在压缩</translation>
    </message>
    <message>
        <source>Changing “%1”</source>
        <translation>正在更改“%1”</translation>
    </message>
    <message>
        <source>Decrypting</source>
        <translation>正在解密</translation>
    </message>
</context>
<context>
    <name>ResultDialog</name>
    <message>
        <source>Nuvrel</source>
        <translation>Nuvrel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>打开文件夹</translation>
    </message>
    <message>
        <source>Shows the result in the file manager</source>
        <translation>在文件管理器中显示结果</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Chinese, simplified</source>
        <translation>简体中文</translation>
    </message>
    <message>
        <source>Chinese, traditional</source>
        <translation>繁体中文</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>日文</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>韩文</translation>
    </message>
    <message>
        <source>Cyrillic (Windows)</source>
        <translation>西里尔文（Windows）</translation>
    </message>
    <message>
        <source>Cyrillic (DOS)</source>
        <translation>西里尔文（DOS）</translation>
    </message>
    <message>
        <source>Cyrillic (KOI8-R)</source>
        <translation>西里尔文（KOI8-R）</translation>
    </message>
    <message>
        <source>Western European (Windows)</source>
        <translation>西欧文字（Windows）</translation>
    </message>
    <message>
        <source>English (DOS)</source>
        <translation>英文（DOS）</translation>
    </message>
    <message>
        <source>Western European (DOS)</source>
        <translation>西欧文字（DOS）</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>自动</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>首选项</translation>
    </message>
    <message>
        <source>Where vault extractions go</source>
        <translation>保险库解压到的位置</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>从不</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 分钟</translation>
    </message>
    <message>
        <source>Lock the vault after no use for</source>
        <translation>闲置多久后锁定保险库</translation>
    </message>
    <message>
        <source>Keep them</source>
        <translation>保留它们</translation>
    </message>
    <message>
        <source>Ask each time</source>
        <translation>每次询问</translation>
    </message>
    <message>
        <source>Remove them</source>
        <translation>删除它们</translation>
    </message>
    <message>
        <source>On locking, files extracted from the vault</source>
        <translation>锁定时，从保险库解压的文件</translation>
    </message>
    <message>
        <source>Vault extractions go to</source>
        <translation>保险库解压到</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>选择…</translation>
    </message>
    <message>
        <source>Where vault extractions go: %1</source>
        <translation>保险库解压到的位置：%1</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>默认</translation>
    </message>
    <message>
        <source>Names in archives that do not say their encoding</source>
        <translation>未注明编码的压缩文件中的文件名</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>UpdateChecker</name>
    <message>
        <source>The installer address %1 is not a secure (https) address, so nothing was downloaded.</source>
        <translation>安装程序地址 %1 不是安全的 (https) 地址，因此未下载任何内容。</translation>
    </message>
    <message>
        <source>The update server gave no valid checksum for %1, so nothing was downloaded.</source>
        <translation>更新服务器未提供 %1 的有效校验值，因此未下载任何内容。</translation>
    </message>
    <message>
        <source>Cannot write to %1: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <source>The downloaded installer does not match the checksum the update server published. It was deleted and not started.</source>
        <translation>下载的安装程序与更新服务器公布的校验值不符，已将其删除且未运行。</translation>
    </message>
    <message>
        <source>Failed to launch the installer.</source>
        <translation>无法启动安装程序。</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>New version %1 available</source>
        <translation>发现新版本 %1</translation>
    </message>
    <message>
        <source>Downloading… %1%</source>
        <translation>正在下载… %1%</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>稍后</translation>
    </message>
    <message>
        <source>Downloading…</source>
        <translation>下载中…</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>下载进度</translation>
    </message>
    <message>
        <source>Closes this message; the next check offers the update again</source>
        <translation>关闭此提示；下次检查时会再次提供此更新</translation>
    </message>
    <message>
        <source>Downloads the new version and starts its installer</source>
        <translation>下载新版本并启动其安装程序</translation>
    </message>
</context>
<context>
    <name>UserData</name>
    <message>
        <source>Password Name</source>
        <translation>密码名称</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>The saved passwords cannot be read: %1
The file is kept as it is and nothing will be written to it until the program is started again.</source>
        <translation>无法读取已保存的密码：%1
该文件保持原样，在程序下次启动之前不会写入任何内容。</translation>
    </message>
    <message>
        <source>A copy was saved as: %1</source>
        <translation>已另存一份副本：%1</translation>
    </message>
    <message>
        <source>The saved passwords were not saved: their lock file %1 cannot be taken. Your changes are kept until it can be.</source>
        <translation>保存的密码未保存：无法获取其锁文件 %1。您的更改会保留，直到可以保存为止。</translation>
    </message>
</context>
<context>
    <name>VaultAuth</name>
    <message>
        <source>The vault&apos;s key file could not be written.</source>
        <translation>无法写入保险库的密钥文件。</translation>
    </message>
    <message>
        <source>The vault&apos;s key file is damaged. The vault stays locked and the library is left as it is.</source>
        <translation>保险库的密钥文件已损坏。保险库保持锁定，资料库保持原样。</translation>
    </message>
    <message>
        <source>The vault&apos;s key file asks for more work than a key file may (at most 4 passes and 1 GiB of memory), so it was not tried. The vault stays locked.</source>
        <translation>保险库的密钥文件要求的计算量超出了密钥文件允许的范围（最多 4 轮、1 GiB 内存），因此未予尝试。保险库保持锁定。</translation>
    </message>
    <message>
        <source>The vault&apos;s key file has changed since the vault was last unlocked, so no password was sealed to it. Put the vault&apos;s own key file back, or unlock with the master password of the new one.</source>
        <translation>自上次解锁保险库以来，保险库的密钥文件已被更改，因此没有密码被封存到它。请放回保险库原有的密钥文件，或使用新密钥文件的主密码解锁。</translation>
    </message>
</context>
</TS>
