#include "toolkit/Control.h"

#include <cairo.h>

#include "toolkit/Containers.h"
#include "toolkit/Manager.h"

namespace toolkit {

Control::Control() = default;

Control::~Control() {
    if (manager_ != nullptr) {
        manager_->ReapControl(this);
    }
}

void Control::SetText(std::u16string_view text) {
    if (text_ == text) {
        return;
    }
    text_ = text;
    Invalidate();
}

bool Control::SetAttribute(std::u16string_view name, std::u16string_view value) {
    return ApplyAttribute(name, value);
}

bool Control::IsShown() const {
    if (!visible_) {
        return false;
    }
    for (const Control* c = this; c->parent_ != nullptr; c = c->parent_) {
        if (!c->parent_->IsVisible() || !c->parent_->IsChildShown(c)) {
            return false;
        }
    }
    return true;
}

void Control::SetVisible(bool visible) {
    if (visible_ == visible) {
        return;
    }
    visible_ = visible;
    if (!visible && manager_ != nullptr) {
        manager_->ForgetControl(this);
    }
    NeedUpdate();
}

void Control::SetEnabled(bool enabled) {
    if (enabled_ == enabled) {
        return;
    }
    enabled_ = enabled;
    if (!enabled && manager_ != nullptr) {
        manager_->ForgetControl(this);
    }
    Invalidate();
}

bool Control::IsFocused() const {
    return manager_ != nullptr && manager_->GetFocus() == this;
}
bool Control::IsHot() const {
    return manager_ != nullptr && manager_->GetHot() == this;
}
bool Control::IsPushed() const {
    return manager_ != nullptr && manager_->GetPushed() == this;
}

const Rect& Control::GetPos() const {
    if (manager_ != nullptr && !manager_->IsLayingOut()) {
        manager_->EnsureLayout();
    }
    return rect_;
}

void Control::SetPos(const Rect& rc) {
    rect_ = rc;
}

void Control::Move(const Rect& rc) {
    if (float_ && manager_ != nullptr) {
        Invalidate();  // where it was; a floating control moves nothing else
    }
    rect_ = rc;
    if (float_) {
        Rect parent = parent_ != nullptr ? parent_->GetPos() : Rect{};
        fixedXY_ = {rc.left - parent.left, rc.top - parent.top};
        fixedWidth_ = std::max(0, rc.Width());
        fixedHeight_ = std::max(0, rc.Height());
        if (manager_ != nullptr) {
            manager_->NeedLayoutFor(this);
            return;
        }
    }
    NeedUpdate();
}

void Control::SetFloat(bool on) {
    if (float_ != on) {
        float_ = on;
        NeedUpdate();
    }
}

void Control::SetFixedXY(Point xy) {
    fixedXY_ = xy;
    NeedUpdate();
}

void Control::SetFixedWidth(int cx) {
    if (cx < 0) {
        return;
    }
    fixedWidth_ = ClampExtent(cx);
    NeedUpdate();
}

void Control::SetFixedHeight(int cy) {
    if (cy < 0) {
        return;
    }
    fixedHeight_ = ClampExtent(cy);
    NeedUpdate();
}

void Control::SetPadding(const Rect& padding) {
    padding_ = padding;
    NeedUpdate();
}

void Control::SetBkColor(Color c) {
    bkColor_ = c;
    Invalidate();
}

void Control::SetBkImage(std::u16string_view image) {
    bkImage_ = image;
    Invalidate();
}

void Control::SetBorderColor(Color c) {
    borderColor_ = c;
    Invalidate();
}

void Control::SetBorderSize(int size) {
    borderSize_ = std::max(0, size);
    Invalidate();
}

void Control::SetBorderRound(Size round) {
    borderRound_ = round;
    Invalidate();
}

void Control::SetTextColor(Color c) {
    textColor_ = c;
    Invalidate();
}

void Control::SetFont(int index) {
    font_ = index;
    Invalidate();
}

void Control::SetTextPadding(const Rect& padding) {
    textPadding_ = padding;
    Invalidate();
}

void Control::SetTextStyle(uint32_t style) {
    textStyle_ = style;
    Invalidate();
}

bool Control::SetTimer(uintptr_t id, uint32_t elapseMs) {
    return manager_ != nullptr && manager_->SetTimer(this, id, elapseMs);
}

void Control::KillTimer(uintptr_t id) {
    if (manager_ != nullptr) {
        manager_->KillTimer(this, id);
    }
}

Size Control::MeasureText(std::u16string_view text) const {
    if (manager_ != nullptr) {
        return manager_->MeasureText(text, font_);
    }
    FontTable none;
    return TextPainter::Measure(none, font_, text);
}

Control* Control::FindControl(std::u16string_view name) {
    return name_ == name ? this : nullptr;
}

Control* Control::FindControlAt(Point pt) {
    if (!visible_ || !enabled_ || !rect_.Contains(pt)) {
        return nullptr;
    }
    return this;
}

Size Control::EstimateSize(Size) const {
    return {fixedWidth_, fixedHeight_};
}

bool Control::Activate() {
    return IsShown() && enabled_;
}

void Control::DoPaint(cairo_t* cr, const Rect& clip) {
    if (rect_.Intersect(clip).IsEmpty()) {
        return;
    }
    PaintBkColor(cr);
    PaintBkImage(cr);
    PaintStatusImage(cr);
    // Text never spills over its control's edges.
    cairo_save(cr);
    cairo_rectangle(cr, rect_.left, rect_.top, rect_.Width(), rect_.Height());
    cairo_clip(cr);
    PaintText(cr);
    cairo_restore(cr);
    PaintBorder(cr);
}

void Control::DoEvent(Event& event) {
    if (event.type == EventType::Timer && manager_ != nullptr) {
        manager_->SendNotify(this, u"timer", event.timerId, 0);
    }
}

void Control::Invalidate() {
    if (manager_ != nullptr) {
        manager_->Invalidate(rect_);
    }
}

void Control::NeedUpdate() {
    if (manager_ != nullptr) {
        manager_->NeedLayout();
    }
}

void Control::SetManager(Manager* manager, Container* parent) {
    if (manager_ != nullptr && manager_ != manager) {
        manager_->ReapControl(this);
    }
    manager_ = manager;
    parent_ = parent;
}

namespace {

std::optional<uint32_t> ParseAlign(std::u16string_view v) {
    if (v == u"left") {
        return kAlignLeft;
    }
    if (v == u"center") {
        return kAlignCenter;
    }
    if (v == u"right") {
        return kAlignRight;
    }
    return std::nullopt;
}

std::optional<uint32_t> ParseVAlign(std::u16string_view v) {
    if (v == u"top") {
        return kVAlignTop;
    }
    if (v == u"vcenter" || v == u"center") {
        return kVAlignCenter;
    }
    if (v == u"bottom") {
        return kVAlignBottom;
    }
    return std::nullopt;
}

template <typename T, typename F>
bool Apply(const std::optional<T>& value, F&& f) {
    if (!value) {
        return false;
    }
    f(*value);
    return true;
}

}  // namespace

bool Control::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"name") {
        name_ = value;
        return true;
    }
    if (name == u"text") {
        SetText(value);
        return true;
    }
    if (name == u"tooltip") {
        tooltip_ = value;
        return true;
    }
    if (name == u"userdata") {
        userData_ = value;
        return true;
    }
    if (name == u"pos") {
        // x,y is the place inside the parent; x2,y2 give the size where they lie beyond it.
        return Apply(ParseRect(value), [this](const Rect& r) {
            fixedXY_ = {r.left, r.top};
            if (r.right > r.left) {
                fixedWidth_ = ClampExtent(int64_t{r.right} - r.left);
            }
            if (r.bottom > r.top) {
                fixedHeight_ = ClampExtent(int64_t{r.bottom} - r.top);
            }
            NeedUpdate();
        });
    }
    if (name == u"float") {
        return Apply(ParseBool(value), [this](bool b) { SetFloat(b); });
    }
    if (name == u"width") {
        return Apply(ParseInt(value), [this](int v) { SetFixedWidth(v); });
    }
    if (name == u"height") {
        return Apply(ParseInt(value), [this](int v) { SetFixedHeight(v); });
    }
    if (name == u"padding") {
        return Apply(ParseRect(value), [this](const Rect& r) { SetPadding(r); });
    }
    if (name == u"bkcolor") {
        return Apply(ParseColor(value), [this](Color c) { SetBkColor(c); });
    }
    if (name == u"bkimage" || name == u"foreimage") {
        if (!ParseImageSpec(value)) {
            return false;
        }
        (name == u"bkimage" ? bkImage_ : foreImage_) = value;
        Invalidate();
        return true;
    }
    if (name == u"bordercolor") {
        return Apply(ParseColor(value), [this](Color c) { SetBorderColor(c); });
    }
    if (name == u"focusbordercolor") {
        return Apply(ParseColor(value), [this](Color c) {
            focusBorderColor_ = c;
            Invalidate();
        });
    }
    if (name == u"bordersize") {
        return Apply(ParseInt(value), [this](int v) { SetBorderSize(v); });
    }
    if (name == u"borderround") {
        return Apply(ParseSize(value), [this](Size s) { SetBorderRound(s); });
    }
    if (name == u"textcolor") {
        return Apply(ParseColor(value), [this](Color c) { SetTextColor(c); });
    }
    if (name == u"disabledtextcolor") {
        return Apply(ParseColor(value), [this](Color c) {
            disabledTextColor_ = c;
            Invalidate();
        });
    }
    if (name == u"font") {
        return Apply(ParseInt(value), [this](int v) { SetFont(v); });
    }
    if (name == u"textpadding") {
        return Apply(ParseRect(value), [this](const Rect& r) { SetTextPadding(r); });
    }
    if (name == u"align") {
        return Apply(ParseAlign(value),
                     [this](uint32_t a) { SetTextStyle((textStyle_ & ~(kAlignCenter | kAlignRight)) | a); });
    }
    if (name == u"valign") {
        return Apply(ParseVAlign(value), [this](uint32_t a) {
            SetTextStyle((textStyle_ & ~(kVAlignCenter | kVAlignBottom)) | a);
        });
    }
    if (name == u"wordbreak") {
        return Apply(ParseBool(value), [this](bool b) {
            SetTextStyle(b ? (textStyle_ & ~kSingleLine) | kWordBreak
                           : (textStyle_ & ~kWordBreak) | kSingleLine);
        });
    }
    if (name == u"endellipsis") {
        return Apply(ParseBool(value), [this](bool b) {
            SetTextStyle(b ? textStyle_ | kEndEllipsis : textStyle_ & ~kEndEllipsis);
        });
    }
    if (name == u"visible") {
        return Apply(ParseBool(value), [this](bool b) { SetVisible(b); });
    }
    if (name == u"enabled") {
        return Apply(ParseBool(value), [this](bool b) { SetEnabled(b); });
    }
    return false;
}

