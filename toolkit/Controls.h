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
    void PaintBkColor(Canvas& cr) override;
    void PaintStatusImage(Canvas& cr) override;
    void PaintText(Canvas& cr) override;
    Color CurrentTextColor() const;

    std::u16string m_normalImage;
    std::u16string m_hotImage;
    std::u16string m_pushedImage;
    std::u16string m_focusedImage;
    std::u16string m_disabledImage;
    Color m_hotTextColor = 0;
    Color m_pushedTextColor = 0;
    Color m_hotBkColor = 0;
    Color m_pushedBkColor = 0;
    bool m_pressed = false;  // pointer went down here and is still held
    bool m_hot = false;      // pointer is over it
};

// A check box, or a radio button when it has a group.
class Option : public Button {
public:
    std::u16string_view GetClass() const override { return u"Option"; }
    bool IsSelected() const { return m_selected; }
    // Sends "selectchanged" when the state changes and the control is in a window.
    void Selected(bool selected);
    const std::u16string& GetGroup() const { return m_group; }
    bool Activate() override;

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
    void PaintStatusImage(Canvas& cr) override;
    void PaintText(Canvas& cr) override;

private:
    bool m_selected = false;
    std::u16string m_group;
    std::u16string m_selectedImage;
    std::u16string m_selectedHotImage;
    Color m_selectedTextColor = 0;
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
    bool IsReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    size_t GetCaret() const { return m_caret; }
    void SetCaret(size_t caret);
    // The caret's rectangle in window coordinates (for the input method).
    Rect CaretRect() const;
    void DoEvent(Event& event) override;

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
    void PaintText(Canvas& cr) override;

private:
    Rect TextArea() const;
    void Insert(std::u16string_view text);
    void ClipboardKey(uint32_t key);
    void Changed();
    int ScrollFor(const Rect& area) const;

    bool m_readOnly = false;
    size_t m_maxChars = 255;
    size_t m_caret = 0;
    // Everything is selected (after Ctrl+A); the next key replaces or deletes it.
    bool m_allSelected = false;
    Color m_caretColor = 0;
    Color m_selectionColor = 0x803399ff;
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
    int GetCount() const { return static_cast<int>(m_items.size()); }
    const Item* GetItem(int index) const;
    void AddItem(Item item);
    void RemoveAll();
    int GetCurSel() const { return m_current; }
    // False for an index outside the list. Sends "itemselect" when in a window and notify is set.
    bool SelectItem(int index, bool notify = true);
    bool IsDropped() const { return m_dropped; }
    // Opens the list (a click on the box does the same).
    void DropDown();
    void CloseUp();
    const std::u16string& GetText() const override;
    Size GetDropBoxSize() const { return m_dropBox; }
    bool Activate() override;
    void DoEvent(Event& event) override;

    void PaintPopup(Canvas& cr, const Rect& rc) override;
    void PopupEvent(Event& event, const Rect& rc) override;
    void PopupClosed() override;

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
    void PaintStatusImage(Canvas& cr) override;
    void PaintText(Canvas& cr) override;

private:
    int ItemAt(const Rect& rc, Point pt) const;

    std::vector<Item> m_items;
    int m_current = -1;
    int m_hotItem = -1;
    bool m_dropped = false;
    Size m_dropBox;
    Rect m_itemTextPadding;
    uint32_t m_itemAlign = kAlignLeft;
    int m_itemFont = -1;
    Color m_itemTextColor = 0;
    Color m_itemBkColor = 0;
    Color m_itemLineColor = 0;
    Color m_itemHotBkColor = 0;
    Color m_itemHotTextColor = 0;
    Color m_itemSelectedBkColor = 0;
    Color m_itemSelectedTextColor = 0;
    std::u16string m_empty;
};

// A horizontal bar: background, and the foreground image drawn over the part
// that value / (max - min) covers.
class Progress : public Label {
public:
    Progress();
    std::u16string_view GetClass() const override { return u"Progress"; }
    int GetMinValue() const { return m_min; }
    int GetMaxValue() const { return m_max; }
    void SetMinValue(int v);
    void SetMaxValue(int v);
    int GetValue() const { return m_value; }
    // Stored as given; drawing clamps it into the range.
    void SetValue(int v);

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
    void PaintStatusImage(Canvas& cr) override;

private:
    int m_min = 0;
    int m_max = 100;
    int m_value = 0;
};

}  // namespace toolkit
