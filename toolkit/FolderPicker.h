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

class CFolderPicker : public WindowImplBase {
public:
    static constexpr int kRowsPerPage = 10;

    explicit CFolderPicker(std::u16string initialFolder);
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
    void Enter(const std::u16string& folder);
    void ShowPage(int page);
    void Choose();

    std::u16string m_folder;
    std::vector<std::u16string> m_entries;
    int m_page = 0;
    std::u16string m_result;
};

// Runs the picker over `owner` starting at `initialFolder`; the chosen folder
// (a path longer than 3 characters loses a trailing "\") or empty when cancelled.
std::u16string BrowseForFolder(HWND owner, const std::u16string& initialFolder);

}  // namespace toolkit
