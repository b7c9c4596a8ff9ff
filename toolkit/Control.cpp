/*
 * Gives controls their shared state and default behaviour: attributes, wished size, hit testing,
 * painting and the link to the window's manager. Setters store a value and then call Invalidate
 * when only the picture changes, or NeedUpdate when placement may change too. Attribute texts are
 * parsed first and mostly go through those same setters. Without a manager both calls do nothing,
 * so a control can be configured before it is attached. Focus, hot and pushed states live in the
 * manager as pointers to controls, which is why hiding, disabling, detaching and destroying a
 * control must be reported to it.
 */
#include "toolkit/Control.h"

#include "toolkit/Containers.h"
#include "toolkit/Manager.h"

namespace toolkit {

Control::Control() = default;

// Runs after the derived parts are gone, so a virtual call made on this control from here reaches
// only the Control version. A container's children have been destroyed, and reported, before it.
Control::~Control() {
    if (m_manager != nullptr) {
        m_manager->ReapControl(this);
    }
}

void Control::SetText(std::u16string_view text) {
    // Setting the same text again costs no repaint.
    if (m_text == text) {
        return;
    }
    m_text = text;
    Invalidate();
}

bool Control::SetAttribute(std::u16string_view name, std::u16string_view value) {
    return ApplyAttribute(name, value);
}

// Walks up to the root, asking each parent both whether it is visible and whether it shows this
// branch. A control on an unselected tab page is therefore not shown, though its own flag is still
// true.
bool Control::IsShown() const {
    if (!m_visible) {
        return false;
    }
    for (const Control* c = this; c->m_parent != nullptr; c = c->m_parent) {
        if (!c->m_parent->IsVisible() || !c->m_parent->IsChildShown(c)) {
            return false;
        }
    }
    return true;
}

void Control::SetVisible(bool visible) {
    if (m_visible == visible) {
        return;
    }
    m_visible = visible;
    // A hidden control must not go on holding the manager's focus, hot or pushed state.
    if (!visible && m_manager != nullptr) {
        m_manager->ForgetControl(this);
    }
    // A flowing parent skips hidden children, so the siblings may have to move.
    NeedUpdate();
}

void Control::SetEnabled(bool enabled) {
    if (m_enabled == enabled) {
        return;
    }
    m_enabled = enabled;
    if (!enabled && m_manager != nullptr) {
        m_manager->ForgetControl(this);
    }
    // Being disabled changes the look but not the space taken, so a repaint is enough.
    Invalidate();
}

bool Control::IsFocused() const {
    return m_manager != nullptr && m_manager->GetFocus() == this;
}
bool Control::IsHot() const {
    return m_manager != nullptr && m_manager->GetHot() == this;
}
bool Control::IsPushed() const {
    return m_manager != nullptr && m_manager->GetPushed() == this;
}

// Reading the position may run a pending layout first, so callers see current coordinates. While a
// layout is running the stored rectangle is returned as it is, which keeps SetPos code from
// starting a layout inside a layout.
const Rect& Control::GetPos() const {
    if (m_manager != nullptr && !m_manager->IsLayingOut()) {
        m_manager->EnsureLayout();
    }
    return m_rect;
}

// Called by the layout pass to store the result. It must not ask for another layout, or each pass
// would request the next; Move is the one that does.
void Control::SetPos(const Rect& rc) {
    m_rect = rc;
}

void Control::Move(const Rect& rc) {
    if (m_float && m_manager != nullptr) {
        Invalidate();  // where it was; a floating control moves nothing else
    }
    m_rect = rc;
    // A floating control turns the new rectangle back into offset and size, so the next layout
    // puts it in the same place. With the parent at (100, 50), moving to {110, 60, 190, 80} stores
    // offset (10, 10), width 80 and height 20.
    if (m_float) {
        Rect parent = m_parent != nullptr ? m_parent->GetPos() : Rect{};
        m_fixedXY = {rc.left - parent.left, rc.top - parent.top};
        m_fixedWidth = std::max(0, rc.Width());
        m_fixedHeight = std::max(0, rc.Height());
        if (m_manager != nullptr) {
            // Only this control needs placing, so the full layout request below is skipped.
            m_manager->NeedLayoutFor(this);
            return;
        }
    }
    NeedUpdate();
}

void Control::SetFloat(bool on) {
    if (m_float != on) {
        m_float = on;
        NeedUpdate();
    }
}

void Control::SetFixedXY(Point xy) {
    m_fixedXY = xy;
    NeedUpdate();
}

void Control::SetFixedWidth(int cx) {
    // Negative widths are ignored rather than turned into 0, because 0 has a meaning of its own:
    // flexible in a horizontal flow, and filling the width in a vertical one.
    if (cx < 0) {
        return;
    }
    m_fixedWidth = ClampExtent(cx);
    NeedUpdate();
}

void Control::SetFixedHeight(int cy) {
    if (cy < 0) {
        return;
    }
    m_fixedHeight = ClampExtent(cy);
    NeedUpdate();
}

void Control::SetPadding(const Rect& padding) {
    m_padding = padding;
    NeedUpdate();
}

void Control::SetBkColor(Color c) {
    m_bkColor = c;
    Invalidate();
}

// Stored without checking the text. A spec that does not parse is met only at paint time, where
// DrawImageAttr draws nothing.
void Control::SetBkImage(std::u16string_view image) {
    m_bkImage = image;
    Invalidate();
}

void Control::SetBorderColor(Color c) {
    m_borderColor = c;
    Invalidate();
}

void Control::SetBorderSize(int size) {
    m_borderSize = std::max(0, size);
    Invalidate();
}

void Control::SetBorderRound(Size round) {
    m_borderRound = round;
    Invalidate();
}

void Control::SetTextColor(Color c) {
    m_textColor = c;
    Invalidate();
}

void Control::SetFont(int index) {
    m_font = index;
    Invalidate();
}

void Control::SetTextPadding(const Rect& padding) {
    m_textPadding = padding;
    Invalidate();
}

void Control::SetTextStyle(uint32_t style) {
    m_textStyle = style;
    Invalidate();
}

// False without a manager, since the manager is what runs the timers.
bool Control::SetTimer(uintptr_t id, uint32_t elapseMs) {
    return m_manager != nullptr && m_manager->SetTimer(this, id, elapseMs);
}

void Control::KillTimer(uintptr_t id) {
    if (m_manager != nullptr) {
        m_manager->KillTimer(this, id);
    }
}

Size Control::MeasureText(std::u16string_view text) const {
    if (m_manager != nullptr) {
        return m_manager->MeasureText(text, m_font);
    }
    // Not attached yet, so there are no window fonts to look up; the text is measured against an
    // empty table.
    FontTable none;
    return TextPainter::Measure(none, m_font, text);
}

Control* Control::FindControl(std::u16string_view name) {
    return m_name == name ? this : nullptr;
}

Control* Control::FindControlAt(Point pt) {
    if (!m_visible || !m_enabled || !m_rect.Contains(pt)) {
        return nullptr;
    }
    return this;
}

// The available size is ignored here. A 0 in either direction tells the flowing layouts that the
// control has no fixed size there.
Size Control::EstimateSize(Size) const {
    return {m_fixedWidth, m_fixedHeight};
}

// The base version only answers whether the control can be activated now; it performs no action.
bool Control::Activate() {
    return IsShown() && m_enabled;
}

void Control::DoPaint(Canvas& cr, const Rect& clip) {
    if (m_rect.Intersect(clip).IsEmpty()) {
        return;
    }
    // Later steps cover earlier ones: colour, background image, status image, text, then the
    // border on top.
    PaintBkColor(cr);
    PaintBkImage(cr);
    PaintStatusImage(cr);
    // Text never spills over its control's edges.
    cr.PushClip(m_rect);
    PaintText(cr);
    cr.PopClip();
    // Drawn after the text clip is popped.
    PaintBorder(cr);
}

// A timer event is passed on as a "timer" notification carrying the timer's id. Other event types
// are ignored here.
void Control::DoEvent(Event& event) {
    if (event.type == EventType::Timer && m_manager != nullptr) {
        m_manager->SendNotify(this, u"timer", event.timerId, 0);
    }
}

void Control::Invalidate() {
    if (m_manager != nullptr) {
        // Uses the stored rectangle directly; going through GetPos could start a layout just to
        // request a repaint.
        m_manager->Invalidate(m_rect);
    }
}

void Control::NeedUpdate() {
    if (m_manager != nullptr) {
        m_manager->NeedLayout();
    }
}

void Control::SetManager(Manager* manager, Container* parent) {
    // Moving to another manager, or to none, reports to the old one before its pointer is
    // overwritten. With the same manager only the parent changes, and focus and the like are left
    // alone.
    if (m_manager != nullptr && m_manager != manager) {
        m_manager->ReapControl(this);
    }
    m_manager = manager;
    m_parent = parent;
}

namespace {

// The optional keeps an unknown word apart from a flag whose value is 0.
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

// Runs `f` only on a value that parsed. The result becomes ApplyAttribute's answer, so a bad text
// returns false and leaves the control as it was.
template <typename T, typename F>
bool Apply(const std::optional<T>& value, F&& f) {
    if (!value) {
        return false;
    }
    f(*value);
    return true;
}

}  // namespace

// Returns false for an unknown name as well as for a value that does not parse. Derived classes
// handle their own names first and pass the rest here.
bool Control::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"name") {
        m_name = value;
        return true;
    }
    if (name == u"text") {
        SetText(value);
        return true;
    }
    if (name == u"tooltip") {
        m_tooltip = value;
        return true;
    }
    if (name == u"userdata") {
        m_userData = value;
        return true;
    }
    if (name == u"pos") {
        // x,y is the place inside the parent; x2,y2 give the size where they lie beyond it.
        return Apply(ParseRect(value), [this](const Rect& r) {
            // "10,20,110,50" gives offset (10, 20), width 100 and height 30. With "10,20,0,0" only
            // the offset changes and any earlier size stays. The differences are taken in 64 bits
            // because two extreme int values could overflow.
            m_fixedXY = {r.left, r.top};
            if (r.right > r.left) {
                m_fixedWidth = ClampExtent(int64_t{r.right} - r.left);
            }
            if (r.bottom > r.top) {
                m_fixedHeight = ClampExtent(int64_t{r.bottom} - r.top);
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
        // Checked before storing, so a bad spec keeps the previous image.
        if (!ParseImageSpec(value)) {
            return false;
        }
        (name == u"bkimage" ? m_bkImage : m_foreImage) = value;
        Invalidate();
        return true;
    }
    if (name == u"bordercolor") {
        return Apply(ParseColor(value), [this](Color c) { SetBorderColor(c); });
    }
    if (name == u"focusbordercolor") {
        return Apply(ParseColor(value), [this](Color c) {
            m_focusBorderColor = c;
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
            m_disabledTextColor = c;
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
        // The other horizontal bits are cleared first, so alignments replace each other instead of
        // adding up. The vertical bits and the remaining flags are kept.
        return Apply(ParseAlign(value),
                     [this](uint32_t a) { SetTextStyle((m_textStyle & ~(kAlignCenter | kAlignRight)) | a); });
    }
    if (name == u"valign") {
        return Apply(ParseVAlign(value), [this](uint32_t a) {
            SetTextStyle((m_textStyle & ~(kVAlignCenter | kVAlignBottom)) | a);
        });
    }
    if (name == u"wordbreak") {
        // Word break and single line exclude each other, so setting one always clears the other.
        return Apply(ParseBool(value), [this](bool b) {
            SetTextStyle(b ? (m_textStyle & ~kSingleLine) | kWordBreak
                           : (m_textStyle & ~kWordBreak) | kSingleLine);
        });
    }
    if (name == u"endellipsis") {
        return Apply(ParseBool(value), [this](bool b) {
            SetTextStyle(b ? m_textStyle | kEndEllipsis : m_textStyle & ~kEndEllipsis);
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

void Control::PaintBkColor(Canvas& cr) {
    // The top byte is the opacity: 0x00FF0000 paints nothing.
    if ((m_bkColor >> 24) == 0) {
        return;
    }
    if (m_borderRound.cx > 0 || m_borderRound.cy > 0) {
        FillRoundRect(cr, m_rect, m_borderRound, m_bkColor);
    } else {
        FillRect(cr, m_rect, m_bkColor);
    }
}

void Control::PaintBkImage(Canvas& cr) {
    DrawImageAttr(cr, m_bkImage, m_rect);
}

void Control::PaintStatusImage(Canvas& cr) {
    DrawImageAttr(cr, m_foreImage, m_rect);
}

void Control::PaintText(Canvas& cr) {
    // Fonts come from the manager, so a detached control draws no text.
    if (m_text.empty() || m_manager == nullptr) {
        return;
    }
    Color color = m_enabled ? m_textColor : TextColorOr(m_disabledTextColor);
    TextPainter::Draw(cr, m_manager->Fonts(), m_font, m_text, m_rect.Deflate(m_textPadding), color,
                      m_textStyle);
}

void Control::PaintBorder(Canvas& cr) {
    // A focus colour of 0 means none was set, and the focused control keeps its ordinary border.
    Color color = (IsFocused() && m_focusBorderColor != 0) ? m_focusBorderColor : m_borderColor;
    if (m_borderSize > 0 && (color >> 24) != 0) {
        StrokeRect(cr, m_rect, m_borderSize, m_borderRound, color);
    }
}

// Returns whether a picture was drawn. An empty attribute, a missing manager, a bad spec or an
// image that cannot be had all give false, and painting simply goes on without it.
bool Control::DrawImageAttr(Canvas& cr, const std::u16string& attr, const Rect& rc) {
    if (attr.empty() || m_manager == nullptr) {
        return false;
    }
    auto spec = ParseImageSpec(attr);
    if (!spec || spec->Empty()) {
        return false;
    }
    auto image = m_manager->Images().Get(spec->file);
    if (!image) {
        return false;
    }
    DrawImage(cr, rc, *spec, *image);
    return true;
}

}  // namespace toolkit
