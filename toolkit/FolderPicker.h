#pragma once
// The toolkit's own folder picker: a small modal window that lists the drives
// and folders of the Windows path space a page at a time, with a path box a
// person can type into. It needs no desktop portal or dialog program.

#include <string>
#include <vector>

#include "toolkit/WindowImplBase.h"

namespace toolkit {

// The drive roots ("C:\", ...) for an empty folder, else the names of the
// folder's subfolders in name order; empty when the folder cannot be read.
std::vector<std::u16string> ListFolderEntries(const std::u16string& folder);
// "C:\a" + "b" -> "C:\a\b"; "" + "C:\" -> "C:\".
std::u16string JoinFolder(const std::u16string& folder, const std::u16string& entry);
// "C:\a\b" -> "C:\a"; "C:\a" -> "C:\"; a drive root -> "" (the drive list).
std::u16string ParentFolder(const std::u16string& folder);

// The picker's texts in the user's language; an empty text keeps the layout's.
struct FolderPickerTexts {
    std::u16string title;
    std::u16string up;
    std::u16string previous;
    std::u16string next;
    std::u16string pageFormat;  // two "%d": the page and the number of pages
    std::u16string pathHint;    // shown when the typed path is not a full one
    std::u16string ok;
    std::u16string cancel;
};

// "Page %d of %d" with 2 and 5 -> "Page 2 of 5".
std::u16string FormatPageNumber(const std::u16string& format, int page, int pages);

class CFolderPicker : public WindowImplBase {
public:
    static constexpr int kRowsPerPage = 10;
    // A second click this soon after a row was entered belongs to a double click.
    static constexpr uint32_t kDoubleClickMs = 500;

    explicit CFolderPicker(std::u16string initialFolder, FolderPickerTexts texts = {});
    std::u16string GetWindowClassName() const override { return u"FolderPicker"; }

    // The folder whose entries are listed ("" for the drives) and the chosen result.
    const std::u16string& CurrentFolder() const { return m_folder; }
    const std::u16string& Result() const { return m_result; }
    int Page() const { return m_page; }

protected:
    std::u16string GetSkinFile() override { return u"FolderPicker.xml"; }
    void InitWindow() override;
    void Notify(Notification& msg) override;

private:
    void ApplyTexts();
    void Enter(const std::u16string& folder);
    void EnterRow(const Control& row);
    void ShowPage(int page);
    void Choose();

    FolderPickerTexts m_texts;
    uint64_t m_enteredAt = 0;  // when a row was last entered
    std::u16string m_folder;
    std::vector<std::u16string> m_entries;
    int m_page = 0;
    std::u16string m_result;
};

// Runs the picker over `owner` starting at `initialFolder`; the chosen folder
// (a path longer than 3 characters loses a trailing "\") or empty when cancelled.
std::u16string BrowseForFolder(HWND owner, const std::u16string& initialFolder,
                               const FolderPickerTexts& texts = {});

}  // namespace toolkit
