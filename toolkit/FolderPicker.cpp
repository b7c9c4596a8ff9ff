/*
 * Runs a modal window that walks the drives and folders one level at a time. A folder change goes
 * through Enter, which reads the subfolders into m_entries, copies the path into the status line
 * and path box, and has ShowPage build buttons for one page of them. Clicks come back through
 * Notify, which leads to Enter, ShowPage or Choose. The path box, not the listed folder, decides
 * the result, and BrowseForFolder returns it only when the window closed with IDOK.
 */
#include "toolkit/FolderPicker.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/File.h"
#include "platform/PathSpace.h"
#include "platform/System.h"
#include "toolkit/Containers.h"
#include "toolkit/Controls.h"

namespace toolkit {

namespace {

constexpr Color kRowText = 0xffcccccc;
constexpr int kRowHeight = 22;
constexpr const char16_t* kPageFormat = u"%d / %d";

// "X:\..." with a drive letter: the only kind of path the picker gives back.
bool IsRootedPath(const std::u16string& path) {
    // Only the shape is tested, not whether the path exists: "C:\" passes, while "C:", "C:/a" and
    // "\\server\share" fail.
    return path.size() >= 3 && path[1] == u':' && path[2] == u'\\' &&
           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

bool IsFolder(const std::u16string& path) {
    platform::FileAttributes attributes;
    return platform::GetFileAttributes(path, &attributes) && attributes.directory;
}

}  // namespace

std::vector<std::u16string> ListFolderEntries(const std::u16string& folder) {
    std::vector<std::u16string> names;
    if (folder.empty()) {
        // Drive roots keep the order the platform gives; only subfolder names are sorted.
        for (char16_t letter : platform::GetDriveLetters()) {
            names.push_back(std::u16string(1, letter) + u":\\");
        }
        return names;
    }
    std::vector<platform::DirEntry> entries;
    // A folder that cannot be read looks the same to the caller as one without subfolders.
    if (!platform::FindFiles(JoinFolder(folder, u"*.*"), &entries)) {
        return names;
    }
    for (const platform::DirEntry& entry : entries) {
        if (entry.directory && entry.name != u"." && entry.name != u"..") {
            names.push_back(entry.name);
        }
    }
    // The order is by character code, so "Zoo" comes before "apple".
    std::sort(names.begin(), names.end());
    return names;
}

std::u16string JoinFolder(const std::u16string& folder, const std::u16string& entry) {
    if (folder.empty()) {
        return entry;
    }
    // A drive root already ends in a backslash, so "C:\" and "a" give "C:\a" without doubling it.
    return folder.back() == u'\\' ? folder + entry : folder + u"\\" + entry;
}

std::u16string ParentFolder(const std::u16string& folder) {
    std::u16string path = folder;
    // Trailing backslashes go first, or "C:\a\" would give "C:\a" as its own parent. Stopping at
    // three characters keeps "C:\" whole.
    while (path.size() > 3 && path.back() == u'\\') {
        path.pop_back();
    }
    if (path.size() <= 3) {
        return u"";
    }
    const size_t cut = path.find_last_of(u'\\');
    if (cut == std::u16string::npos) {
        return u"";
    }
    // For "C:\a" the cut is at 2 and the root keeps its backslash; for "C:\a\b" it is at 4, giving
    // "C:\a". The result is shorter than the input each time, which is what ends the loop in
    // InitWindow.
    return cut <= 2 ? path.substr(0, 3) : path.substr(0, cut);
}

std::u16string FormatPageNumber(const std::u16string& format, int page, int pages) {
    std::u16string out;
    int used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // The first "%d" takes the page and the second the page count, so a translated format must
        // keep that order. A third "%d", or a lone "%", is copied as it stands.
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'd' && used < 2) {
            for (char c : std::to_string(used++ == 0 ? page : pages)) {
                out.push_back(static_cast<char16_t>(c));
            }
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

CFolderPicker::CFolderPicker(std::u16string initialFolder, FolderPickerTexts texts)
    : m_texts(std::move(texts)), m_folder(std::move(initialFolder)) {}

void CFolderPicker::ApplyTexts() {
    const std::pair<const char16_t*, const std::u16string*> rows[] = {
        {u"lb_title", &m_texts.title}, {u"btn_up", &m_texts.up}, {u"btn_prev", &m_texts.previous},
        {u"btn_next", &m_texts.next},  {u"btn_ok", &m_texts.ok}, {u"btn_cancel", &m_texts.cancel},
    };
    for (const auto& [name, text] : rows) {
        Control* control = FindControl(name);
        if (control != nullptr && !text->empty()) {
            control->SetText(*text);
        }
    }
}

void CFolderPicker::InitWindow() {
    ApplyTexts();
    // Start at the nearest folder that exists; nothing at all gives the drive list.
    const std::u16string initial = IsRootedPath(m_folder) ? m_folder : u"";
    std::u16string start = initial;
    // With only "D:\" present, "D:\Games\Old" steps through "D:\Games" to "D:\". If the drive is
    // missing too, the empty string ends the loop.
    while (!start.empty() && !IsFolder(start)) {
        start = ParentFolder(start);
    }
    Enter(start);
    if (auto* edit = Find<Edit>(u"edit_path")) {
        // Enter has just put the existing ancestor in the box. The requested path goes back in,
        // even if it does not exist yet, so that pressing OK returns it.
        edit->SetText(initial.empty() ? start : initial);
        edit->SetCaret(edit->GetText().size());
        // Typing and pasting go to the path box from the start.
        GetPaintManager().SetFocus(edit);
    }
}

void CFolderPicker::Enter(const std::u16string& folder) {
    m_folder = folder;
    m_entries = ListFolderEntries(folder);
    if (Control* status = FindControl(u"lb_status")) {
        status->SetText(folder);
    }
    if (auto* edit = Find<Edit>(u"edit_path")) {
        edit->SetText(folder);
    }
    ShowPage(0);
}

void CFolderPicker::ShowPage(int page) {
    auto* rows = Find<Container>(u"vlt_rows");
    if (rows == nullptr) {
        return;
    }
    // Rounds up: 23 entries make (23 + 9) / 10 = 3 pages. An empty folder still counts as one
    // page, which keeps the clamp below valid.
    const int pages = std::max(1, static_cast<int>((m_entries.size() + kRowsPerPage - 1) / kRowsPerPage));
    m_page = std::clamp(page, 0, pages - 1);
    rows->RemoveAll();
    const size_t first = static_cast<size_t>(m_page) * kRowsPerPage;
    for (size_t i = first; i < m_entries.size() && i < first + kRowsPerPage; ++i) {
        auto row = std::make_unique<Button>();
        // The rows share one name, which Notify matches on; the user data tells them apart and is
        // what EnterRow joins to the folder.
        row->SetName(u"folder_row");
        row->SetText(m_entries[i]);
        row->SetUserData(m_entries[i]);
        row->SetTextColor(kRowText);
        row->SetFixedHeight(kRowHeight);
        row->SetTextStyle(kSingleLine | kVAlignCenter | kAlignLeft);
        rows->Add(std::move(row));
    }
    if (Control* prev = FindControl(u"btn_prev")) {
        prev->SetEnabled(m_page > 0);
    }
    if (Control* next = FindControl(u"btn_next")) {
        next->SetEnabled(m_page + 1 < pages);
    }
    if (Control* number = FindControl(u"lb_page")) {
        number->SetText(pages > 1
                            ? FormatPageNumber(m_texts.pageFormat.empty() ? kPageFormat : m_texts.pageFormat,
                                               m_page + 1, pages)
                            : u"");
    }
}

void CFolderPicker::EnterRow(const Control& row) {
    const uint64_t now = platform::GetTickCount64();
    // Entering a folder puts new rows under the pointer, so the second click would open one of
    // those. After an entry at tick 10000, a click at 10300 is dropped and one at 10500 counts.
    // Zero means no row was entered yet.
    if (m_enteredAt != 0 && now - m_enteredAt < kDoubleClickMs) {
        return;  // the second click of the double click that entered this folder
    }
    m_enteredAt = now;
    // The joined path is a new string, complete before Enter replaces the rows, so the clicked row
    // is not read after that.
    Enter(JoinFolder(m_folder, row.GetUserData()));
}

void CFolderPicker::Choose() {
    auto* edit = Find<Edit>(u"edit_path");
    std::u16string path = edit != nullptr ? edit->GetText() : m_folder;
    if (!IsRootedPath(path)) {
        if (Control* status = FindControl(u"lb_status")) {
            status->SetText(m_texts.pathHint.empty() ? u"请输入完整的路径，例如 D:\\Games"
                                                     : m_texts.pathHint);
        }
        return;
    }
    // "D:\Games\" becomes "D:\Games", but "D:\" stays, since "D:" alone would not be a rooted
    // path.
    if (path.size() > 3 && path.back() == u'\\') {
        path.pop_back();
    }
    m_result = path;
    Close(IDOK);
}

void CFolderPicker::Notify(Notification& msg) {
    if (msg.type == u"click" && msg.sender != nullptr) {
        const std::u16string& name = msg.sender->GetName();
        if (name == u"folder_row") {
            EnterRow(*msg.sender);
            return;
        }
        if (name == u"btn_up") {
            Enter(ParentFolder(m_folder));
            return;
        }
        if (name == u"btn_prev" || name == u"btn_next") {
            // No bounds check is needed here because ShowPage clamps the page.
            ShowPage(m_page + (name == u"btn_next" ? 1 : -1));
            return;
        }
        if (name == u"btn_ok") {
            Choose();
            return;
        }
        if (name == u"btn_cancel") {
            Close(IDCANCEL);
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

std::u16string BrowseForFolder(HWND owner, const std::u16string& initialFolder,
                               const FolderPickerTexts& texts) {
    CFolderPicker picker(initialFolder, texts);
    if (picker.Create(owner, texts.title.empty() ? u"选择文件夹" : texts.title, platform::WS_POPUP, 0) ==
        nullptr) {
        // A window that could not be created gives the same empty result as a cancelled one.
        return u"";
    }
    picker.CenterWindow();
    return picker.ShowModal() == IDOK ? picker.Result() : u"";
}

}  // namespace toolkit
