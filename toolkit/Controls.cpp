#include "toolkit/Controls.h"

#include <cairo.h>

#include <algorithm>

#include "toolkit/Manager.h"

namespace toolkit {

namespace {

bool SetImageAttr(std::u16string& target, std::u16string_view value, Control& control) {
    if (!ParseImageSpec(value)) {
        return false;
    }
    target = value;
    control.Invalidate();
    return true;
}

bool SetColorAttr(Color& target, std::u16string_view value, Control& control) {
    auto c = ParseColor(value);
    if (!c) {
        return false;
    }
    target = *c;
    control.Invalidate();
    return true;
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

// ---------------------------------------------------------------- Button

Button::Button() {
    textStyle_ = kSingleLine | kVAlignCenter | kAlignCenter;
}

void Button::SetNormalImage(std::u16string_view image) {
    SetImageAttr(normalImage_, image, *this);
}
void Button::SetHotImage(std::u16string_view image) {
    SetImageAttr(hotImage_, image, *this);
}
void Button::SetPushedImage(std::u16string_view image) {
    SetImageAttr(pushedImage_, image, *this);
}
void Button::SetDisabledImage(std::u16string_view image) {
    SetImageAttr(disabledImage_, image, *this);
}

bool Button::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"normalimage") {
        return SetImageAttr(normalImage_, value, *this);
    }
    if (name == u"hotimage") {
        return SetImageAttr(hotImage_, value, *this);
    }
    if (name == u"pushedimage") {
        return SetImageAttr(pushedImage_, value, *this);
    }
    if (name == u"focusedimage") {
        return SetImageAttr(focusedImage_, value, *this);
    }
    if (name == u"disabledimage") {
        return SetImageAttr(disabledImage_, value, *this);
    }
    if (name == u"hottextcolor") {
        return SetColorAttr(hotTextColor_, value, *this);
    }
    if (name == u"pushedtextcolor") {
        return SetColorAttr(pushedTextColor_, value, *this);
    }
    if (name == u"hotbkcolor") {
        return SetColorAttr(hotBkColor_, value, *this);
    }
    if (name == u"pushedbkcolor") {
        return SetColorAttr(pushedBkColor_, value, *this);
    }
    return Label::ApplyAttribute(name, value);
}

bool Button::Activate() {
    if (!Control::Activate()) {
        return false;
    }
    if (manager_ != nullptr) {
        manager_->SendNotify(this, u"click");
    }
    return true;
}

void Button::DoEvent(Event& event) {
    switch (event.type) {
        case EventType::MouseEnter:
            hot_ = true;
            Invalidate();
            return;
        case EventType::MouseLeave:
            hot_ = false;
            Invalidate();
            return;
        case EventType::ButtonDown:
            pressed_ = true;
            hot_ = true;
            Invalidate();
            return;
        case EventType::MouseMove:
            if (pressed_ && hot_ != rect_.Contains(event.pt)) {
                hot_ = !hot_;
                Invalidate();
            }
            return;
        case EventType::ButtonUp:
            if (pressed_) {
                pressed_ = false;
                Invalidate();
                if (rect_.Contains(event.pt)) {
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

void Button::PaintBkColor(cairo_t* cr) {
    Color c = bkColor_;
    if (enabled_ && pressed_ && hot_ && pushedBkColor_ != 0) {
        c = pushedBkColor_;
    } else if (enabled_ && hot_ && hotBkColor_ != 0) {
        c = hotBkColor_;
    }
    if ((c >> 24) == 0) {
        return;
    }
    if (borderRound_.cx > 0 || borderRound_.cy > 0) {
        FillRoundRect(cr, rect_, borderRound_, c);
    } else {
        FillRect(cr, rect_, c);
    }
}

void Button::PaintStatusImage(cairo_t* cr) {
    if (!enabled_ && DrawImageAttr(cr, disabledImage_, rect_)) {
        // drawn
    } else if (enabled_ && pressed_ && hot_ && DrawImageAttr(cr, pushedImage_, rect_)) {
        // drawn
    } else if (enabled_ && hot_ && DrawImageAttr(cr, hotImage_, rect_)) {
        // drawn
    } else if (IsFocused() && DrawImageAttr(cr, focusedImage_, rect_)) {
        // drawn
    } else {
        DrawImageAttr(cr, normalImage_, rect_);
    }
    DrawImageAttr(cr, foreImage_, rect_);
}

Color Button::CurrentTextColor() const {
    if (!enabled_) {
        return TextColorOr(disabledTextColor_);
    }
    if (pressed_ && hot_ && pushedTextColor_ != 0) {
        return pushedTextColor_;
    }
    if (hot_ && hotTextColor_ != 0) {
        return hotTextColor_;
    }
    return textColor_;
}

void Button::PaintText(cairo_t* cr) {
    if (text_.empty() || manager_ == nullptr) {
        return;
    }
    TextPainter::Draw(cr, manager_->Fonts(), font_, text_, rect_.Deflate(textPadding_), CurrentTextColor(),
                      textStyle_);
}

// ---------------------------------------------------------------- Option

void Option::Selected(bool selected) {
    if (selected_ == selected) {
        return;
    }
    selected_ = selected;
    if (selected && !group_.empty() && manager_ != nullptr) {
        manager_->GroupSelected(this);
    }
    Invalidate();
    if (manager_ != nullptr) {
        manager_->SendNotify(this, u"selectchanged", selected ? 1 : 0);
    }
}

bool Option::Activate() {
    if (!Control::Activate()) {
        return false;
    }
    // The new state is in place before "click" is raised, so handlers read it.
    Selected(group_.empty() ? !selected_ : true);
    if (manager_ != nullptr) {
        manager_->SendNotify(this, u"click");
    }
    return true;
}

bool Option::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"selected") {
        auto b = ParseBool(value);
        if (!b) {
            return false;
        }
        Selected(*b);
        return true;
    }
    if (name == u"group") {
        group_ = value;
        return true;
    }
    if (name == u"selectedimage") {
        return SetImageAttr(selectedImage_, value, *this);
    }
    if (name == u"selectedhotimage") {
        return SetImageAttr(selectedHotImage_, value, *this);
    }
    if (name == u"selectedtextcolor") {
        return SetColorAttr(selectedTextColor_, value, *this);
    }
    return Button::ApplyAttribute(name, value);
}

void Option::PaintStatusImage(cairo_t* cr) {
    if (selected_) {
        if ((hot_ && enabled_ && DrawImageAttr(cr, selectedHotImage_, rect_)) ||
            DrawImageAttr(cr, selectedImage_, rect_)) {
            DrawImageAttr(cr, foreImage_, rect_);
            return;
        }
    }
    Button::PaintStatusImage(cr);
}

void Option::PaintText(cairo_t* cr) {
    if (text_.empty() || manager_ == nullptr) {
        return;
    }
    Color color =
        (selected_ && enabled_ && selectedTextColor_ != 0) ? selectedTextColor_ : CurrentTextColor();
    TextPainter::Draw(cr, manager_->Fonts(), font_, text_, rect_.Deflate(textPadding_), color, textStyle_);
}

// ---------------------------------------------------------------- Edit

Edit::Edit() {
    textStyle_ = kSingleLine | kVAlignCenter;
}

// A change made by the program is a change too, as with a native edit box:
// whoever listens for the text hears of it, but only when it really changed.
void Edit::SetText(std::u16string_view text) {
    const std::u16string before = text_;
    Control::SetText(text.substr(0, std::min(text.size(), maxChars_)));
    caret_ = text_.size();
    allSelected_ = false;
    if (manager_ != nullptr && IsFocused()) {
        manager_->CaretMoved();
    }
    if (manager_ != nullptr && text_ != before) {
        manager_->SendNotify(this, u"textchanged");
    }
}

void Edit::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    Invalidate();
}

void Edit::SetCaret(size_t caret) {
    caret_ = std::min(caret, text_.size());
    allSelected_ = false;
    Invalidate();
    if (manager_ != nullptr && IsFocused()) {
        manager_->CaretMoved();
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
        if (!n || *n <= 0) {
            return false;
        }
        maxChars_ = static_cast<size_t>(*n);
        return true;
    }
    if (name == u"caretcolor") {
        return SetColorAttr(caretColor_, value, *this);
    }
    if (name == u"selectioncolor") {
        return SetColorAttr(selectionColor_, value, *this);
    }
    return Label::ApplyAttribute(name, value);
}

Rect Edit::TextArea() const {
    return rect_.Deflate(textPadding_);
}

int Edit::ScrollFor(const Rect& area) const {
    if (manager_ == nullptr) {
        return 0;
    }
    int caretX = TextPainter::XOfIndex(manager_->Fonts(), font_, text_, caret_);
    int room = area.Width() - 2;
    return caretX > room ? caretX - room : 0;
}

Rect Edit::CaretRect() const {
    if (manager_ == nullptr) {
        return {};
    }
    Rect area = rect_.Deflate(textPadding_);
    int x = area.left - ScrollFor(area) + TextPainter::XOfIndex(manager_->Fonts(), font_, text_, caret_);
    int h = TextPainter::LineHeight(manager_->Fonts(), font_);
    int top = area.top + (area.Height() - h) / 2;
    return {x, top, x + 1, top + h};
}

void Edit::Changed() {
    Invalidate();
    if (manager_ != nullptr) {
        manager_->CaretMoved();
        manager_->SendNotify(this, u"textchanged");
    }
}

void Edit::Insert(std::u16string_view text) {
    std::u16string clean;
    for (char16_t c : text) {
        if (c >= 0x20 && c != 0x7f) {
            clean.push_back(c);
        }
    }
    if (clean.empty()) {
        return;
    }
    if (allSelected_) {
        text_.clear();
        caret_ = 0;
        allSelected_ = false;
    }
    size_t room = maxChars_ > text_.size() ? maxChars_ - text_.size() : 0;
    if (clean.size() > room) {
        clean.resize(room);
        if (!clean.empty() && clean.back() >= 0xD800 && clean.back() <= 0xDBFF) {
            clean.pop_back();
        }
    }
    if (clean.empty()) {
        return;
    }
    text_.insert(caret_, clean);
    caret_ += clean.size();
    Changed();
}

// Ctrl+C and Ctrl+X take the selection (everything, after Ctrl+A); Ctrl+V asks
// for the clipboard, whose text arrives later as typed characters.
void Edit::ClipboardKey(uint32_t key) {
    if (manager_ == nullptr) {
        return;
    }
    if (key == vk::kV) {
        if (!readOnly_) {
            manager_->RequestPaste();
        }
        return;
    }
    if (!allSelected_ || text_.empty()) {
        return;
    }
    manager_->CopyToClipboard(text_);
    if (key == vk::kX && !readOnly_) {
        allSelected_ = false;
        text_.clear();
        caret_ = 0;
        Changed();
    }
}

void Edit::DoEvent(Event& event) {
    switch (event.type) {
        case EventType::ButtonDown: {
            if (manager_ != nullptr) {
                Rect area = TextArea();
                int x = event.pt.x - area.left + ScrollFor(area);
                SetCaret(TextPainter::IndexAtX(manager_->Fonts(), font_, text_, x));
            }
            return;
        }
        case EventType::SetFocus:
        case EventType::KillFocus:
            allSelected_ = false;
            Invalidate();
            return;
        case EventType::Char:
            if (!readOnly_) {
                Insert(event.text);
            }
            return;
        case EventType::KeyDown: {
            bool ctrl = (event.modifiers & kModControl) != 0;
            switch (event.key) {
                case vk::kLeft:
                    if (caret_ > 0) {
                        size_t step = (caret_ >= 2 && IsLowSurrogate(text_[caret_ - 1])) ? 2 : 1;
                        SetCaret(allSelected_ ? 0 : caret_ - step);
                    } else {
                        SetCaret(0);
                    }
                    return;
                case vk::kRight:
                    if (caret_ < text_.size()) {
                        size_t step =
                            (caret_ + 1 < text_.size() && IsLowSurrogate(text_[caret_ + 1])) ? 2 : 1;
                        SetCaret(allSelected_ ? text_.size() : caret_ + step);
                    } else {
                        SetCaret(text_.size());
                    }
                    return;
                case vk::kHome:
                    SetCaret(0);
                    return;
                case vk::kEnd:
                    SetCaret(text_.size());
                    return;
                case vk::kA:
                    if (ctrl && !text_.empty()) {
                        allSelected_ = true;
                        caret_ = text_.size();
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
                    if (readOnly_) {
                        return;
                    }
                    if (allSelected_) {
                        allSelected_ = false;
                        if (!text_.empty()) {
                            text_.clear();
                            caret_ = 0;
                            Changed();
                        }
                        return;
                    }
                    size_t from = caret_;
                    size_t to = caret_;
                    if (event.key == vk::kBack && caret_ > 0) {
                        from = caret_ - ((caret_ >= 2 && IsLowSurrogate(text_[caret_ - 1])) ? 2 : 1);
                    } else if (event.key == vk::kDelete && caret_ < text_.size()) {
                        to = caret_ +
                             ((caret_ + 1 < text_.size() && IsLowSurrogate(text_[caret_ + 1])) ? 2 : 1);
                    }
                    if (from == to) {
                        return;
                    }
                    text_.erase(from, to - from);
                    caret_ = from;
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

void Edit::PaintText(cairo_t* cr) {
    if (manager_ == nullptr) {
        return;
    }
    Rect area = TextArea();
    if (area.IsEmpty()) {
        return;
    }
    int scroll = ScrollFor(area);
    cairo_save(cr);
    cairo_rectangle(cr, area.left, rect_.top, area.Width(), rect_.Height());
    cairo_clip(cr);
    bool focused = IsFocused();
    if (allSelected_ && focused && !text_.empty()) {
        int w = TextPainter::XOfIndex(manager_->Fonts(), font_, text_, text_.size());
        int h = TextPainter::LineHeight(manager_->Fonts(), font_);
        int top = area.top + (area.Height() - h) / 2;
        FillRect(cr, {area.left - scroll, top, area.left - scroll + w, top + h}, selectionColor_);
    }
    if (!text_.empty()) {
        Rect textRect{area.left - scroll, area.top, area.right + 4096, area.bottom};
        Color color = enabled_ ? textColor_ : TextColorOr(disabledTextColor_);
        TextPainter::Draw(cr, manager_->Fonts(), font_, text_, textRect, color, kSingleLine | kVAlignCenter);
    }
    if (focused && !readOnly_ && manager_->CaretVisible()) {
        Rect caret = CaretRect();
        FillRect(cr, caret, caretColor_ != 0 ? caretColor_ : textColor_);
    }
    cairo_restore(cr);
}

// ---------------------------------------------------------------- Combo

Combo::Combo() {
    textStyle_ = kSingleLine | kVAlignCenter | kAlignLeft;
}

const Combo::Item* Combo::GetItem(int index) const {
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    return &items_[static_cast<size_t>(index)];
}

void Combo::AddItem(Item item) {
    items_.push_back(std::move(item));
    Invalidate();
}

void Combo::RemoveAll() {
    CloseUp();
    items_.clear();
    current_ = -1;
    hotItem_ = -1;
    Invalidate();
}

bool Combo::SelectItem(int index, bool notify) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    if (index == current_) {
        return true;
    }
    int old = current_;
    current_ = index;
    Invalidate();
    if (notify && manager_ != nullptr) {
        manager_->SendNotify(this, u"itemselect", static_cast<uintptr_t>(index), old);
    }
    return true;
}

const std::u16string& Combo::GetText() const {
    const Item* item = GetItem(current_);
    return item != nullptr ? item->text : empty_;
}

void Combo::DropDown() {
    if (dropped_ || manager_ == nullptr || items_.empty()) {
        return;
    }
    const Rect& rc = GetPos();
    int w = dropBox_.cx > 0 ? dropBox_.cx : rc.Width();
    // The drop box's height is the most the list takes; a short list is as tall as its items.
    int h = 0;
    for (const auto& item : items_) {
        h += item.height;
    }
    if (dropBox_.cy > 0) {
        h = std::min(h, dropBox_.cy);
    }
    Rect popup{rc.left, rc.bottom, rc.left + w, rc.bottom + h};
    Size client = manager_->GetClientSize();
    if (popup.bottom > client.cy && rc.top - h >= 0) {
        popup = {rc.left, rc.top - h, rc.left + w, rc.top};
    }
    dropped_ = true;
    hotItem_ = current_;
    manager_->OpenPopup(this, popup);
    manager_->SendNotify(this, u"dropdown");
}

void Combo::CloseUp() {
    if (dropped_ && manager_ != nullptr && manager_->GetPopupOwner() == this) {
        manager_->ClosePopup();
    }
    dropped_ = false;
}

void Combo::PopupClosed() {
    dropped_ = false;
    hotItem_ = -1;
    Invalidate();
}

bool Combo::Activate() {
    if (!Control::Activate()) {
        return false;
    }
    if (dropped_) {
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
                SelectItem(std::max(0, current_ - 1));
                return;
            case vk::kDown:
                SelectItem(std::min(GetCount() - 1, current_ + 1));
                return;
            case vk::kEscape:
                CloseUp();
                return;
            default:
                break;
        }
    }
    Button::DoEvent(event);
}

int Combo::ItemAt(const Rect& rc, Point pt) const {
    if (!rc.Contains(pt)) {
        return -1;
    }
    int y = rc.top;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (pt.y >= y && pt.y < y + items_[i].height) {
            return static_cast<int>(i);
        }
        y += items_[i].height;
    }
    return -1;
}

void Combo::PopupEvent(Event& event, const Rect& rc) {
    switch (event.type) {
        case EventType::MouseMove: {
            int hot = ItemAt(rc, event.pt);
            if (hot != hotItem_) {
                hotItem_ = hot;
                Invalidate();
            }
            return;
        }
        case EventType::ButtonUp: {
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
                if (hotItem_ >= 0) {
                    SelectItem(hotItem_);
                }
            } else if (event.key == vk::kUp || event.key == vk::kDown) {
                int next = (hotItem_ < 0 ? current_ : hotItem_) + (event.key == vk::kUp ? -1 : 1);
                hotItem_ = std::clamp(next, 0, GetCount() - 1);
                Invalidate();
            }
            return;
        default:
            return;
    }
}

void Combo::PaintPopup(cairo_t* cr, const Rect& rc) {
    if (manager_ == nullptr) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, rc.left, rc.top, rc.Width(), rc.Height());
    cairo_clip(cr);
    FillRect(cr, rc, itemBkColor_ != 0 ? itemBkColor_ : 0xff202020);
    int y = rc.top;
    for (size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        Rect row{rc.left, y, rc.right, y + item.height};
        bool selected = static_cast<int>(i) == current_;
        bool hot = static_cast<int>(i) == hotItem_;
        Color bk = selected && itemSelectedBkColor_ != 0 ? itemSelectedBkColor_
                   : hot && itemHotBkColor_ != 0         ? itemHotBkColor_
                                                         : 0;
        if (bk != 0) {
            FillRect(cr, row, bk);
        }
        Color text = selected && itemSelectedTextColor_ != 0 ? itemSelectedTextColor_
                     : hot && itemHotTextColor_ != 0         ? itemHotTextColor_
                     : itemTextColor_ != 0                   ? itemTextColor_
                                                             : textColor_;
        TextPainter::Draw(cr, manager_->Fonts(), itemFont_ >= 0 ? itemFont_ : font_, item.text,
                          row.Deflate(itemTextPadding_), text, kSingleLine | kVAlignCenter | itemAlign_);
        if (itemLineColor_ != 0) {
            FillRect(cr, {row.left, row.bottom - 1, row.right, row.bottom}, itemLineColor_);
        }
        y += item.height;
    }
    if (borderColor_ != 0) {
        StrokeRect(cr, rc, 1, {}, borderColor_);
    }
    cairo_restore(cr);
}

bool Combo::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"dropboxsize") {
        auto s = ParseSize(value);
        if (!s) {
            return false;
        }
        dropBox_ = *s;
        return true;
    }
    if (name == u"itemtextpadding") {
        auto r = ParseRect(value);
        if (!r) {
            return false;
        }
        itemTextPadding_ = *r;
        return true;
    }
    if (name == u"itemalign") {
        if (value == u"left") {
            itemAlign_ = kAlignLeft;
        } else if (value == u"center") {
            itemAlign_ = kAlignCenter;
        } else if (value == u"right") {
            itemAlign_ = kAlignRight;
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
        itemFont_ = *n;
        return true;
    }
    struct ColorAttr {
        std::u16string_view name;
        Color* target;
    };
    const ColorAttr colors[] = {
        {u"itemtextcolor", &itemTextColor_},
        {u"itembkcolor", &itemBkColor_},
        {u"itemlinecolor", &itemLineColor_},
        {u"itemhotbkcolor", &itemHotBkColor_},
        {u"itemhottextcolor", &itemHotTextColor_},
        {u"itemselectedbkcolor", &itemSelectedBkColor_},
        {u"itemselectedtextcolor", &itemSelectedTextColor_},
    };
    for (const auto& c : colors) {
        if (name == c.name) {
            return SetColorAttr(*c.target, value, *this);
        }
    }
    return Button::ApplyAttribute(name, value);
}

void Combo::PaintStatusImage(cairo_t* cr) {
    bool shownPushed = dropped_ || (pressed_ && hot_);
    if (!enabled_ && DrawImageAttr(cr, disabledImage_, rect_)) {
        // drawn
    } else if (enabled_ && shownPushed && DrawImageAttr(cr, pushedImage_, rect_)) {
        // drawn
    } else if (enabled_ && hot_ && DrawImageAttr(cr, hotImage_, rect_)) {
        // drawn
    } else {
        DrawImageAttr(cr, normalImage_, rect_);
    }
    DrawImageAttr(cr, foreImage_, rect_);
}

void Combo::PaintText(cairo_t* cr) {
    const std::u16string& text = GetText();
    if (text.empty() || manager_ == nullptr) {
        return;
    }
    TextPainter::Draw(cr, manager_->Fonts(), font_, text, rect_.Deflate(textPadding_),
                      enabled_ ? textColor_ : TextColorOr(disabledTextColor_), textStyle_);
}

// ---------------------------------------------------------------- Progress

Progress::Progress() {
    textStyle_ = kSingleLine | kVAlignCenter | kAlignCenter;
}

void Progress::SetMinValue(int v) {
    min_ = v;
    Invalidate();
}

void Progress::SetMaxValue(int v) {
    max_ = v;
    Invalidate();
}

void Progress::SetValue(int v) {
    if (value_ != v) {
        value_ = v;
        Invalidate();
    }
}

bool Progress::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"min" || name == u"max" || name == u"value") {
        auto n = ParseInt(value);
        if (!n) {
            return false;
        }
        (name == u"min" ? min_ : name == u"max" ? max_ : value_) = *n;
        Invalidate();
        return true;
    }
    return Label::ApplyAttribute(name, value);
}

void Progress::PaintStatusImage(cairo_t* cr) {
    if (foreImage_.empty() || max_ <= min_) {
        return;
    }
    double part = static_cast<double>(std::clamp(value_, min_, max_) - min_) / (max_ - min_);
    int w = static_cast<int>(rect_.Width() * part);
    if (w <= 0) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, rect_.left, rect_.top, w, rect_.Height());
    cairo_clip(cr);
    DrawImageAttr(cr, foreImage_, rect_);
    cairo_restore(cr);
}

}  // namespace toolkit
