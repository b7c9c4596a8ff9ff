/*
 * Gives buttons, options, edit boxes, combos and progress bars their input handling, state changes
 * and painting on top of Label and Control. Events enter through DoEvent, which updates state such
 * as m_hot, m_pressed or the caret and may end in Activate or a text change; the new state is
 * stored before the manager is sent a notification. Painting only reads that state. ApplyAttribute
 * takes a class's own names and passes the rest to its base class. Without a manager there are no
 * fonts, notifications or popups, so that work is skipped. An open combo list gets its input
 * through PopupEvent, apart from the combo's own DoEvent.
 */
#include "toolkit/Controls.h"

#include <algorithm>

#include "toolkit/Manager.h"

namespace toolkit {

namespace {

// The value is parsed only to check it; the text itself is stored and handed to DrawImageAttr at
// paint time. A malformed value leaves the old image in place, as SetAttribute promises.
bool SetImageAttr(std::u16string& target, std::u16string_view value, Control& control) {
    if (!ParseImageSpec(value)) {
        return false;
    }
    target = value;
    control.Invalidate();
    return true;
}

// Stores the parsed colour, or leaves the target untouched when parsing fails. The optional
// colours of these classes use 0 for "not set", so writing 0 brings the fallback colour back.
bool SetColorAttr(Color& target, std::u16string_view value, Control& control) {
    auto c = ParseColor(value);
    if (!c) {
        return false;
    }
    target = *c;
    control.Invalidate();
    return true;
}

// Tells the second half of a UTF-16 surrogate pair. Edit uses it so that the caret and deletions
// step over both halves of a character at once.
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

// ---------------------------------------------------------------- Button

Button::Button() {
    m_textStyle = kSingleLine | kVAlignCenter | kAlignCenter;
}

void Button::SetNormalImage(std::u16string_view image) {
    // The result is dropped, so a malformed image text silently keeps the previous image. The
    // other image setters behave the same way.
    SetImageAttr(m_normalImage, image, *this);
}
void Button::SetHotImage(std::u16string_view image) {
    SetImageAttr(m_hotImage, image, *this);
}
void Button::SetPushedImage(std::u16string_view image) {
    SetImageAttr(m_pushedImage, image, *this);
}
void Button::SetDisabledImage(std::u16string_view image) {
    SetImageAttr(m_disabledImage, image, *this);
}

bool Button::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"normalimage") {
        return SetImageAttr(m_normalImage, value, *this);
    }
    if (name == u"hotimage") {
        return SetImageAttr(m_hotImage, value, *this);
    }
    if (name == u"pushedimage") {
        return SetImageAttr(m_pushedImage, value, *this);
    }
    if (name == u"focusedimage") {
        return SetImageAttr(m_focusedImage, value, *this);
    }
    if (name == u"disabledimage") {
        return SetImageAttr(m_disabledImage, value, *this);
    }
    if (name == u"hottextcolor") {
        return SetColorAttr(m_hotTextColor, value, *this);
    }
    if (name == u"pushedtextcolor") {
        return SetColorAttr(m_pushedTextColor, value, *this);
    }
    if (name == u"hotbkcolor") {
        return SetColorAttr(m_hotBkColor, value, *this);
    }
    if (name == u"pushedbkcolor") {
        return SetColorAttr(m_pushedBkColor, value, *this);
    }
    return Label::ApplyAttribute(name, value);
}

// Control::Activate decides whether a click may happen at all; when it refuses, nothing is sent.
// Option and Combo override this method, and the mouse and key paths in DoEvent reach their
// versions through the virtual call.
bool Button::Activate() {
    if (!Control::Activate()) {
        return false;
    }
    if (m_manager != nullptr) {
        m_manager->SendNotify(this, u"click");
    }
    return true;
}

