#pragma once
// The leaf controls: label, button, option box, edit box, combo box, progress bar.

#include <vector>

#include "toolkit/Control.h"

namespace toolkit {

class Label : public Control {
public:
    std::u16string_view GetClass() const override { return u"Label"; }
};

// State images by name: normal, hot (hovered), pushed, focused, disabled.
class Button : public Label {
public:
    Button();
    std::u16string_view GetClass() const override { return u"Button"; }
    bool IsFocusable() const override { return true; }
    bool IsInteractive() const override { return true; }
    bool Activate() override;
    void DoEvent(Event& event) override;

    void SetNormalImage(std::u16string_view image);
    void SetHotImage(std::u16string_view image);
    void SetPushedImage(std::u16string_view image);
    void SetDisabledImage(std::u16string_view image);

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
    void PaintBkColor(cairo_t* cr) override;
    void PaintStatusImage(cairo_t* cr) override;
    void PaintText(cairo_t* cr) override;
    Color CurrentTextColor() const;

    std::u16string normalImage_;
    std::u16string hotImage_;
    std::u16string pushedImage_;
    std::u16string focusedImage_;
    std::u16string disabledImage_;
    Color hotTextColor_ = 0;
    Color pushedTextColor_ = 0;
    Color hotBkColor_ = 0;
    Color pushedBkColor_ = 0;
    bool pressed_ = false;  // pointer went down here and is still held
    bool hot_ = false;      // pointer is over it
};

// A check box, or a radio button when it has a group.
class Option : public Button {
public:
    std::u16string_view GetClass() const override { return u"Option"; }
    bool IsSelected() const { return selected_; }
    // Sends "selectchanged" when the state changes and the control is in a window.
    void Selected(bool selected);
    const std::u16string& GetGroup() const { return group_; }
    bool Activate() override;

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
    void PaintStatusImage(cairo_t* cr) override;
    void PaintText(cairo_t* cr) override;

private:
    bool selected_ = false;
    std::u16string group_;
    std::u16string selectedImage_;
    std::u16string selectedHotImage_;
    Color selectedTextColor_ = 0;
};

// A single-line text field. Typing, deleting, cutting and pasting through the
// window send "textchanged"; SetText does not.
class Edit : public Label {
public:
    Edit();
    std::u16string_view GetClass() const override { return u"Edit"; }
    bool IsFocusable() const override { return true; }
    bool IsInteractive() const override { return true; }
    void SetText(std::u16string_view text) override;
    bool IsReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    size_t GetCaret() const { return caret_; }
    void SetCaret(size_t caret);
    // The caret's rectangle in window coordinates (for the input method).
    Rect CaretRect() const;
    void DoEvent(Event& event) override;

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
    void PaintText(cairo_t* cr) override;

private:
    Rect TextArea() const;
    void Insert(std::u16string_view text);
    void ClipboardKey(uint32_t key);
    void Changed();
    int ScrollFor(const Rect& area) const;

    bool readOnly_ = false;
    size_t maxChars_ = 255;
    size_t caret_ = 0;
    // Everything is selected (after Ctrl+A); the next key replaces or deletes it.
    bool allSelected_ = false;
    Color caretColor_ = 0;
    Color selectionColor_ = 0x803399ff;
};

// A closed box showing the selected item, and a list that drops down below it.
class Combo : public Button {
public:
    Combo();
    std::u16string_view GetClass() const override { return u"Combo"; }

    struct Item {
        std::u16string text;
        int height = 24;
        std::u16string userData;
    };
    int GetCount() const { return static_cast<int>(items_.size()); }
    const Item* GetItem(int index) const;
    void AddItem(Item item);
    void RemoveAll();
    int GetCurSel() const { return current_; }
    // False for an index outside the list. Sends "itemselect" when in a window and notify is set.
    bool SelectItem(int index, bool notify = true);
    bool IsDropped() const { return dropped_; }
    // Opens the list (a click on the box does the same).
    void DropDown();
    void CloseUp();
    const std::u16string& GetText() const override;
    Size GetDropBoxSize() const { return dropBox_; }
    bool Activate() override;
    void DoEvent(Event& event) override;

    void PaintPopup(cairo_t* cr, const Rect& rc) override;
    void PopupEvent(Event& event, const Rect& rc) override;
    void PopupClosed() override;

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
    void PaintStatusImage(cairo_t* cr) override;
    void PaintText(cairo_t* cr) override;

private:
    int ItemAt(const Rect& rc, Point pt) const;

    std::vector<Item> items_;
    int current_ = -1;
    int hotItem_ = -1;
    bool dropped_ = false;
    Size dropBox_;
    Rect itemTextPadding_;
    uint32_t itemAlign_ = kAlignLeft;
    int itemFont_ = -1;
    Color itemTextColor_ = 0;
    Color itemBkColor_ = 0;
    Color itemLineColor_ = 0;
    Color itemHotBkColor_ = 0;
    Color itemHotTextColor_ = 0;
    Color itemSelectedBkColor_ = 0;
    Color itemSelectedTextColor_ = 0;
    std::u16string empty_;
};

// A horizontal bar: background, and the foreground image drawn over the part
// that value / (max - min) covers.
class Progress : public Label {
public:
    Progress();
    std::u16string_view GetClass() const override { return u"Progress"; }
    int GetMinValue() const { return min_; }
    int GetMaxValue() const { return max_; }
    void SetMinValue(int v);
    void SetMaxValue(int v);
    int GetValue() const { return value_; }
    // Stored as given; drawing clamps it into the range.
    void SetValue(int v);

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
    void PaintStatusImage(cairo_t* cr) override;

private:
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
};

}  // namespace toolkit