void Control::PaintBkColor(cairo_t* cr) {
    if ((bkColor_ >> 24) == 0) {
        return;
    }
    if (borderRound_.cx > 0 || borderRound_.cy > 0) {
        FillRoundRect(cr, rect_, borderRound_, bkColor_);
    } else {
        FillRect(cr, rect_, bkColor_);
    }
}

void Control::PaintBkImage(cairo_t* cr) {
    DrawImageAttr(cr, bkImage_, rect_);
}

void Control::PaintStatusImage(cairo_t* cr) {
    DrawImageAttr(cr, foreImage_, rect_);
}

void Control::PaintText(cairo_t* cr) {
    if (text_.empty() || manager_ == nullptr) {
        return;
    }
    Color color = enabled_ ? textColor_ : TextColorOr(disabledTextColor_);
    TextPainter::Draw(cr, manager_->Fonts(), font_, text_, rect_.Deflate(textPadding_), color, textStyle_);
}

void Control::PaintBorder(cairo_t* cr) {
    Color color = (IsFocused() && focusBorderColor_ != 0) ? focusBorderColor_ : borderColor_;
    if (borderSize_ > 0 && (color >> 24) != 0) {
        StrokeRect(cr, rect_, borderSize_, borderRound_, color);
    }
}

bool Control::DrawImageAttr(cairo_t* cr, const std::u16string& attr, const Rect& rc) {
    if (attr.empty() || manager_ == nullptr) {
        return false;
    }
    auto spec = ParseImageSpec(attr);
    if (!spec || spec->Empty()) {
        return false;
    }
    auto image = manager_->Images().Get(spec->file);
    if (!image) {
        return false;
    }
    DrawImage(cr, rc, *spec, *image);
    return true;
}

}  // namespace toolkit