void Button::DoEvent(Event& event) {
    switch (event.type) {
        case EventType::MouseEnter:
            m_hot = true;
            Invalidate();
            return;
        case EventType::MouseLeave:
            // m_pressed stays set, so a press that leaves the button is only suspended; moving
            // back in makes it look pushed again.
            m_hot = false;
            Invalidate();
            return;
        case EventType::ButtonDown:
            m_pressed = true;
            // A press counts as hot even if no MouseEnter came first, because the pushed look
            // needs both flags.
            m_hot = true;
            Invalidate();
            return;
        case EventType::MouseMove:
            // While the button is held, m_hot follows the pointer. The flags differ exactly when
            // the pointer has crossed the edge, so flipping m_hot is the same as assigning it and
            // repaints only on a crossing.
            if (m_pressed && m_hot != m_rect.Contains(event.pt)) {
                m_hot = !m_hot;
                Invalidate();
            }
            return;
        case EventType::ButtonUp:
            if (m_pressed) {
                // Cleared before Activate runs, so a "click" handler sees the button already
                // released.
                m_pressed = false;
                Invalidate();
                // Releasing outside the rectangle cancels the click; a release without an earlier
                // press on this button does nothing.
                if (m_rect.Contains(event.pt)) {
                    Activate();
                }
            }
            return;
        case EventType::KeyDown:
            if (event.key == vk::kSpace || event.key == vk::kReturn) {
                Activate();
            }
            return;
        case EventType::SetFocus:
        case EventType::KillFocus:
            Invalidate();
            return;
        default:
            Label::DoEvent(event);
    }
}

// Picks the most specific colour that is set: pushed, then hot, then the plain background. A
// button with only a hot colour therefore keeps it while pressed, and a disabled one uses the
// plain background.
void Button::PaintBkColor(Canvas& cr) {
    Color c = m_bkColor;
    if (m_enabled && m_pressed && m_hot && m_pushedBkColor != 0) {
        c = m_pushedBkColor;
    } else if (m_enabled && m_hot && m_hotBkColor != 0) {
        c = m_hotBkColor;
    }
    // A colour whose top byte is 0 paints nothing, which covers the unset value 0 as well.
    if ((c >> 24) == 0) {
        return;
    }
    if (m_borderRound.cx > 0 || m_borderRound.cy > 0) {
        FillRoundRect(cr, m_rect, m_borderRound, c);
    } else {
        FillRect(cr, m_rect, c);
    }
}

// Each condition draws as its last test, and DrawImageAttr returns false when there is nothing
// drawable. A state without an image thus falls through to the next candidate and finally to the
// normal image, so the order of the branches is the order of precedence.
void Button::PaintStatusImage(Canvas& cr) {
    if (!m_enabled && DrawImageAttr(cr, m_disabledImage, m_rect)) {
        // drawn
    } else if (m_enabled && m_pressed && m_hot && DrawImageAttr(cr, m_pushedImage, m_rect)) {
        // drawn
    } else if (m_enabled && m_hot && DrawImageAttr(cr, m_hotImage, m_rect)) {
        // drawn
    } else if (IsFocused() && DrawImageAttr(cr, m_focusedImage, m_rect)) {
        // drawn
    } else {
        DrawImageAttr(cr, m_normalImage, m_rect);
    }
    // The foreground image goes over whichever state image was chosen, so it must come last.
    DrawImageAttr(cr, m_foreImage, m_rect);
}

// Disabled wins over every pointer state, then pushed, then hot. An unset colour falls through to
// the next one; TextColorOr does the same for the disabled colour.
Color Button::CurrentTextColor() const {
    if (!m_enabled) {
        return TextColorOr(m_disabledTextColor);
    }
    if (m_pressed && m_hot && m_pushedTextColor != 0) {
        return m_pushedTextColor;
    }
    if (m_hot && m_hotTextColor != 0) {
        return m_hotTextColor;
    }
    return m_textColor;
}

void Button::PaintText(Canvas& cr) {
    if (m_text.empty() || m_manager == nullptr) {
        return;
    }
    TextPainter::Draw(cr, m_manager->Fonts(), m_font, m_text, m_rect.Deflate(m_textPadding),
                      CurrentTextColor(), m_textStyle);
}

// ---------------------------------------------------------------- Option

void Option::Selected(bool selected) {
    // Setting the state it already has sends no notification and does not touch the group, which
    // also stops repeated calls from going round.
    if (m_selected == selected) {
        return;
    }
    m_selected = selected;
    // Only selecting involves the group; deselecting skips it. m_selected is already true here, so
    // the manager finds this option in its new state.
    if (selected && !m_group.empty() && m_manager != nullptr) {
        m_manager->GroupSelected(this);
    }
    Invalidate();
    if (m_manager != nullptr) {
        m_manager->SendNotify(this, u"selectchanged", selected ? 1 : 0);
    }
}

// Calls Control::Activate and not Button's, which would send "click" before the selection changed.
// An ungrouped option toggles; one in a group can only be switched on by a click. Clicking a
// grouped option that is already selected sends "click" but no "selectchanged".
bool Option::Activate() {
    if (!Control::Activate()) {
        return false;
    }
    // The new state is in place before "click" is raised, so handlers read it.
    Selected(m_group.empty() ? !m_selected : true);
    if (m_manager != nullptr) {
        m_manager->SendNotify(this, u"click");
    }
    return true;
}

bool Option::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"selected") {
        auto b = ParseBool(value);
        if (!b) {
            return false;
        }
        // Goes through the same path as a click, so with a manager it can raise "selectchanged".
        // The group is told only if its name was applied before this attribute.
        Selected(*b);
        return true;
    }
    if (name == u"group") {
        m_group = value;
        return true;
    }
    if (name == u"selectedimage") {
        return SetImageAttr(m_selectedImage, value, *this);
    }
    if (name == u"selectedhotimage") {
        return SetImageAttr(m_selectedHotImage, value, *this);
    }
    if (name == u"selectedtextcolor") {
        return SetColorAttr(m_selectedTextColor, value, *this);
    }
    return Button::ApplyAttribute(name, value);
}

void Option::PaintStatusImage(Canvas& cr) {
    if (m_selected) {
        // The short-circuit tries the selected hot image first and the plain selected image next.
        // If neither can be drawn, the option falls back to the unselected look of Button.
        if ((m_hot && m_enabled && DrawImageAttr(cr, m_selectedHotImage, m_rect)) ||
            DrawImageAttr(cr, m_selectedImage, m_rect)) {
            // Returning here bypasses Button::PaintStatusImage, which would otherwise draw the
            // foreground image.
            DrawImageAttr(cr, m_foreImage, m_rect);
            return;
        }
    }
    Button::PaintStatusImage(cr);
}

void Option::PaintText(Canvas& cr) {
    if (m_text.empty() || m_manager == nullptr) {
        return;
    }
    // The selected colour beats the hot and pushed colours. A disabled option ignores it and takes
    // the disabled colour from CurrentTextColor.
    Color color =
        (m_selected && m_enabled && m_selectedTextColor != 0) ? m_selectedTextColor : CurrentTextColor();
    TextPainter::Draw(cr, m_manager->Fonts(), m_font, m_text, m_rect.Deflate(m_textPadding), color,
                      m_textStyle);
}

// ---------------------------------------------------------------- Edit

Edit::Edit() {
    m_textStyle = kSingleLine | kVAlignCenter;
}

// A change made by the program is a change too, as with a native edit box:
// whoever listens for the text hears of it, but only when it really changed.
void Edit::SetText(std::u16string_view text) {
    // A copy is needed because the next call replaces m_text.
    const std::u16string before = m_text;
    Control::SetText(text.substr(0, std::min(text.size(), m_maxChars)));
    // The old caret could lie beyond the end of a shorter text, so it moves to the new end;
    // m_caret must stay within 0 and m_text.size().
    m_caret = m_text.size();
    m_allSelected = false;
    if (m_manager != nullptr && IsFocused()) {
        m_manager->CaretMoved();
    }
    // The comparison uses the text after the length limit. With a limit of 3 and "abc" in place,
    // setting "abcd" is cut to "abc" again and sends nothing.
    if (m_manager != nullptr && m_text != before) {
        m_manager->SendNotify(this, u"textchanged");
    }
}

void Edit::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    Invalidate();
}

// Every caret move goes through the clamp here and ends the select-all state. The manager hears of
// it only when this control has the focus.
void Edit::SetCaret(size_t caret) {
    m_caret = std::min(caret, m_text.size());
    m_allSelected = false;
    Invalidate();
    if (m_manager != nullptr && IsFocused()) {
        m_manager->CaretMoved();
    }
}

bool Edit::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"readonly") {
        auto b = ParseBool(value);
        if (!b) {
            return false;
        }
        SetReadOnly(*b);
        return true;
    }
    if (name == u"maxchar") {
        auto n = ParseInt(value);
        // A limit must be at least 1. Text already present is not shortened; the limit acts on
        // later SetText and Insert calls.
        if (!n || *n <= 0) {
            return false;
        }
        m_maxChars = static_cast<size_t>(*n);
        return true;
    }
    if (name == u"caretcolor") {
        return SetColorAttr(m_caretColor, value, *this);
    }
    if (name == u"selectioncolor") {
        return SetColorAttr(m_selectionColor, value, *this);
    }
    return Label::ApplyAttribute(name, value);
}

Rect Edit::TextArea() const {
    return m_rect.Deflate(m_textPadding);
}

// Returns how far the text shifts left so that the caret stays visible. It is computed afresh from
// the caret each time, not stored. With an area 102 wide the room is 100: a caret at 150 gives a
// scroll of 50, and one at 80 gives 0. The 2 pixels held back leave space for the caret's own
// width.
int Edit::ScrollFor(const Rect& area) const {
    if (m_manager == nullptr) {
        return 0;
    }
    int caretX = TextPainter::XOfIndex(m_manager->Fonts(), m_font, m_text, m_caret);
    int room = area.Width() - 2;
    return caretX > room ? caretX - room : 0;
}

Rect Edit::CaretRect() const {
    if (m_manager == nullptr) {
        return {};
    }
    Rect area = m_rect.Deflate(m_textPadding);
    int x = area.left - ScrollFor(area) + TextPainter::XOfIndex(m_manager->Fonts(), m_font, m_text, m_caret);
    int h = TextPainter::LineHeight(m_manager->Fonts(), m_font);
    int top = area.top + (area.Height() - h) / 2;
    return {x, top, x + 1, top + h};
}

// Common end of every edit made by the user. Call it only once m_text and m_caret agree again,
// because the "textchanged" handler may read or replace the text.
void Edit::Changed() {
    Invalidate();
    if (m_manager != nullptr) {
        m_manager->CaretMoved();
        m_manager->SendNotify(this, u"textchanged");
    }
}

// Typed and pasted text both end up here. Control characters are dropped, so a pasted "a", line
// break, "b" becomes "ab".
void Edit::Insert(std::u16string_view text) {
    std::u16string clean;
    for (char16_t c : text) {
        if (c >= 0x20 && c != 0x7f) {
            clean.push_back(c);
        }
    }
    // Leaving before the selection is cleared keeps a lone control character, such as the one
    // Enter produces, from wiping the selected text.
    if (clean.empty()) {
        return;
    }
    if (m_allSelected) {
        m_text.clear();
        m_caret = 0;
        m_allSelected = false;
    }
    // The test avoids an unsigned wrap-around when the text is already longer than the limit. With
    // a limit of 5 and 3 characters present, room is 2 and "xyz" goes in as "xy".
    size_t room = m_maxChars > m_text.size() ? m_maxChars - m_text.size() : 0;
    if (clean.size() > room) {
        clean.resize(room);
        // Cutting to the room left may split a surrogate pair; a first half left at the end is
        // removed too, so no broken character is stored.
        if (!clean.empty() && clean.back() >= 0xD800 && clean.back() <= 0xDBFF) {
            clean.pop_back();
        }
    }
    if (clean.empty()) {
        return;
    }
    m_text.insert(m_caret, clean);
    m_caret += clean.size();
    Changed();
}

// Ctrl+C and Ctrl+X take the selection (everything, after Ctrl+A); Ctrl+V asks
// for the clipboard, whose text arrives later as typed characters.
void Edit::ClipboardKey(uint32_t key) {
    if (m_manager == nullptr) {
        return;
    }
    if (key == vk::kV) {
        if (!m_readOnly) {
            m_manager->RequestPaste();
        }
        return;
    }
    // There is no partial selection: either the whole text is selected or nothing is, and with
    // nothing selected the clipboard stays as it was.
    if (!m_allSelected || m_text.empty()) {
        return;
    }
    m_manager->CopyToClipboard(m_text);
    // On a read-only edit, cut acts as copy. The copy above must come first, since the text is
    // emptied here.
    if (key == vk::kX && !m_readOnly) {
        m_allSelected = false;
        m_text.clear();
        m_caret = 0;
        Changed();
    }
}

void Edit::DoEvent(Event& event) {
    switch (event.type) {
        case EventType::ButtonDown: {
            if (m_manager != nullptr) {
                Rect area = TextArea();
                // Turns the window position into an offset in the unscrolled text. With the area's
                // left at 10 and a scroll of 50, a click at 40 becomes 80. The scroll must be read
                // before SetCaret, as it depends on the old caret.
                int x = event.pt.x - area.left + ScrollFor(area);
                SetCaret(TextPainter::IndexAtX(m_manager->Fonts(), m_font, m_text, x));
            }
            return;
        }
        case EventType::SetFocus:
        case EventType::KillFocus:
            // The select-all state does not survive a focus change in either direction.
            m_allSelected = false;
            Invalidate();
            return;
        case EventType::Char:
            if (!m_readOnly) {
                Insert(event.text);
            }
            return;
        case EventType::KeyDown: {
            bool ctrl = (event.modifiers & kModControl) != 0;
            switch (event.key) {
                case vk::kLeft:
                    if (m_caret > 0) {
                        // Looks at the unit just before the caret. For "a" followed by an emoji
                        // the size is 3; from 3 the unit at 2 is a second half, so the caret goes
                        // to 1 and never lands inside the pair.
                        size_t step = (m_caret >= 2 && IsLowSurrogate(m_text[m_caret - 1])) ? 2 : 1;
                        // With everything selected, Left goes to the start and Right to the end,
                        // instead of one step from the caret.
                        SetCaret(m_allSelected ? 0 : m_caret - step);
                    } else {
                        SetCaret(0);
                    }
                    return;
                case vk::kRight:
                    if (m_caret < m_text.size()) {
                        size_t step =
                            (m_caret + 1 < m_text.size() && IsLowSurrogate(m_text[m_caret + 1])) ? 2 : 1;
                        SetCaret(m_allSelected ? m_text.size() : m_caret + step);
                    } else {
                        SetCaret(m_text.size());
                    }
                    return;
                case vk::kHome:
                    SetCaret(0);
                    return;
                case vk::kEnd:
                    SetCaret(m_text.size());
                    return;
                case vk::kA:
                    if (ctrl && !m_text.empty()) {
                        m_allSelected = true;
                        // Set directly because SetCaret would clear the selection again.
                        m_caret = m_text.size();
                        Invalidate();
                    }
                    return;
                case vk::kC:
                case vk::kX:
                case vk::kV:
                    if (ctrl) {
                        ClipboardKey(event.key);
                    }
                    return;
                case vk::kBack:
                case vk::kDelete: {
                    if (m_readOnly) {
                        return;
                    }
                    if (m_allSelected) {
                        m_allSelected = false;
                        if (!m_text.empty()) {
                            m_text.clear();
                            m_caret = 0;
                            Changed();
                        }
                        return;
                    }
                    // The range [from, to) is what gets erased. In "abc" with the caret at 2,
                    // Backspace gives [1, 2) and leaves "ac" with the caret at 1; Delete gives [2,
                    // 3) and leaves "ab" with the caret at 2.
                    size_t from = m_caret;
                    size_t to = m_caret;
                    if (event.key == vk::kBack && m_caret > 0) {
                        from = m_caret - ((m_caret >= 2 && IsLowSurrogate(m_text[m_caret - 1])) ? 2 : 1);
                    } else if (event.key == vk::kDelete && m_caret < m_text.size()) {
                        to = m_caret +
                             ((m_caret + 1 < m_text.size() && IsLowSurrogate(m_text[m_caret + 1])) ? 2 : 1);
                    }
                    // Backspace at the start or Delete at the end leaves the range empty, and no
                    // "textchanged" is sent.
                    if (from == to) {
                        return;
                    }
                    m_text.erase(from, to - from);
                    m_caret = from;
                    Changed();
                    return;
                }
                default:
                    return;
            }
        }
        default:
            Label::DoEvent(event);
    }
}

void Edit::PaintText(Canvas& cr) {
    if (m_manager == nullptr) {
        return;
    }
    Rect area = TextArea();
    if (area.IsEmpty()) {
        return;
    }
    int scroll = ScrollFor(area);
    // Scrolled text may reach outside the padding on both sides, so it is clipped there;
    // vertically the whole control is allowed. Nothing may return between this and PopClip, or the
    // clip would stay in force for later drawing.
    cr.PushClip({area.left, m_rect.top, area.right, m_rect.bottom});
    bool focused = IsFocused();
    if (m_allSelected && focused && !m_text.empty()) {
        int w = TextPainter::XOfIndex(m_manager->Fonts(), m_font, m_text, m_text.size());
        int h = TextPainter::LineHeight(m_manager->Fonts(), m_font);
        int top = area.top + (area.Height() - h) / 2;
        // Filled before the text is drawn, so the characters stay readable on top of it.
        FillRect(cr, {area.left - scroll, top, area.left - scroll + w, top + h}, m_selectionColor);
    }
    if (!m_text.empty()) {
        Rect textRect{area.left - scroll, area.top, area.right + 4096, area.bottom};
        Color color = m_enabled ? m_textColor : TextColorOr(m_disabledTextColor);
        // The style is fixed and m_textStyle is not used: the caret, the scroll and the click
        // position are all measured from the left edge, and other alignments would not match them.
        TextPainter::Draw(cr, m_manager->Fonts(), m_font, m_text, textRect, color,
                          kSingleLine | kVAlignCenter);
    }
    if (focused && !m_readOnly && m_manager->CaretVisible()) {
        Rect caret = CaretRect();
        FillRect(cr, caret, m_caretColor != 0 ? m_caretColor : m_textColor);
    }
    cr.PopClip();
}

// ---------------------------------------------------------------- Combo

Combo::Combo() {
    m_textStyle = kSingleLine | kVAlignCenter | kAlignLeft;
}

// Returns null for an index out of range, including the -1 that means no selection. The pointer
// leads into m_items and must not be kept across RemoveAll.
const Combo::Item* Combo::GetItem(int index) const {
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    return &m_items[static_cast<size_t>(index)];
}

void Combo::AddItem(Item item) {
    m_items.push_back(std::move(item));
    Invalidate();
}

void Combo::RemoveAll() {
    // The list is closed while its items still exist, so an open popup is not left showing an
    // empty list. Losing the selection this way sends no "itemselect".
    CloseUp();
    m_items.clear();
    m_current = -1;
    m_hotItem = -1;
    Invalidate();
}

// False only for an index out of range. Choosing the current item again succeeds silently;
// otherwise the notification carries the new index and then the old one, which is -1 if nothing
// was selected.
bool Combo::SelectItem(int index, bool notify) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    if (index == m_current) {
        return true;
    }
    int old = m_current;
    m_current = index;
    Invalidate();
    if (notify && m_manager != nullptr) {
        m_manager->SendNotify(this, u"itemselect", static_cast<uintptr_t>(index), old);
    }
    return true;
}

const std::u16string& Combo::GetText() const {
    const Item* item = GetItem(m_current);
    // The method returns a reference, so the "nothing selected" case needs a member that outlives
    // the call, not a temporary string.
    return item != nullptr ? item->text : m_empty;
}

void Combo::DropDown() {
    if (m_dropped || m_manager == nullptr || m_items.empty()) {
        return;
    }
    // GetPos is used instead of m_rect because it brings a pending layout up to date before the
    // popup is placed.
    const Rect& rc = GetPos();
    int w = m_dropBox.cx > 0 ? m_dropBox.cx : rc.Width();
    // The drop box's height is the most the list takes; a short list is as tall as its items.
    int h = 0;
    for (const auto& item : m_items) {
        h += item.height;
    }
    if (m_dropBox.cy > 0) {
        h = std::min(h, m_dropBox.cy);
    }
    Rect popup{rc.left, rc.bottom, rc.left + w, rc.bottom + h};
    Size client = m_manager->GetClientSize();
    // Flips the list above the combo if it would pass the window's bottom and there is space. With
    // a client height of 600, a combo from 560 to 584 and a list 120 high, the bottom would be
    // 704, so it opens from 440 to 560. If it fits neither way it stays below.
    if (popup.bottom > client.cy && rc.top - h >= 0) {
        popup = {rc.left, rc.top - h, rc.left + w, rc.top};
    }
    m_dropped = true;
    // The highlight starts on the selected item. Both fields are set before the popup opens, so
    // the first paint and the "dropdown" handler see them.
    m_hotItem = m_current;
    m_manager->OpenPopup(this, popup);
    m_manager->SendNotify(this, u"dropdown");
}

void Combo::CloseUp() {
    // The owner check keeps this combo from closing a popup that belongs to another control.
    if (m_dropped && m_manager != nullptr && m_manager->GetPopupOwner() == this) {
        m_manager->ClosePopup();
    }
    m_dropped = false;
}

void Combo::PopupClosed() {
    m_dropped = false;
    m_hotItem = -1;
    Invalidate();
}

// Toggles the list. It goes past Button::Activate, so Button's "click" is not sent.
bool Combo::Activate() {
    if (!Control::Activate()) {
        return false;
    }
    if (m_dropped) {
        CloseUp();
    } else {
        DropDown();
    }
    return true;
}

void Combo::DoEvent(Event& event) {
    if (event.type == EventType::KeyDown) {
        switch (event.key) {
            case vk::kUp:
                // With nothing selected, both Up and Down pick the first item. At either end the
                // index stays the same, so nothing is sent; on an empty combo SelectItem rejects
                // the index.
                SelectItem(std::max(0, m_current - 1));
                return;
            case vk::kDown:
                SelectItem(std::min(GetCount() - 1, m_current + 1));
                return;
            case vk::kEscape:
                CloseUp();
                return;
            default:
                break;
        }
    }
    // Pointer events and the remaining keys act as on a button, so a click, Space or Return ends
    // in Combo::Activate.
    Button::DoEvent(event);
}

// Adds up the item heights from the popup's top, just as PaintPopup does; the two must stay in
// step. A row includes its top edge but not its bottom: with the top at 100 and heights 20 and 30,
// y 120 belongs to item 1. Space outside the rows gives -1.
int Combo::ItemAt(const Rect& rc, Point pt) const {
    if (!rc.Contains(pt)) {
        return -1;
    }
    int y = rc.top;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (pt.y >= y && pt.y < y + m_items[i].height) {
            return static_cast<int>(i);
        }
        y += m_items[i].height;
    }
    return -1;
}

void Combo::PopupEvent(Event& event, const Rect& rc) {
    switch (event.type) {
        case EventType::MouseMove: {
            int hot = ItemAt(rc, event.pt);
            if (hot != m_hotItem) {
                m_hotItem = hot;
                Invalidate();
            }
            return;
        }
        case EventType::ButtonUp: {
            // The row is resolved before closing, and the list is already closed when "itemselect"
            // is raised. A release that hits no row leaves the list open.
            int index = ItemAt(rc, event.pt);
            if (index >= 0) {
                CloseUp();
                SelectItem(index);
            }
            return;
        }
        case EventType::KeyDown:
            if (event.key == vk::kReturn) {
                CloseUp();
                if (m_hotItem >= 0) {
                    SelectItem(m_hotItem);
                }
            } else if (event.key == vk::kUp || event.key == vk::kDown) {
                // Moves the highlight only; the selection and its notification wait until an item
                // is chosen. Without a highlight it starts from the selected item.
                int next = (m_hotItem < 0 ? m_current : m_hotItem) + (event.key == vk::kUp ? -1 : 1);
                // The clamp needs at least one item, which holds because DropDown refuses to open
                // an empty list.
                m_hotItem = std::clamp(next, 0, GetCount() - 1);
                Invalidate();
            }
            return;
        default:
            return;
    }
}

void Combo::PaintPopup(Canvas& cr, const Rect& rc) {
    if (m_manager == nullptr) {
        return;
    }
    cr.PushClip(rc);
    FillRect(cr, rc, m_itemBkColor != 0 ? m_itemBkColor : 0xff202020);
    int y = rc.top;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const Item& item = m_items[i];
        Rect row{rc.left, y, rc.right, y + item.height};
        bool selected = static_cast<int>(i) == m_current;
        bool hot = static_cast<int>(i) == m_hotItem;
        // Selected comes before hot, but only if its colour is set; a selected row without one can
        // still show the hot colour. The text colour below follows the same order, then the item
        // colour and the combo's own.
        Color bk = selected && m_itemSelectedBkColor != 0 ? m_itemSelectedBkColor
                   : hot && m_itemHotBkColor != 0         ? m_itemHotBkColor
                                                          : 0;
        if (bk != 0) {
            FillRect(cr, row, bk);
        }
        Color text = selected && m_itemSelectedTextColor != 0 ? m_itemSelectedTextColor
                     : hot && m_itemHotTextColor != 0         ? m_itemHotTextColor
                     : m_itemTextColor != 0                   ? m_itemTextColor
                                                              : m_textColor;
        TextPainter::Draw(cr, m_manager->Fonts(), m_itemFont >= 0 ? m_itemFont : m_font, item.text,
                          row.Deflate(m_itemTextPadding), text, kSingleLine | kVAlignCenter | m_itemAlign);
        if (m_itemLineColor != 0) {
            // The line takes the row's last pixel and adds no height, so the rows still match
            // ItemAt.
            FillRect(cr, {row.left, row.bottom - 1, row.right, row.bottom}, m_itemLineColor);
        }
        y += item.height;
    }
    // Drawn after the rows, which would otherwise cover it.
    if (m_borderColor != 0) {
        StrokeRect(cr, rc, 1, {}, m_borderColor);
    }
    cr.PopClip();
}

bool Combo::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"dropboxsize") {
        auto s = ParseSize(value);
        if (!s) {
            return false;
        }
        // Read only by DropDown, so a list that is already open keeps its size. A width of 0 means
        // the combo's width, and a height of 0 means no limit.
        m_dropBox = *s;
        return true;
    }
    if (name == u"itemtextpadding") {
        auto r = ParseRect(value);
        if (!r) {
            return false;
        }
        m_itemTextPadding = *r;
        return true;
    }
    if (name == u"itemalign") {
        if (value == u"left") {
            m_itemAlign = kAlignLeft;
        } else if (value == u"center") {
            m_itemAlign = kAlignCenter;
        } else if (value == u"right") {
            m_itemAlign = kAlignRight;
        } else {
            return false;
        }
        return true;
    }
    if (name == u"itemfont") {
        auto n = ParseInt(value);
        if (!n) {
            return false;
        }
        // A negative index is accepted and means the combo's own font.
        m_itemFont = *n;
        return true;
    }
    struct ColorAttr {
        std::u16string_view name;
        Color* target;
    };
    // Built on each call because the pointers refer to this object's members. A new item colour
    // needs only a new row here.
    const ColorAttr colors[] = {
        {u"itemtextcolor", &m_itemTextColor},
        {u"itembkcolor", &m_itemBkColor},
        {u"itemlinecolor", &m_itemLineColor},
        {u"itemhotbkcolor", &m_itemHotBkColor},
        {u"itemhottextcolor", &m_itemHotTextColor},
        {u"itemselectedbkcolor", &m_itemSelectedBkColor},
        {u"itemselectedtextcolor", &m_itemSelectedTextColor},
    };
    for (const auto& c : colors) {
        if (name == c.name) {
            return SetColorAttr(*c.target, value, *this);
        }
    }
    return Button::ApplyAttribute(name, value);
}

void Combo::PaintStatusImage(Canvas& cr) {
    // The combo keeps its pushed look while the list is open, even with the pointer elsewhere.
    bool shownPushed = m_dropped || (m_pressed && m_hot);
    if (!m_enabled && DrawImageAttr(cr, m_disabledImage, m_rect)) {
        // drawn
    } else if (m_enabled && shownPushed && DrawImageAttr(cr, m_pushedImage, m_rect)) {
        // drawn
    } else if (m_enabled && m_hot && DrawImageAttr(cr, m_hotImage, m_rect)) {
        // drawn
    } else {
        DrawImageAttr(cr, m_normalImage, m_rect);
    }
    DrawImageAttr(cr, m_foreImage, m_rect);
}

void Combo::PaintText(Canvas& cr) {
    // The shown text is that of the selected item, so GetText is used here and not m_text.
    const std::u16string& text = GetText();
    if (text.empty() || m_manager == nullptr) {
        return;
    }
    TextPainter::Draw(cr, m_manager->Fonts(), m_font, text, m_rect.Deflate(m_textPadding),
                      m_enabled ? m_textColor : TextColorOr(m_disabledTextColor), m_textStyle);
}

// ---------------------------------------------------------------- Progress

Progress::Progress() {
    m_textStyle = kSingleLine | kVAlignCenter | kAlignCenter;
}

void Progress::SetMinValue(int v) {
    m_min = v;
    Invalidate();
}

void Progress::SetMaxValue(int v) {
    m_max = v;
    Invalidate();
}

void Progress::SetValue(int v) {
    // The value is stored as given, even outside the range, and is clamped only when painted.
    // Widening the range later therefore shows the real value.
    if (m_value != v) {
        m_value = v;
        Invalidate();
    }
}

bool Progress::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    // The three names share one parse; the conditional expression below selects the member that is
    // assigned.
    if (name == u"min" || name == u"max" || name == u"value") {
        auto n = ParseInt(value);
        if (!n) {
            return false;
        }
        (name == u"min" ? m_min : name == u"max" ? m_max : m_value) = *n;
        Invalidate();
        return true;
    }
    return Label::ApplyAttribute(name, value);
}

void Progress::PaintStatusImage(Canvas& cr) {
    // An empty or reversed range shows no bar. This also protects the next step: std::clamp needs
    // ordered bounds, and the division needs a range other than zero.
    if (m_foreImage.empty() || m_max <= m_min) {
        return;
    }
    // Share of the range reached. A value of 150 between 100 and 300 gives 50 / 200 = 0.25, so a
    // control 300 wide shows 75 pixels.
    double part = static_cast<double>(std::clamp(m_value, m_min, m_max) - m_min) / (m_max - m_min);
    int w = static_cast<int>(m_rect.Width() * part);
    if (w <= 0) {
        return;
    }
    // The image is laid out over the full control and only its left part is let through, so it is
    // uncovered as the value grows and not stretched.
    cr.PushClip({m_rect.left, m_rect.top, m_rect.left + w, m_rect.bottom});
    DrawImageAttr(cr, m_foreImage, m_rect);
    cr.PopClip();
}

}  // namespace toolkit
